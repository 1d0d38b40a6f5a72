#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace vk {

class StripeSandboxDashboardModel;

// Whether an automatic Stripe refresh asked for at `now` would only repeat work: one is under way
// (the model would queue a whole second run behind it), or the last one ended less than
// `freshSeconds` ago. The surfaces that refresh on their own when they appear (the dashboard, its
// activity card) and the activation trigger ask this first, so that opening the dashboard costs
// one refresh, not one for each of them.
bool stripeRefreshIsRedundant(const StripeSandboxDashboardModel& model, const QDateTime& now,
                              qint64 freshSeconds = 30);

}  // namespace vk
