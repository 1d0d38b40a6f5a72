/*
 * Decides whether an automatic refresh can be skipped, from the model's busy flag and two
 * timestamps.
 */
#include "models/stripe/StripeRefreshFreshness.h"

#include "models/stripe/StripeSandboxDashboardModel.h"

#include <optional>

namespace vk {

bool stripeRefreshIsRedundant(const StripeSandboxDashboardModel& model, const QDateTime& now,
                              qint64 freshSeconds) {
    if (model.isRefreshUnderWay()) {
        return true;
    }
    const auto recent = [&now, freshSeconds](const std::optional<QDateTime>& at) {
        if (!at) {
            return false;
        }
        const qint64 age = at->secsTo(now);
        // With 30 seconds, an age of 29 is recent and 30 is not; a time ahead of now never is.
        return age >= 0 && age < freshSeconds;
    };
    return recent(model.lastRefreshEnded()) || recent(model.lastUpdated());
}

}  // namespace vk
