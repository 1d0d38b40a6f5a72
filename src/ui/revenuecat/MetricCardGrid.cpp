/*
 * Lays out cards in equal-width columns, row by row, using fewer columns when the width is too
 * small for the wanted number. columnsFor settles the column count, and arrange measures the rows
 * for it. heightForWidth and setGeometry both build on these two, so the height the layout asks
 * for matches the one it hands out. Empty items, such as hidden widgets, take no cell in any of
 * this.
 */
#include "ui/revenuecat/MetricCardGrid.h"

#include <QWidget>

#include <algorithm>

namespace vk::ui {

MetricCardGrid::MetricCardGrid(int maxColumns, int cardWidth, QWidget* parent)
    : QLayout(parent), maxColumns_(std::max(1, maxColumns)), cardWidth_(cardWidth) {}

// A QLayout subclass owns its items, and the base destructor does not delete them. takeAt shortens
// the list and returns null once it is empty, which ends the loop. Deleting an item leaves its
// widget to the widget's parent.
MetricCardGrid::~MetricCardGrid() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void MetricCardGrid::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

int MetricCardGrid::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* MetricCardGrid::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* MetricCardGrid::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

Qt::Orientations MetricCardGrid::expandingDirections() const {
    return Qt::Horizontal;
}

bool MetricCardGrid::hasHeightForWidth() const {
    return true;
}

void MetricCardGrid::setMaxColumns(int columns) {
    maxColumns_ = std::max(1, columns);
    invalidate();
}

int MetricCardGrid::columnWidth() const {
    int widest = 0;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            widest = std::max(widest, item->minimumSize().width());
        }
    }
    return std::max(cardWidth_, widest);
}

// Starts at the maximum and drops a column until the cells are wide enough. With 3 columns at
// most, cards of 200, a gap of 10 and a width of 500, three give (500 - 20) / 3 = 160, too narrow,
// and two give (500 - 10) / 2 = 245, so the result is 2. One column is accepted even when it is
// narrower than the card.
int MetricCardGrid::columnsFor(int width) const {
    const int card = columnWidth();
    const int gap = std::max(0, spacing());
    int columns = maxColumns_;
    while (columns > 1 && (width - (columns - 1) * gap) / columns < card) {
        --columns;
    }
    return columns;
}

// Expects the outer width, margins included, and returns the sum of the row heights without gaps
// or margins. Pass null for rowHeights when the sum is enough.
int MetricCardGrid::arrange(int width, std::vector<int>* rowHeights) const {
    const QMargins margins = contentsMargins();
    const int inner = std::max(0, width - margins.left() - margins.right());
    const int columns = columnsFor(inner);
    const int gap = std::max(0, spacing());
    const int cell = std::max(0, (inner - (columns - 1) * gap) / columns);
    int total = 0;
    int row = 0;
    int inRow = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const int height = std::max(item->minimumSize().height(),
                                    item->hasHeightForWidth() ? item->heightForWidth(cell)
                                                              : item->sizeHint().height());
        row = std::max(row, height);
        if (++inRow == columns) {
            if (rowHeights != nullptr) {
                rowHeights->push_back(row);
            }
            total += row;
            row = 0;
            inRow = 0;
        }
    }
    // A last row that is not full was not closed in the loop, so its height is added here.
    if (inRow > 0) {
        if (rowHeights != nullptr) {
            rowHeights->push_back(row);
        }
        total += row;
    }
    return total;
}

int MetricCardGrid::heightForWidth(int width) const {
    std::vector<int> rows;
    const int cards = arrange(width, &rows);
    const int gaps = rows.empty() ? 0 : static_cast<int>(rows.size() - 1) * std::max(0, spacing());
    const QMargins margins = contentsMargins();
    return cards + gaps + margins.top() + margins.bottom();
}

// Asks for room for the maximum number of columns, however many cards there are.
QSize MetricCardGrid::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int width = maxColumns_ * columnWidth() + (maxColumns_ - 1) * std::max(0, spacing()) +
                      margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize MetricCardGrid::minimumSize() const {
    // One column of the widest card's smallest width; the height follows the width given.
    const QMargins margins = contentsMargins();
    int widest = 0;
    int tallest = 0;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            widest = std::max(widest, item->minimumSize().width());
            tallest = std::max(tallest, item->minimumSize().height());
        }
    }
    return {widest + margins.left() + margins.right(), tallest + margins.top() + margins.bottom()};
}

void MetricCardGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const int columns = columnsFor(inner.width());
    const int gap = std::max(0, spacing());
    const int cell = std::max(0, (inner.width() - (columns - 1) * gap) / columns);
    std::vector<int> rows;
    // Takes the full width, because arrange subtracts the margins itself; passing the inner width
    // would subtract them twice.
    arrange(rect.width(), &rows);
    int index = 0;
    int y = inner.top();
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const int row = index / columns;
        const int column = index % columns;
        const int height = row < static_cast<int>(rows.size()) ? rows[row] : 0;
        item->setGeometry(QRect(inner.left() + column * (cell + gap), y, cell, height));
        // Moves down after the last column, so the cards of a row share one top edge.
        if (column == columns - 1) {
            y += height + gap;
        }
        ++index;
    }
}

}  // namespace vk::ui
