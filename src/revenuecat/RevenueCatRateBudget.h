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

// Whose request it is. A lane may be given a share of a domain's window: its requests count
// against that share alone (besides the domain's limit), so what one lane takes never eats into
// another lane's share.
enum class RevenueCatRequestLane {
    other,
    // The report's reads of every customer's subscriptions, which the first total waits for.
    report,
    // The activity load's customer listing and events.
    activity,
};
inline constexpr int revenueCatRequestLaneCount = 3;

// How long one request may wait for its slot of the rate budget, and how much of the window it
// leaves to others.
struct RevenueCatRequestPacing {
    // A slot that would come later is not taken and the request is not sent; none waits as long
    // as it takes.
    std::optional<QDateTime> deadline;
    // Slots of each window kept for others: the request goes only while the window holds fewer
    // than limit - reserve requests. Background reads leave room for what the user sees now.
    int reserve = 0;
    RevenueCatRequestLane lane = RevenueCatRequestLane::other;
    // The most requests of `lane` one window of the domain may hold, asked afresh for every
    // request (a share can depend on what else runs at the time), outside the budget's lock;
    // none bounds only the domain.
    // A request whose lane is full does not hold a slot while it waits: it waits for the lane's
    // oldest request to leave the window and asks again, so it never queues ahead of other
    // lanes' requests.
    std::function<int()> share = {};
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
    // it was let go. `lane` is the lane of the pacing it was taken with.
    void settle(Domain domain, qint64 slot,
                RevenueCatRequestLane lane = RevenueCatRequestLane::other);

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
    // The same, of one lane.
    int used(Domain domain, RevenueCatRequestLane lane) const;

    QDateTime now() const { return clock_->now(); }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) const { return sleep_(duration); }

private:
    struct Window {
        int limit = 0;
        std::multiset<qint64> slots;  // ms since the epoch; some may lie ahead
        // The same slots by lane.
        std::array<std::multiset<qint64>, revenueCatRequestLaneCount> laneSlots;
        qint64 heldUntil = 0;
    };
    // What reserve() gives: a slot taken, or none with the time at which the request's lane has
    // room again (0 when it never will before the deadline, or the pacing leaves no room).
    struct Reservation {
        std::optional<qint64> slot;
        qint64 laneFreeAt = 0;
    };

    qint64 nowMs() const { return clock_->now().toMSecsSinceEpoch(); }
    Window& windowOf(Domain domain) { return windows_[static_cast<std::size_t>(domain)]; }
    const Window& windowOf(Domain domain) const {
        return windows_[static_cast<std::size_t>(domain)];
    }
    // The slot this request gets, taken; none when it would break the pacing.
    Reservation reserve(Domain domain, const Pacing& pacing, qint64 now);
    // When `lane` has room for one more request within `share`: now when it has room or there
    // is no share, 0 when it never will.
    static qint64 laneFreeAt(const Window& current, RevenueCatRequestLane lane,
                             std::optional<int> share, qint64 now);
    void release(Domain domain, qint64 slot, RevenueCatRequestLane lane);
    // Holding the lock, at `now`: when the computer's clock has stepped back (time sync, a clock
    // set by hand), every slot and hold moves back with it, or the windows would count the last
    // minute's requests as still to come for as long as the step, and hold every request back
    // that long. A clock that steps forward needs nothing: the old slots simply age out.
    void followClockLocked(qint64 now);

    std::shared_ptr<const Clock> clock_;
    Sleep sleep_;
    bool paced_ = true;
    mutable std::mutex mutex_;
    std::array<Window, revenueCatRateLimitDomainCount> windows_;
    // The latest time the budget has seen.
    std::optional<qint64> latestNow_;
};

}  // namespace vk
