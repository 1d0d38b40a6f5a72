#include "ui/common/ElidedLabel.h"

#include "ui/common/PlainTextToolTip.h"
#include "ui/common/Theme.h"

#include <QPainter>

namespace vk::ui {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QWidget(parent), color_(theme::brown()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(text);
}

void ElidedLabel::setText(const QString& text) {
    text_ = text;
    // Assistive technologies read the name; the tool tip (shown in event()) is not set as a
    // property, since they would read it as the description, markup included.
    setAccessibleName(text);
    updateGeometry();
    update();
}

bool ElidedLabel::event(QEvent* event) {
    return showPlainTextToolTip(event, text_, this) || QWidget::event(event);
}

QString ElidedLabel::displayedText() const {
    return fontMetrics().elidedText(text_, Qt::ElideMiddle, width());
}

void ElidedLabel::setTextColor(const QColor& color) {
    color_ = color;
    update();
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026W")), fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    // Drawn as plain text: nothing in it is interpreted.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     displayedText());
}

}  // namespace vk::ui
