/*
 * Takes the tray's period and currency from the dashboard model, and can first wait for a refresh
 * to make the currency known. settled() suspends while currencyPending() holds, then reads the
 * scope through of().
 */
#include "models/stripe/TrayReportingScope.h"

#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/SignalOrElapsed.h"
#include "reporting/StripeDashboardFigures.h"

#include <QDeadlineTimer>

#include <memory>

namespace vk {

TrayReportingScope TrayReportingScope::of(const StripeSandboxDashboardModel& model) {
    TrayReportingScope scope;
    scope.period = model.menuBarPeriod();
    const QString currency = model.selectedMenuBarCurrency();
    // An empty currency leaves the default "USD" in place.
    if (!currency.isEmpty()) {
        scope.currency = currency;
    }
    return scope;
}

bool TrayReportingScope::currencyPending(const StripeSandboxDashboardModel& model) {
    if (!model.isConnected() ||
        !StripeDashboardFigures::includedLiveReportingCurrencies(model.state()).empty()) {
        return false;
    }
    // Without a run under way the stand-in is the answer (a run that ended without sales in any
    // currency, or a model nothing refreshes).
    return model.isRefreshUnderWay();
}

QCoro::Task<TrayReportingScope> TrayReportingScope::settled(
    QPointer<StripeSandboxDashboardModel> model, std::chrono::milliseconds ceiling) {
    const QDeadlineTimer deadline(ceiling);
    // The signal may announce some other change, so the condition is tested again after each wake.
    // The model can be destroyed during the wait, hence the pointer test first.
    while (model && currencyPending(*model) && !deadline.hasExpired()) {
        QCoro::Task<> change = signalOrElapsed(model.data(), &StripeSandboxDashboardModel::changed,
                                               std::chrono::milliseconds(deadline.remainingTime()));
        co_await std::move(change);
    }
    // A model that is gone yields the defaults, thisMonth and "USD".
    co_return model ? of(*model) : TrayReportingScope{};
}

}  // namespace vk
