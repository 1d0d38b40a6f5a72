#pragma once

#include "ui/common/RecentResults.h"
#include "ui/common/ShapedText.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace vk::ui {

// Plain text wrapped at word boundaries over at most `maximumLines` lines; text that needs more
// ends its last line in "…". A cut must not show half a line above or below, which a height-
// limited QLabel does (it centres the whole text and clips both ends). The full text stays
// available as the tool tip and to assistive technologies.
class ClampedTextLabel final : public QWidget {
    Q_OBJECT
public:
    ClampedTextLabel(const QString& text, int maximumLines, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setTextColor(const QColor& color);
    // The lines as drawn at `width` (the last one elided when the text does not fit).
    QStringList displayedLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    int maximumLines_;
    QColor color_;
    // The text shaped once, and its height at the last few widths (forgotten with a new font).
    mutable ShapedText shaped_;
    mutable RecentResults<int, int> heights_;
};

}  // namespace vk::ui
