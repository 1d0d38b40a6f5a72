#pragma once

#include "reporting/UnifiedActivity.h"

#include <QWidget>

class QLabel;

namespace vk::ui {

class ElidedLabel;

// One activity row in a list: the provider's logo, the outcome mark, the title over a line of
// where it came from and its detail (or its date when it has none), and the amount in the
// outcome's colour at the trailing edge. Every text keeps to one line, however long. The row is
// one element for assistive technologies, read as source, title, outcome and amount.
class CompactActivityRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "activity.row";

    explicit CompactActivityRow(UnifiedActivity activity, QWidget* parent = nullptr);

    const UnifiedActivity& activity() const { return activity_; }

    // The second line: the source, " · ", then the detail, or the date when the detail is empty.
    static QString secondaryText(const UnifiedActivity& activity);
    // "Stripe · Main Store, Payment, Succeeded, $12.00"; "amount unavailable" without amount.
    static QString accessibleText(const UnifiedActivity& activity);
    // The row's date as an abbreviated date with a short time, in the user's locale.
    static QString dateText(const QDateTime& date);

private:
    UnifiedActivity activity_;
};

}  // namespace vk::ui
