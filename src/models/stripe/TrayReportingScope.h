#pragma once

#include "stripe/StripeReportingPeriod.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>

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

    // Stripe is connected but its sales (read now, or saved with the last report) name no
    // currency yet, and a refresh that will read them is under way: the currency of the scope
    // is a stand-in that may well change in a moment.
    static bool currencyPending(const StripeSandboxDashboardModel& model);
    // The scope once Stripe's currency is known: at once when it is, else once the refresh under
    // way has read the sales, and at the latest after `ceiling`. RevenueCat's charts are asked
    // for in one currency; a round asked for in the stand-in would spend the rate budget on
    // figures that are never shown.
    static QCoro::Task<TrayReportingScope> settled(
        QPointer<StripeSandboxDashboardModel> model,
        std::chrono::milliseconds ceiling = std::chrono::seconds(30));

    friend bool operator==(const TrayReportingScope&, const TrayReportingScope&) = default;
};

}  // namespace vk
