#include "ui/common/ClampedTextLabel.h"

#include "ui/common/PlainTextToolTip.h"
#include "ui/common/Theme.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace vk::ui {

ClampedTextLabel::ClampedTextLabel(const QString& text, int maximumLines, QWidget* parent)
    : QWidget(parent),
      text_(text),
      maximumLines_(std::max(1, maximumLines)),
      color_(theme::brown()) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void ClampedTextLabel::setTextColor(const QColor& color) {
    color_ = color;
    update();
}

QStringList ClampedTextLabel::displayedLines(int width) const {
    QStringList lines;
    if (text_.isEmpty() || width <= 0) {
        return lines;
    }
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (lines.size() + 1 == maximumLines_) {
            // The last line allowed takes the rest of the text, elided if it does not fit.
            const QString rest = text_.mid(line.textStart()).simplified();
            lines.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text_.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int ClampedTextLabel::heightForWidth(int width) const {
    const auto count = static_cast<int>(std::max<qsizetype>(1, displayedLines(width).size()));
    return count * fontMetrics().lineSpacing();
}

QSize ClampedTextLabel::sizeHint() const {
    // Wide enough for a comfortable line, never wider than the text itself.
    const int width =
        std::min(fontMetrics().horizontalAdvance(text_), fontMetrics().averageCharWidth() * 40);
    return {width, heightForWidth(width)};
}

QSize ClampedTextLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")),
            fontMetrics().lineSpacing()};
}

bool ClampedTextLabel::event(QEvent* event) {
    return showPlainTextToolTip(event, text_, this) || QWidget::event(event);
}

void ClampedTextLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    const int lineHeight = fontMetrics().lineSpacing();
    int top = 0;
    // Drawn as plain text: nothing in it is interpreted.
    for (const QString& line : displayedLines(width())) {
        painter.drawText(QRect(0, top, width(), lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        top += lineHeight;
    }
}

}  // namespace vk::ui
