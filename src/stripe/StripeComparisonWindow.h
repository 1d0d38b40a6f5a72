#pragma once

#include <QDateTime>
#include <QString>

namespace vk {

// The earlier stretch of time that a reporting period's sales are compared with.
struct StripeComparisonWindow {
    QDateTime start;  // first instant of the window
    QDateTime end;    // exclusive end
    QString title;    // "previous day", "previous 7 days", "same period last month" or "... year"

    friend bool operator==(const StripeComparisonWindow&, const StripeComparisonWindow&) = default;
};

}  // namespace vk
