#pragma once

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTextOption>

#include <memory>

class QPainter;
class QTextLayout;

namespace vk::ui {

// One text in one font, shaped once and broken into lines at any width from then on. Shaping (the
// glyphs and their advances) is most of what laying text out costs, and QPainter::drawText and
// QFontMetrics::boundingRect shape the whole text again on every call: a wrapped label asked for
// its height at every width a layout tries, and then drawn, would shape it each time.
//
// layOut() and draw() place the lines as QPainter::drawText(rect, flags, text) places them (left
// to right text, without mnemonics or tab stops), so sizes and pixels match what QLabel makes of
// the same text.
class ShapedText {
public:
    struct Line {
        int start;
        int length;
        qreal naturalWidth;
    };

    ShapedText();
    ~ShapedText();
    ShapedText(const ShapedText&) = delete;
    ShapedText& operator=(const ShapedText&) = delete;

    // Takes `text` in `font`, keeping the shaped glyphs when neither changed. A line feed breaks
    // the line and a carriage return is a space, as QPainter and QFontMetrics take them.
    void setText(const QString& text, const QFont& font,
                 QTextOption::WrapMode wrap = QTextOption::WordWrap);

    // The lines at `width` (a huge width for no wrapping).
    QList<Line> lines(qreal width) const;

    // The text's bounds in `rect`, laid out by `flags` (alignment, Qt::TextWordWrap,
    // Qt::TextDontClip), as QFontMetrics::boundingRect(rect, flags, text) gives them before
    // rounding.
    QRectF layOut(const QRectF& rect, int flags) const;
    // Draws the text in `rect` with the painter's pen, clipped to `rect` unless Qt::TextDontClip.
    void draw(QPainter* painter, const QRectF& rect, int flags) const;

private:
    QRectF layOut(const QRectF& rect, int flags, bool drawing) const;

    QString text_;
    QFont font_;
    QTextOption::WrapMode wrap_ = QTextOption::WordWrap;
    std::unique_ptr<QTextLayout> layout_;
};

}  // namespace vk::ui
