#include "ui/common/PlainTextToolTip.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace vk::ui {

namespace {

// Answers the tool-tip events of the widget it belongs to with its tool tip as plain text.
class PlainToolTipFilter final : public QObject {
public:
    explicit PlainToolTipFilter(QWidget* widget) : QObject(widget), widget_(widget) {
        setObjectName(QLatin1String(name));
        widget->installEventFilter(this);
    }

    // The filter has no meta-object of its own (findChild of its type would match any child), so
    // a widget's filter is found by this name.
    static constexpr const char* name = "vk.plainTextToolTipFilter";

    bool eventFilter(QObject* watched, QEvent* event) override {
        return watched == widget_ && showPlainTextToolTip(event, widget_->toolTip(), widget_);
    }

private:
    QWidget* widget_;
};

}  // namespace

bool showPlainTextToolTip(QEvent* event, const QString& text, QWidget* widget) {
    if (event->type() != QEvent::ToolTip) {
        return false;
    }
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        // Escaped text in an explicit rich-text frame always shows literally.
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                           QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped()), widget);
    }
    return true;
}

void setPlainTextToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(text);
    if (widget->findChild<QObject*>(QLatin1String(PlainToolTipFilter::name),
                                    Qt::FindDirectChildrenOnly) == nullptr) {
        new PlainToolTipFilter(widget);
    }
}

}  // namespace vk::ui
