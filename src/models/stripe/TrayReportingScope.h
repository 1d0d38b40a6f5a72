#pragma once

#include "stripe/StripeReportingPeriod.h"

#include <QString>

namespace vk {

class StripeSandboxDashboardModel;

// The period and currency that RevenueCat figures are loaded for: the tray's, so that both
// providers answer for the same period and currency and the combined total can add them. Read
// when a refresh starts, never kept: the user may pick another period or currency at any time.
struct TrayReportingScope {
    StripeReportingPeriod period = StripeReportingPeriod::thisMonth;
    // The tray's currency, "USD" while Stripe knows none yet.
    QString currency = QStringLiteral("USD");

    static TrayReportingScope of(const StripeSandboxDashboardModel& model);

    friend bool operator==(const TrayReportingScope&, const TrayReportingScope&) = default;
};

}  // namespace vk
