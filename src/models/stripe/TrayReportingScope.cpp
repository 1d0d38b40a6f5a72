#include "models/stripe/TrayReportingScope.h"

#include "models/stripe/StripeSandboxDashboardModel.h"

namespace vk {

TrayReportingScope TrayReportingScope::of(const StripeSandboxDashboardModel& model) {
    TrayReportingScope scope;
    scope.period = model.menuBarPeriod();
    const QString currency = model.selectedMenuBarCurrency();
    if (!currency.isEmpty()) {
        scope.currency = currency;
    }
    return scope;
}

}  // namespace vk
