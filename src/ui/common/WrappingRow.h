#pragma once

#include "ui/common/RecentResults.h"

#include <QLayout>
#include <QList>

#include <utility>

namespace vk::ui {

// A row that stacks what does not fit side by side. Its items stand in one row while their
// preferred widths fit the width it is given; the first item that would not fit starts a further
// row, and an item wider than the whole width takes a row of its own at that width. So a row is
// never wider than its place: its minimum width is the widest item's minimum, not the sum of
// them (which is how a header of a title, a figure and a few controls pushed the figure out of a
// narrow window).
//
// In each row the room left over goes to the items with a stretch, in proportion; in a row
// without one, the items stand at the leading edge, or at the trailing edge when the row is
// aligned right (setAlignment(Qt::AlignRight)). Items with a height for their width (wrapped text)
// get it. Within a row items sit at the top unless added with Qt::AlignVCenter or
// Qt::AlignBottom.
class WrappingRow final : public QLayout {
    Q_OBJECT
public:
    explicit WrappingRow(QWidget* parent = nullptr);
    ~WrappingRow() override;

    void addWidget(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});
    void addLayout(QLayout* layout, int stretch = 0);
    // At `index` (at the end when out of range).
    void insertWidget(int index, QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});

    void setHorizontalSpacing(int spacing) {
        horizontalSpacing_ = spacing;
        invalidate();
    }
    void setVerticalSpacing(int spacing) {
        verticalSpacing_ = spacing;
        invalidate();
    }
    int horizontalSpacing() const;
    int verticalSpacing() const;

    // How the items are split into rows at `width` (the count of items in each row), for tests.
    QList<int> rowsAt(int width) const;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    struct Entry {
        QLayoutItem* item;
        int stretch;
    };
    // Lays the items out in `rect` (only measuring when `apply` is false); the height used.
    int arrange(const QRect& rect, bool apply, QList<int>* rows = nullptr) const;

    QList<Entry> entries_;
    int horizontalSpacing_ = -1;
    int verticalSpacing_ = -1;
    // What a layout pass asks again and again (the enclosing layouts ask for the height at
    // several widths, each more than once): kept until the items or their sizes change.
    mutable QSize sizeHint_;
    mutable QSize minimumSize_;
    mutable RecentResults<int, int> heights_;
};

}  // namespace vk::ui
