#pragma once

#include <QDateTime>

#include <QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/Clock.h"
#include "revenuecat/RevenueCatRateLimitDomain.h"

namespace vk {

// How long one request may wait for its slot of the rate budget, and how much of the window it
// leaves to others.
struct RevenueCatRequestPacing {
    // A slot that would come later is not taken and the request is not sent; none waits as long
    // as it takes.
    std::optional<QDateTime> deadline;
    // Slots of each window kept for others: the request goes only while the window holds fewer
    // than limit - reserve requests. Background reads leave room for what the user sees now.
    int reserve = 0;
};

// The share of RevenueCat's per-minute allowance this process may still use, one sliding
// one-minute window per domain.
//
// RevenueCat allows a fixed number of requests a minute per domain for the whole developer
// account; one refresh of a project asks for more than the charts domain allows, and reading the
// subscriptions of a large project more than the customer domain does. So every request first
// takes a slot here: at once while the last minute holds fewer requests than the limit, otherwise
// when the oldest of them leaves the window. Slots are handed out in order, each at least a
// minute and a safety margin after the slot `limit` places before it, so no minute ever holds
// more than `limit`. The server counts a request when it arrives, which may be well after its
// slot (a request queued behind others on the connection, a slow network): so once answered, a
// request counts from the time of its answer, by which it had surely arrived, and the margin
// covers the difference between the two clocks.
//
// One budget serves every client of the process (copies of a client share it). The clock and the
// sleep are injected, so tests run minutes of pacing on a fake clock.
class RevenueCatRateBudget {
public:
    using Domain = RevenueCatRateLimitDomain;
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds window{60'000};
    // Added to the window between a slot and the one `limit` places after it.
    static constexpr std::chrono::milliseconds safetyMargin{2'000};

    using Pacing = RevenueCatRequestPacing;

    // The published limits; the system clock and a real timer when none are given.
    explicit RevenueCatRateBudget(std::shared_ptr<const Clock> clock = {}, Sleep sleep = {});

    // The one budget of the process, on the system clock: RevenueCat counts requests per developer
    // account, so every client that talks to it (the reporting model, the connection view's
    // project list, ...) must draw from the same window.
    static std::shared_ptr<RevenueCatRateBudget> processWide();

    // A budget that never holds a request back (it still waits out a server's Retry-After), for
    // tests of everything but pacing.
    static std::shared_ptr<RevenueCatRateBudget> unpaced(std::shared_ptr<const Clock> clock = {},
                                                         Sleep sleep = {});

    // Takes a slot for one request of `domain`, waiting for it when the window is full. False,
    // with nothing taken, when the slot would come after the deadline or the reserve leaves none.
    QCoro::Task<bool> acquire(Domain domain, Pacing pacing = {});
    // The same, giving the slot taken (ms since the epoch) for settle().
    QCoro::Task<std::optional<qint64>> acquireSlot(Domain domain, Pacing pacing = {});
    // The request of `slot` has its answer (or failed) now: it counts from now on, not from when
    // it was let go.
    void settle(Domain domain, qint64 slot);

    // What the server said about the window in a successful answer: requests it counted this
    // minute (this one included) and its limit. A larger count than ours (another app or computer
    // of the same account) fills our window up to it; a limit replaces ours. Absent or implausible
    // values change nothing.
    void observe(Domain domain, std::optional<qint64> usage, std::optional<qint64> limit);

    // After a 429: no request of the domain goes out before `wait` has passed.
    void holdOff(Domain domain, std::chrono::milliseconds wait);

    int limit(Domain domain) const;
    // Requests sent in the last minute (slots taken for later not counted).
    int used(Domain domain) const;

    QDateTime now() const { return clock_->now(); }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) const { return sleep_(duration); }

private:
    struct Window {
        int limit = 0;
        std::multiset<qint64> slots;  // ms since the epoch; some may lie ahead
        qint64 heldUntil = 0;
    };

    qint64 nowMs() const { return clock_->now().toMSecsSinceEpoch(); }
    Window& windowOf(Domain domain) { return windows_[static_cast<std::size_t>(domain)]; }
    const Window& windowOf(Domain domain) const {
        return windows_[static_cast<std::size_t>(domain)];
    }
    // The slot this request gets, taken; none when it would break the pacing.
    std::optional<qint64> reserve(Domain domain, const Pacing& pacing, qint64 now);
    void release(Domain domain, qint64 slot);

    std::shared_ptr<const Clock> clock_;
    Sleep sleep_;
    bool paced_ = true;
    mutable std::mutex mutex_;
    std::array<Window, revenueCatRateLimitDomainCount> windows_;
};

}  // namespace vk
