#include "ui/common/PlainTextToolTip.h"

#include <QHelpEvent>
#include <QToolTip>

namespace vk::ui {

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

}  // namespace vk::ui
