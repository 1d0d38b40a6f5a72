/*
 * Shapes a text once in setText() and then breaks the same QTextLayout into lines again for each
 * width asked of it. The measuring and drawing methods are const yet rewrite the lines held in
 * that layout, so a call replaces the line positions left by the one before, and one object must
 * not be used from two threads at once. Until setText() has run there is no layout: measuring
 * gives an empty result and drawing does nothing.
 */
#include "ui/common/ShapedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vk::ui {

// Defined here, where QTextLayout is a complete type, as the unique_ptr needs that to delete it.
ShapedText::ShapedText() = default;
ShapedText::~ShapedText() = default;

void ShapedText::setText(const QString& text, const QFont& font, QTextOption::WrapMode wrap) {
    // QFont's == ignores which attributes were set explicitly, so the resolve masks are compared
    // as well.
    if (layout_ && text == text_ && wrap == wrap_ && font == font_ &&
        font.resolveMask() == font_.resolveMask()) {
        return;
    }
    text_ = text;
    font_ = font;
    wrap_ = wrap;
    QString laid = text;
    // Each replacement is one character for one, so a Line's start and length also index the
    // original text.
    for (QChar& c : laid) {
        if (c == u'\r') {
            c = u' ';
        } else if (c == u'\n') {
            c = QChar::LineSeparator;
        }
    }
    layout_ = std::make_unique<QTextLayout>(laid, font);
    QTextOption option;
    option.setWrapMode(wrap);
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    layout_->setTextOption(option);
    // Keeps the shaped glyphs when a layout ends, for the next width.
    layout_->setCacheEnabled(true);
}

QList<ShapedText::Line> ShapedText::lines(qreal width) const {
    QList<Line> result;
    if (!layout_) {
        return result;
    }
    layout_->beginLayout();
    for (;;) {
        QTextLine line = layout_->createLine();
        if (!line.isValid()) {
            break;
        }
        // The width decides where this line ends, so it must be set before the next createLine().
        line.setLineWidth(width);
        result.append({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout_->endLayout();
    return result;
}

// Each line at a whole pixel, after the font's leading; the block as wide as its widest line and
// placed in `rect` by the vertical and horizontal alignment.
QRectF ShapedText::layOut(const QRectF& rect, int flags) const {
    return layOut(rect, flags, false);
}

QRectF ShapedText::layOut(const QRectF& rect, int flags, bool drawing) const {
    if (!layout_) {
        return {rect.topLeft(), QSizeF()};
    }
    const bool wrap = (flags & Qt::TextWordWrap) != 0;
    // Unwrapped text gets a width so large that only line separators break it; a negative width
    // counts as 0.
    const qreal lineWidth = wrap ? std::max<qreal>(0, rect.width()) : qreal(0x01000000);
    const qreal leading = QFontMetricsF(font_).leading();
    qreal height = -leading;
    qreal width = 0;
    layout_->beginLayout();
    for (;;) {
        QTextLine line = layout_->createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(lineWidth);
        height += leading;
        height = std::ceil(height);
        line.setPosition(QPointF(0, height));
        height += line.ascent() + line.descent();
        width = std::max(width, line.naturalTextWidth());
        // Drawn clipped, no line below the rectangle's bottom is laid out (nor counts in the
        // height the block is centred by).
        if (drawing && !(flags & Qt::TextDontClip) && height >= rect.height()) {
            break;
        }
    }
    layout_->endLayout();
    qreal x = 0;
    // A block taller than the rectangle gets a negative offset when centred: 30.4 in 20 gives
    // -5.2, so it sticks out equally above and below.
    qreal y = 0;
    if (flags & Qt::AlignBottom) {
        y = rect.height() - height;
    } else if (flags & Qt::AlignVCenter) {
        y = (rect.height() - height) / 2;
    }
    if (flags & Qt::AlignRight) {
        x = rect.width() - width;
    } else if (flags & Qt::AlignHCenter) {
        x = (rect.width() - width) / 2;
    }
    return {rect.x() + x, rect.y() + y, width, height};
}

void ShapedText::draw(QPainter* painter, const QRectF& rect, int flags) const {
    if (!layout_ || text_.isEmpty()) {
        return;
    }
    // This call also leaves the lines in the layout that the loop below draws.
    const QRectF bounds = layOut(rect, flags, true);
    const bool clip = !(flags & Qt::TextDontClip) && !rect.contains(bounds);
    if (clip) {
        painter->save();
        // Intersecting keeps a clip the painter already had; restore() then removes this one.
        painter->setClipRect(rect, Qt::IntersectClip);
    }
    // Each line is aligned on its own, by its advance.
    for (int i = 0; i < layout_->lineCount(); ++i) {
        const QTextLine line = layout_->lineAt(i);
        const qreal advance = line.horizontalAdvance();
        qreal x = 0;
        if (flags & Qt::AlignRight) {
            x = rect.width() - advance;
        } else if (flags & Qt::AlignHCenter) {
            x = (rect.width() - advance) / 2;
        }
        // The line adds its own position within the block to this point, so only the block's top
        // is passed. In a width of 100, centred lines of 60 and 40 start at 20 and 30.
        line.draw(painter, QPointF(rect.x() + x, bounds.y()));
    }
    if (clip) {
        painter->restore();
    }
}

}  // namespace vk::ui
