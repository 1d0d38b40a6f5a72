#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace vk {

class StripeSandboxDashboardModel;

// How long after a refresh another one for a surface that just appeared would only repeat it.
inline constexpr qint64 stripeFreshRefreshSeconds = 30;
// How long after a refresh the minute clock's own would only repeat it: a window opened just
// before the clock's trigger has read Stripe a moment ago. Short, so that the figures stay at most
// about a minute old.
inline constexpr qint64 stripeScheduledFreshSeconds = 5;

// Whether an automatic Stripe refresh asked for at `now` would only repeat work: one is under way
// or asked for (the model would queue a whole second run behind it), or the last one ended, or
// last read the figures, less than `freshSeconds` ago. A run that could not reach Stripe counts
// as well: it ended a moment ago, though it left the figures' time alone. The surfaces that
// refresh on their own when they appear (the dashboard, its activity card), the activation
// trigger and the minute clock's trigger (with its own shorter window) ask this first, so that
// opening the dashboard costs one refresh, not one for each of them.
bool stripeRefreshIsRedundant(const StripeSandboxDashboardModel& model, const QDateTime& now,
                              qint64 freshSeconds = stripeFreshRefreshSeconds);

}  // namespace vk
