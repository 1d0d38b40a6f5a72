/*
 * Lays out items in rows that break where the next item no longer fits. Measuring and placing both
 * run through `arrange`: it drops empty items, has `splitRows` choose the breaks and `stretchRow`
 * share out the leftover width, then takes the tallest item as each row's height. Because
 * `heightForWidth` and `setGeometry` share that path, the height reported for a width is the one
 * used when placing at it. Size results are cached, so a change to the entries or spacings has to
 * go through `invalidate`.
 */
#include "ui/common/WrappingRow.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace vk::ui {

namespace {

// The height an item gets at `width`, held between its minimum and maximum. The upper bound is
// raised to the minimum where needed, because std::clamp requires its low bound not to exceed its
// high one.
int itemHeight(const QLayoutItem* item, int width) {
    const int height =
        item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    return std::clamp(height, item->minimumSize().height(),
                      std::max(item->minimumSize().height(), item->maximumSize().height()));
}

// An item as laid out in a row: its width there.
struct Placed {
    QLayoutItem* item;
    int stretch;
    // Starts at 0; `splitRows` sets it and `stretchRow` may enlarge it.
    int width;
};

// The items in rows: each at its preferred width (within its limits and the row's width), a new
// row where the next one would not fit.
QList<QList<Placed>> splitRows(const QList<Placed>& items, int width, int gap) {
    QList<QList<Placed>> rows;
    int used = 0;
    for (Placed placed : items) {
        const QSize minimum = placed.item->minimumSize();
        const QSize maximum = placed.item->maximumSize();
        placed.width = std::min(width, std::clamp(placed.item->sizeHint().width(), minimum.width(),
                                                  std::max(minimum.width(), maximum.width())));
        // The first item opens a row without a fit check. With width 300, gap 8 and items of 120,
        // 100 and 90, the first two use 228; the third would need 326, so it starts a new row.
        if (rows.isEmpty() || used + gap + placed.width > width) {
            rows.append(QList<Placed>());
            used = placed.width;
        } else {
            used += gap + placed.width;
        }
        rows.last().append(placed);
    }
    return rows;
}

// Gives the room left over in `row` to its stretching items, in proportion and within their
// maximum widths; the room still left.
int stretchRow(QList<Placed>& row, int width, int gap) {
    // Gaps stand only between items, so a row of one has none.
    int taken = static_cast<int>(row.size() - 1) * gap;
    int stretches = 0;
    for (const Placed& placed : row) {
        taken += placed.width;
        stretches += std::max(0, placed.stretch);
    }
    int free = std::max(0, width - taken);
    int remaining = stretches;
    for (Placed& placed : row) {
        if (placed.stretch <= 0 || remaining <= 0) {
            continue;
        }
        // Dividing by the stretch still to be served, not the total, leaves no pixels lost to
        // rounding. Take width 300, gap 8, and items of 100 (stretch 1) and 80 (stretch 2): 112 is
        // free, the first gets 112 * 1 / 3 = 37, and the second the remaining 75, which fills the
        // row exactly.
        const int share = free * placed.stretch / remaining;
        remaining -= placed.stretch;
        const int grown =
            std::min({width, placed.item->maximumSize().width(), placed.width + share});
        // Only the growth actually taken is subtracted, so what an item at its maximum cannot use
        // passes to the stretching items after it.
        free -= std::max(0, grown - placed.width);
        placed.width = std::max(placed.width, grown);
    }
    return free;
}

// Sets the geometry of the items of one row inside `cell` (its left edge and height).
void placeRow(const QList<Placed>& row, const QRect& cell, int gap) {
    int x = cell.left();
    for (const Placed& placed : row) {
        QLayoutItem* item = placed.item;
        const int height = std::min(cell.height(), itemHeight(item, placed.width));
        int top = cell.top();
        if ((item->alignment() & Qt::AlignVCenter) != 0) {
            top += (cell.height() - height) / 2;
        } else if ((item->alignment() & Qt::AlignBottom) != 0) {
            top += cell.height() - height;
        }
        // The alignment is the row's business here: the item fills its cell.
        const Qt::Alignment saved = item->alignment();
        // With its alignment still set, a widget item would shrink to its size hint inside the
        // rectangle. The flags are put back afterwards because the next pass reads them again.
        item->setAlignment({});
        item->setGeometry(QRect(x, top, placed.width, height));
        item->setAlignment(saved);
        x += placed.width + gap;
    }
}

}  // namespace

