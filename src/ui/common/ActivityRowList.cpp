/*
 * Stacks compact rows in a rounded frame, up to a limit, with a divider between neighbours.
 * Everything is built in the constructor from the rows passed in, so new data needs a new list.
 */
#include "ui/common/ActivityRowList.h"

#include "ui/common/CompactActivityRow.h"
#include "ui/common/Theme.h"

#include <QVBoxLayout>

#include <algorithm>

namespace vk::ui {

ActivityRowList::ActivityRowList(const std::vector<UnifiedActivity>& rows, std::size_t limit,
                                 int cornerRadius, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QLatin1String(identifier));
    setProperty("vkRole", QStringLiteral("activityList"));
    // The radius is captured by value, so the function does not depend on the constructor's
    // arguments staying alive. The role in the selector keeps the background off other frames
    // inside the list.
    theme::setStyleSheet(this, [=] {
        return QStringLiteral(
                   "QFrame[vkRole=\"activityList\"] { background-color: %1; "
                   "border-radius: %2px; }")
            .arg(theme::css(theme::cardCream()))
            .arg(cornerRadius);
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Three rows with a limit of 5 give three rows and two dividers; no rows, or a limit of 0,
    // leave the frame empty.
    const std::size_t count = std::min(rows.size(), limit);
    for (std::size_t i = 0; i < count; ++i) {
        column->addWidget(new CompactActivityRow(rows[i], this));
        if (i + 1 < count) {
            auto* divider = theme::makeDivider(this);
            divider->setObjectName(QLatin1String(dividerIdentifier));
            // Set in from the sides, as the rows beside it are.
            divider->setStyleSheet(QStringLiteral("margin: 0 12px;"));
            column->addWidget(divider);
        }
    }
    shown_ = static_cast<int>(count);
}

}  // namespace vk::ui
