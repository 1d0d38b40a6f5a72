#include "ui/common/TextLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QRectF>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace vk::ui {

TextLabel::Key TextLabel::keyFor(int width) const {
    return {text(),      width,        margin(),          indent(),      frameWidth(), wordWrap(),
            alignment(), textFormat(), contentsMargins(), minimumSize(), maximumSize()};
}

bool TextLabel::measuresHere() const {
    const QString& shown = text();
    if (shown.isEmpty() || textFormat() != Qt::PlainText || buddy() != nullptr ||
        (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) ||
        shown.isRightToLeft() || (alignment() & Qt::AlignJustify)) {
        return false;
    }
    // Tabs are expanded and U+009C separates length variants: QLabel's own path handles both.
    return !shown.contains(u'\t') && !shown.contains(QChar(0x9c));
}

bool TextLabel::drawsHere() const {
    // A disabled label's look, decorations and a sheet of its own (which may colour a state of the
    // label) are left to QLabel's drawing.
    const QFont& shown = font();
    return measuresHere() && isEnabled() && styleSheet().isEmpty() && !shown.underline() &&
           !shown.strikeOut() && !shown.overline();
}

// QLabel's text area: the contents less the margin, and less the indent (with a frame and no
// indent, half an "x" less the margin) on the sides the text is aligned to.
QRect TextLabel::textArea() const {
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const Qt::Alignment align = QStyle::visualAlignment(Qt::LeftToRight, alignment());
    int indentation = indent();
    if (indentation < 0 && frameWidth() > 0) {
        indentation = fontMetrics().horizontalAdvance(u'x') / 2 - margin();
    }
    if (indentation > 0) {
        if (align & Qt::AlignLeft) {
            area.setLeft(area.left() + indentation);
        }
        if (align & Qt::AlignRight) {
            area.setRight(area.right() - indentation);
        }
        if (align & Qt::AlignTop) {
            area.setTop(area.top() + indentation);
        }
        if (align & Qt::AlignBottom) {
            area.setBottom(area.bottom() - indentation);
        }
    }
    return area;
}

void TextLabel::paintEvent(QPaintEvent* event) {
    if (!drawsHere()) {
        QLabel::paintEvent(event);
        return;
    }
    // As QLabel draws through the style: the frame, then the text in the label's text colour,
    // from the glyphs its sizes were measured with.
    QPainter painter(this);
    drawFrame(&painter);
    QStyleOption option;
    option.initFrom(this);
    painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
    const int flags =
        QStyle::visualAlignment(Qt::LeftToRight, alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    shaped_.setText(text(), font());
    shaped_.draw(&painter, QRectF(textArea()), flags);
}

QSize TextLabel::textBounds(int width) const {
    // As QFontMetrics::boundingRect(0, 0, width, 2000, flags, text) with QLabel's flags: its
    // alignment less the centring (which could round the box a pixel wider).
    shaped_.setText(text(), font());
    const int flags = (QStyle::visualAlignment(Qt::LeftToRight, alignment()) &
                       ~(Qt::AlignVCenter | Qt::AlignHCenter)) |
                      (wordWrap() ? Qt::TextWordWrap : 0);
    return shaped_.layOut(QRectF(0, 0, width, 2000), flags).toAlignedRect().size();
}

// QLabel's arithmetic for a text label: the margin on each side, an indent (or, with a frame and
// no indent, half an "x" less the margins) on the sides the text is aligned to, and the contents
// margins; with no width given, a wrapped text tries 80 average characters, then half and a
// quarter of that while it stays under four and two lines.
QSize TextLabel::sizeForWidth(int width) const {
    if (minimumWidth() > 0) {
        width = std::max(width, minimumWidth());
    }
    const QMargins contents = contentsMargins();
    const QSize contentsExtra(contents.left() + contents.right(),
                              contents.top() + contents.bottom());
    int hextra = 2 * margin();
    int vextra = hextra;
    const QFontMetrics metrics = fontMetrics();
    const Qt::Alignment align = QStyle::visualAlignment(Qt::LeftToRight, alignment());
    int indentation = indent();
    if (indentation < 0 && frameWidth() > 0) {
        indentation = metrics.horizontalAdvance(u'x') - margin() * 2;
    }
    if (indentation > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) {
            hextra += indentation;
        }
        if (align & (Qt::AlignTop | Qt::AlignBottom)) {
            vextra += indentation;
        }
    }
    const bool tryWidth = width < 0 && wordWrap();
    if (tryWidth) {
        width = std::min(metrics.averageCharWidth() * 80, maximumSize().width());
    } else if (width < 0) {
        width = 2000;
    }
    width -= hextra + contentsExtra.width();
    QSize bounds = textBounds(width);
    if (tryWidth && bounds.height() < 4 * metrics.lineSpacing() && bounds.width() > width / 2) {
        bounds = textBounds(width / 2);
    }
    if (tryWidth && bounds.height() < 2 * metrics.lineSpacing() && bounds.width() > width / 4) {
        bounds = textBounds(width / 4);
    }
    const QSize size(bounds.width() + hextra, bounds.height() + vextra);
    return (size + contentsExtra).expandedTo(minimumSize());
}

TextLabel::Hints TextLabel::hints() const {
    const Key key = keyFor(-1);
    if (hints_ && hints_->first == key) {
        return hints_->second;
    }
    // As QLabel: the preferred size; the smallest is as wide as the longest word (wrapped) or the
    // whole text, and as high as one line or the preferred height, whichever is less.
    Hints found;
    found.preferred = sizeForWidth(-1);
    found.minimum = QSize(sizeForWidth(0).width(), std::min(sizeForWidth(QWIDGETSIZE_MAX).height(),
                                                            found.preferred.height()));
    hints_ = std::make_pair(key, found);
    return found;
}

QSize TextLabel::sizeHint() const {
    ensurePolished();
    return measuresHere() ? hints().preferred : QLabel::sizeHint();
}

QSize TextLabel::minimumSizeHint() const {
    ensurePolished();
    return measuresHere() ? hints().minimum : QLabel::minimumSizeHint();
}

int TextLabel::heightForWidth(int width) const {
    return heights_.get(keyFor(width), [this, width] {
        return measuresHere() ? sizeForWidth(width).height() : QLabel::heightForWidth(width);
    });
}

void TextLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
            heights_.clear();
            hints_.reset();
            break;
        default:
            break;
    }
}

}  // namespace vk::ui
