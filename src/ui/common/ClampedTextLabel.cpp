/*
 * Breaks a text into a limited number of lines and paints them one by one. The size hints and the
 * painting both rest on displayedLines(), so the height asked for matches the lines drawn. Text
 * and line limit are fixed at construction, which is why cached heights depend on width and font
 * alone.
 */
#include "ui/common/ClampedTextLabel.h"

#include "ui/common/PlainTextToolTip.h"
#include "ui/common/Theme.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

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
    shaped_.setText(text_, font(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const ShapedText::Line& line : shaped_.lines(width)) {
        // With a limit of 2, the first line is appended as it is; at the second, 1 + 1 equals 2,
        // so everything from its start onwards is taken and elided.
        if (lines.size() + 1 == maximumLines_) {
            // The last line allowed takes the rest of the text, elided if it does not fit.
            const QString rest = text_.mid(line.start).simplified();
            lines.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text_.mid(line.start, line.length).trimmed());
    }
    return lines;
}

int ClampedTextLabel::heightForWidth(int width) const {
    return heights_.get(width, [this, width] {
        // An empty text still takes the height of one line.
        const auto count = static_cast<int>(std::max<qsizetype>(1, displayedLines(width).size()));
        return count * fontMetrics().lineSpacing();
    });
}

QSize ClampedTextLabel::sizeHint() const {
    // Wide enough for a comfortable line, never wider than the text itself (its longest line,
    // from the glyphs already shaped).
    qreal natural = 0;
    if (!text_.isEmpty()) {
        shaped_.setText(text_, font(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        // At so large a width practically only the line breaks within the text end a line.
        for (const ShapedText::Line& line : shaped_.lines(qreal(0x01000000))) {
            natural = std::max(natural, line.naturalWidth);
        }
    }
    // Rounded up so that a fraction of a pixel does not force a wrap: 120.4 becomes 121, unless 40
    // average characters are narrower.
    const int width =
        std::min(static_cast<int>(std::ceil(natural)), fontMetrics().averageCharWidth() * 40);
    return {width, heightForWidth(width)};
}

QSize ClampedTextLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")),
            fontMetrics().lineSpacing()};
}

bool ClampedTextLabel::event(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Line breaks and line spacing both change with the font, so every stored height is out of
        // date.
        heights_.clear();
    }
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
