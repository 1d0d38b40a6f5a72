/*
 * Draws an outcome as a tinted symbol in a label and offers the same tint to other widgets through
 * colorOf(), so a row's text can match its mark.
 */
#include "ui/common/ActivityOutcomeMark.h"

#include "ui/common/Icons.h"
#include "ui/common/StatusColors.h"
#include "ui/common/Theme.h"

namespace vk::ui {

ActivityOutcomeMark::ActivityOutcomeMark(UnifiedActivity::Outcome outcome, QWidget* parent)
    : QLabel(parent), outcome_(outcome) {
    setObjectName(QStringLiteral("activity.outcomeMark"));
    if (outcome == UnifiedActivity::Outcome::neutral) {
        // Returns before a symbol or fixed size is set, so a neutral mark cannot be used to
        // measure the others.
        hide();
        return;
    }
    // Sized like the caption text it sits beside.
    icons::setSymbol(this, symbol(outcome), theme::pixelSize(theme::TextStyle::caption) + 2,
                     colorOf(outcome));
    setAccessibleName(title(outcome));
    // Must follow setSymbol(), since the size hint depends on the symbol.
    setFixedSize(sizeHint());
}

QColor ActivityOutcomeMark::colorOf(UnifiedActivity::Outcome outcome) {
    switch (color(outcome)) {
        case UnifiedActivity::Tint::green:
            return status_colors::green();
        case UnifiedActivity::Tint::red:
            return status_colors::red();
        case UnifiedActivity::Tint::orange:
            return status_colors::orange();
        case UnifiedActivity::Tint::primary:
            break;
    }
    return theme::brown();
}

}  // namespace vk::ui
