#include "ui/common/WrappingRow.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace vk::ui {

namespace {

int itemHeight(const QLayoutItem* item, int width) {
    const int height =
        item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    return std::clamp(height, item->minimumSize().height(),
                      std::max(item->minimumSize().height(), item->maximumSize().height()));
}

}  // namespace

WrappingRow::WrappingRow(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

WrappingRow::~WrappingRow() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void WrappingRow::addWidget(QWidget* widget, int stretch, Qt::Alignment alignment) {
    insertWidget(count(), widget, stretch, alignment);
}

void WrappingRow::insertWidget(int index, QWidget* widget, int stretch, Qt::Alignment alignment) {
    addChildWidget(widget);
    auto* item = new QWidgetItem(widget);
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

int WrappingRow::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return arrange(QRect(0, 0, width, 0).marginsRemoved(QMargins(m.left(), 0, m.right(), 0)),
                   false) +
           m.top() + m.bottom();
}

QSize WrappingRow::minimumSize() const {
    int width = 0;
    for (const Entry& entry : entries_) {
        if (!entry.item->isEmpty()) {
            width = std::max(width, entry.item->minimumSize().width());
        }
    }
    const QMargins m = contentsMargins();
    width += m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrappingRow::sizeHint() const {
    int width = 0;
    int shown = 0;
    for (const Entry& entry : entries_) {
        if (!entry.item->isEmpty()) {
            width += entry.item->sizeHint().width();
            ++shown;
        }
    }
    width += std::max(0, shown - 1) * horizontalSpacing();
    const QMargins m = contentsMargins();
    width += m.left() + m.right();
    return {width, heightForWidth(width)};
}

void WrappingRow::setGeometry(const QRect& rect) {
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
    const int width = std::max(0, rect.width());
    const int gap = horizontalSpacing();
    // Each item's width when it is not stretched: its preferred width, within its limits and the
    // row's width.
    struct Placed {
        const Entry* entry;
        int width;
    };
    QList<QList<Placed>> rows;
    int used = 0;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty()) {
            continue;
        }
        const QSize minimum = entry.item->minimumSize();
        const QSize maximum = entry.item->maximumSize();
        const int natural =
            std::min(width, std::clamp(entry.item->sizeHint().width(), minimum.width(),
                                       std::max(minimum.width(), maximum.width())));
        if (rows.isEmpty() || used + gap + natural > width) {
            rows.append(QList<Placed>());
            used = natural;
        } else {
            used += gap + natural;
        }
        rows.last().append({&entry, natural});
    }

    int y = rect.top();
    bool first = true;
    for (QList<Placed>& row : rows) {
        if (rowCounts != nullptr) {
            rowCounts->append(static_cast<int>(row.size()));
        }
        int taken = static_cast<int>(row.size() - 1) * gap;
        int stretches = 0;
        for (const Placed& placed : row) {
            taken += placed.width;
            stretches += std::max(0, placed.entry->stretch);
        }
        int free = std::max(0, width - taken);
        // The room left over goes to the stretching items, within their maximum widths.
        if (stretches > 0) {
            int given = 0;
            int remaining = stretches;
            for (Placed& placed : row) {
                if (placed.entry->stretch <= 0) {
                    continue;
                }
                const int share = (free - given) * placed.entry->stretch / remaining;
                remaining -= placed.entry->stretch;
                const int maximum = std::min(width, placed.entry->item->maximumSize().width());
                const int grown = std::min(maximum, placed.width + share);
                given += grown - placed.width;
                placed.width = grown;
            }
            free -= given;
        }
        int rowHeight = 0;
        for (const Placed& placed : row) {
            rowHeight = std::max(rowHeight, itemHeight(placed.entry->item, placed.width));
        }
        if (!first) {
            y += verticalSpacing();
        }
        first = false;
        if (apply) {
            const bool trailing = (alignment() & Qt::AlignRight) != 0;
            int x = rect.left() + (trailing ? free : 0);
            for (const Placed& placed : row) {
                QLayoutItem* item = placed.entry->item;
                const int height = std::min(rowHeight, itemHeight(item, placed.width));
                int top = y;
                if ((item->alignment() & Qt::AlignVCenter) != 0) {
                    top += (rowHeight - height) / 2;
                } else if ((item->alignment() & Qt::AlignBottom) != 0) {
                    top += rowHeight - height;
                }
                // The alignment is the layout's business here: the item fills its cell.
                const Qt::Alignment saved = item->alignment();
                item->setAlignment({});
                item->setGeometry(QRect(x, top, placed.width, height));
                item->setAlignment(saved);
                x += placed.width + gap;
            }
        }
        y += rowHeight;
    }
    return y - rect.top();
}

}  // namespace vk::ui
