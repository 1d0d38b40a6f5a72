#include "models/stripe/StripeRefreshFreshness.h"

#include "models/stripe/StripeSandboxDashboardModel.h"

namespace vk {

bool stripeRefreshIsRedundant(const StripeSandboxDashboardModel& model, const QDateTime& now,
                              qint64 freshSeconds) {
    if (model.isLoading()) {
        return true;
    }
    const std::optional<QDateTime>& updated = model.lastUpdated();
    if (!updated) {
        return false;
    }
    const qint64 age = updated->secsTo(now);
    return age >= 0 && age < freshSeconds;
}

}  // namespace vk
