#pragma once

#include "ui/common/RecentResults.h"
#include "ui/common/ShapedText.h"

#include <QLabel>
#include <QList>
#include <QMargins>
#include <QSize>
#include <QString>

#include <optional>
#include <utility>

namespace vk::ui {

// The theme's label (theme::makeLabel): a QLabel that sizes its plain text from one shaping of it.
// QLabel shapes its whole text again for every size it works out (five times for the hints of a
// wrapped label, once more for each width a layout tries); this label keeps the shaped text and
// only breaks it into lines again, with the same arithmetic, so it gives the sizes QLabel gives.
// It draws the text from the same glyphs, where QLabel would shape it once more, and remembers its
// height at the last few widths. Rich or selectable text, tabs, a buddy's mnemonic, right-to-left
// and justified text are left to QLabel, and so is the drawing of a disabled or decorated label.
class TextLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What a size depends on besides the font (a new font, style or direction forgets them all).
    struct Key {
        QString text;
        int width;
        int margin;
        int indent;
        int frame;
        bool wordWrap;
        Qt::Alignment alignment;
        Qt::TextFormat format;
        QMargins contents;
        QSize minimum;
        QSize maximum;

        bool operator==(const Key&) const = default;
    };
    struct Hints {
        QSize preferred;
        QSize minimum;
    };

    Key keyFor(int width) const;
    // Whether the sizes can be worked out here rather than by QLabel.
    bool measuresHere() const;
    // Whether the text can be drawn here, from the glyphs measured, rather than by QLabel.
    bool drawsHere() const;
    QRect textArea() const;
    // QLabel's size at `width` (-1: the size it prefers).
    QSize sizeForWidth(int width) const;
    // The text's bounds at `width`, as QFontMetrics::boundingRect gives them.
    QSize textBounds(int width) const;
    Hints hints() const;

    mutable ShapedText shaped_;
    mutable RecentResults<Key, int> heights_;
    mutable std::optional<std::pair<Key, Hints>> hints_;
};

}  // namespace vk::ui