WrappingRow::WrappingRow(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, so each is taken out and deleted. Deleting a widget's item leaves the
// widget itself alive; that belongs to its parent.
WrappingRow::~WrappingRow() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void WrappingRow::addWidget(QWidget* widget, int stretch, Qt::Alignment alignment) {
    insertWidget(count(), widget, stretch, alignment);
}

void WrappingRow::insertWidget(int index, QWidget* widget, int stretch, Qt::Alignment alignment) {
    // Has to come first: it takes the widget out of any layout it was in and gives it this
    // layout's parent widget.
    addChildWidget(widget);
    // The item that keeps the widget's sizes until the widget says they changed, as the standard
    // layouts' items do: a row measures each item several times in one pass.
    auto* item = new QWidgetItemV2(widget);
    item->setAlignment(alignment);
    entries_.insert(std::clamp(index, 0, count()), {item, stretch});
    invalidate();
}

void WrappingRow::addLayout(QLayout* layout, int stretch) {
    addChildLayout(layout);
    entries_.append({layout, stretch});
    invalidate();
}

void WrappingRow::addItem(QLayoutItem* item) {
    entries_.append({item, 0});
    invalidate();
}

QLayoutItem* WrappingRow::itemAt(int index) const {
    return index >= 0 && index < entries_.size() ? entries_.at(index).item : nullptr;
}

// Ownership of the item passes to the caller.
QLayoutItem* WrappingRow::takeAt(int index) {
    if (index < 0 || index >= entries_.size()) {
        return nullptr;
    }
    QLayoutItem* item = entries_.takeAt(index).item;
    invalidate();
    return item;
}

int WrappingRow::count() const {
    return static_cast<int>(entries_.size());
}

// A value set on this row wins, then the general layout spacing, then 8 when both are negative.
int WrappingRow::horizontalSpacing() const {
    if (horizontalSpacing_ >= 0) {
        return horizontalSpacing_;
    }
    return spacing() >= 0 ? spacing() : 8;
}

int WrappingRow::verticalSpacing() const {
    if (verticalSpacing_ >= 0) {
        return verticalSpacing_;
    }
    return spacing() >= 0 ? spacing() : 8;
}

Qt::Orientations WrappingRow::expandingDirections() const {
    return Qt::Horizontal;
}

// Clears the cached sizes before telling the base class, so that enclosing layouts asking again
// get fresh values.
void WrappingRow::invalidate() {
    sizeHint_ = QSize();
    minimumSize_ = QSize();
    heights_.clear();
    QLayout::invalidate();
}

int WrappingRow::heightForWidth(int width) const {
    return heights_.get(width, [this, width] {
        const QMargins m = contentsMargins();
        // Only the side margins narrow the row here; top and bottom are added to the height that
        // `arrange` returns.
        const QRect row = QRect(0, 0, width, 0).marginsRemoved(QMargins(m.left(), 0, m.right(), 0));
        return arrange(row, false) + m.top() + m.bottom();
    });
}

QSize WrappingRow::minimumSize() const {
    if (minimumSize_.isValid()) {
        return minimumSize_;
    }
    int width = 0;
    for (const Entry& entry : entries_) {
        if (!entry.item->isEmpty()) {
            width = std::max(width, entry.item->minimumSize().width());
        }
    }
    const QMargins m = contentsMargins();
    width += m.left() + m.right();
    // The narrowest width usually causes the most row breaks, so this height can be well above
    // that of `sizeHint`.
    minimumSize_ = QSize(width, heightForWidth(width));
    return minimumSize_;
}

QSize WrappingRow::sizeHint() const {
    if (sizeHint_.isValid()) {
        return sizeHint_;
    }
    int width = 0;
    int shown = 0;
    for (const Entry& entry : entries_) {
        // Hidden widgets count as empty: they add neither width nor a gap.
        if (!entry.item->isEmpty()) {
            width += entry.item->sizeHint().width();
            ++shown;
        }
    }
    width += std::max(0, shown - 1) * horizontalSpacing();
    const QMargins m = contentsMargins();
    width += m.left() + m.right();
    sizeHint_ = QSize(width, heightForWidth(width));
    return sizeHint_;
}

void WrappingRow::setGeometry(const QRect& rect) {
    // The base class stores the rectangle that `contentsRect` reads on the next line, so it must
    // run first.
    QLayout::setGeometry(rect);
    arrange(contentsRect(), true);
}

QList<int> WrappingRow::rowsAt(int width) const {
    QList<int> rows;
    const QMargins m = contentsMargins();
    arrange(QRect(0, 0, width - m.left() - m.right(), 0), false, &rows);
    return rows;
}

int WrappingRow::arrange(const QRect& rect, bool apply, QList<int>* rowCounts) const {
    // Margins wider than the given width would make this negative; zero keeps the later clamping
    // valid.
    const int width = std::max(0, rect.width());
    QList<Placed> items;
    for (const Entry& entry : entries_) {
        if (!entry.item->isEmpty()) {
            items.append({entry.item, entry.stretch, 0});
        }
    }
    int y = rect.top();
    bool first = true;
    for (QList<Placed>& row : splitRows(items, width, horizontalSpacing())) {
        if (rowCounts != nullptr) {
            rowCounts->append(static_cast<int>(row.size()));
        }
        const int free = stretchRow(row, width, horizontalSpacing());
        int height = 0;
        for (const Placed& placed : row) {
            height = std::max(height, itemHeight(placed.item, placed.width));
        }
        if (!first) {
            y += verticalSpacing();
        }
        first = false;
        if (apply) {
            const bool trailing = (alignment() & Qt::AlignRight) != 0;
            // `free` is what stretching left over, so a trailing row is shifted only when its
            // items did not fill the width.
            placeRow(row, QRect(rect.left() + (trailing ? free : 0), y, width, height),
                     horizontalSpacing());
        }
        y += height;
    }
    return y - rect.top();
}

}  // namespace vk::ui
