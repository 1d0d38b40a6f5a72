/*
 * Books send times for requests so that each domain's sliding minute stays within its limit.
 * acquireSlot() loops over reserve(), which books a time under the lock or tells when the
 * request's lane has room, and it sleeps with the lock free. Once the answer is in, the caller
 * hands the slot to settle(), while observe() and holdOff() bring in what the server reported.
 * Slots, lane slots and holds are shared by all callers under one mutex, and they move together
 * when the clock steps back.
 */
#include "revenuecat/RevenueCatRateBudget.h"

#include <QCoroTimer>

#include <algorithm>
#include <iterator>
#include <utility>

namespace vk {

namespace {

constexpr qint64 windowMs = RevenueCatRateBudget::window.count();
// Pacing works with 60'000 + 2'000 = 62'000 ms, while used() and observe() count over windowMs
// alone. A slot therefore leaves those counts two seconds before it stops holding back new ones.
constexpr qint64 spacingMs = windowMs + RevenueCatRateBudget::safetyMargin.count();
// Far beyond any published limit, far below an overflow.
constexpr qint64 maxPlausibleLimit = 1'000'000;

QCoro::Task<> timerSleep(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}

}  // namespace

RevenueCatRateBudget::RevenueCatRateBudget(std::shared_ptr<const Clock> clock, Sleep sleep)
    : clock_(std::move(clock)), sleep_(std::move(sleep)) {
    if (!clock_) {
        clock_ = std::make_shared<SystemClock>();
    }
    if (!sleep_) {
        sleep_ = timerSleep;
    }
    // The enum's values serve as indexes into windows_, so a new domain needs the count raised
    // with it.
    for (int i = 0; i < revenueCatRateLimitDomainCount; ++i) {
        const auto domain = static_cast<Domain>(i);
        windowOf(domain).limit = publishedRevenueCatRateLimit(domain);
    }
}

std::shared_ptr<RevenueCatRateBudget> RevenueCatRateBudget::processWide() {
    static const std::shared_ptr<RevenueCatRateBudget> budget =
        std::make_shared<RevenueCatRateBudget>();
    return budget;
}

std::shared_ptr<RevenueCatRateBudget> RevenueCatRateBudget::unpaced(
    std::shared_ptr<const Clock> clock, Sleep sleep) {
    auto budget = std::make_shared<RevenueCatRateBudget>(std::move(clock), std::move(sleep));
    // Set before the budget is handed out, because settle() and observe() read the flag without
    // taking the lock.
    budget->paced_ = false;
    return budget;
}

// With a share of 2 and lane slots at 10'000 and 30'000, a request at 40'000 is told 72'000: the
// older slot plus 62'000. At that time reserve() drops the older slot and the lane has room.
qint64 RevenueCatRateBudget::laneFreeAt(const Window& current, RevenueCatRequestLane laneOf,
                                        std::optional<int> share, qint64 now) {
    if (!share) {
        return now;
    }
    // reserve() takes 0 as "never" and refuses the request instead of letting it wait.
    if (*share <= 0) {
        return 0;
    }
    const std::multiset<qint64>& lane = current.laneSlots[static_cast<std::size_t>(laneOf)];
    if (std::cmp_less(lane.size(), *share)) {
        return now;
    }
    auto older = lane.end();
    // Counted from the end because the lane may hold more than a share that has since shrunk. With
    // three slots and a share of 1, the newest one has to age out first. The size check above
    // keeps the step inside the set.
    std::advance(older, -*share);
    return std::max(now, *older + spacingMs);
}

RevenueCatRateBudget::Reservation RevenueCatRateBudget::reserve(Domain domain, const Pacing& pacing,
                                                                qint64 now) {
    // Asked before the lock: a share may read the budget's limits.
    const std::optional<int> share =
        pacing.share ? std::optional<int>(pacing.share()) : std::nullopt;
    const std::lock_guard lock(mutex_);
    // Must come before the old slots are dropped: after a step back they would look too recent to
    // age out.
    followClockLocked(now);
    Window& current = windowOf(domain);
    // Slots a minute old no longer count for anything to come.
    current.slots.erase(current.slots.begin(), current.slots.upper_bound(now - spacingMs));
    for (std::multiset<qint64>& lane : current.laneSlots) {
        lane.erase(lane.begin(), lane.upper_bound(now - spacingMs));
    }
    // A hold after a 429 binds an unpaced budget too; only the limits below are skipped for it.
    qint64 slot = std::max(now, current.heldUntil);
    if (paced_) {
        // A limit of 5 with a reserve of 2 lets this request in while fewer than 3 slots are
        // taken. A negative reserve counts as 0, so it cannot raise the limit.
        const int allowed = current.limit - std::max(pacing.reserve, 0);
        if (allowed <= 0) {
            return {};
        }
        const qint64 laneAt = laneFreeAt(current, pacing.lane, share, now);
        if (laneAt <= 0 || (pacing.deadline && laneAt > pacing.deadline->toMSecsSinceEpoch())) {
            return {};
        }
        if (laneAt > now) {
            return {std::nullopt, laneAt};
        }
        // Slots go out in order, so a new one never lands in a minute that is already full.
        if (!current.slots.empty()) {
            slot = std::max(slot, *current.slots.rbegin());
        }
        // With 3 allowed and slots at 1'000, 2'000 and 3'000, a request at 5'000 gets 1'000 +
        // 62'000 = 63'000. The next one steps back to 2'000 and gets 64'000.
        const auto count = static_cast<qint64>(current.slots.size());
        if (count >= allowed) {
            // The window ending at the new slot may hold allowed - 1 others: it must start after
            // the one `allowed` places back.
            auto older = current.slots.end();
            std::advance(older, -allowed);
            slot = std::max(slot, *older + spacingMs);
        }
    }
    // Tested before anything is inserted, so a refused request leaves no slot behind.
    if (pacing.deadline && slot > pacing.deadline->toMSecsSinceEpoch()) {
        return {};
    }
    if (paced_) {
        current.slots.insert(slot);
        current.laneSlots[static_cast<std::size_t>(pacing.lane)].insert(slot);
    }
    return {slot, 0};
}

// If the latest time was 100'000 and the clock now says 40'000, a slot at 90'000 moves to 30'000
// and is still ten seconds old. Steps below the threshold leave latestNow_ at its maximum, so
// several small ones add up until together they pass two seconds.
void RevenueCatRateBudget::followClockLocked(qint64 now) {
    // Less than this back is jitter, not a step.
    constexpr qint64 stepMs = 2'000;
    if (latestNow_ && now < *latestNow_ - stepMs) {
        const qint64 step = now - *latestNow_;
        const auto moved = [step](const std::multiset<qint64>& times) {
            std::multiset<qint64> back;
            for (const qint64 time : times) {
                // Adding the same step to every time keeps their order, so each goes in at the end
                // without a search.
                back.insert(back.end(), time + step);
            }
            return back;
        };
        for (Window& domainWindow : windows_) {
            domainWindow.slots = moved(domainWindow.slots);
            for (std::multiset<qint64>& lane : domainWindow.laneSlots) {
                lane = moved(lane);
            }
            // 0 means no hold and must stay 0.
            if (domainWindow.heldUntil != 0) {
                domainWindow.heldUntil += step;
            }
        }
        // Set back as well, or the next call would shift every time again.
        latestNow_ = now;
        return;
    }
    latestNow_ = std::max(latestNow_.value_or(now), now);
}

void RevenueCatRateBudget::release(Domain domain, qint64 slot, RevenueCatRequestLane lane) {
    const std::lock_guard lock(mutex_);
    Window& current = windowOf(domain);
    // Erased through an iterator: erasing by value would remove every equal slot, and several
    // requests may share one millisecond.
    const auto found = current.slots.find(slot);
    if (found != current.slots.end()) {
        current.slots.erase(found);
    }
    std::multiset<qint64>& own = current.laneSlots[static_cast<std::size_t>(lane)];
    if (const auto mine = own.find(slot); mine != own.end()) {
        own.erase(mine);
    }
}

// The slot is not passed on, so a caller of this form has nothing to give settle() and its request
// counts from the slot.
QCoro::Task<bool> RevenueCatRateBudget::acquire(Domain domain, Pacing pacing) {
    const std::optional<qint64> slot = co_await acquireSlot(domain, std::move(pacing));
    co_return slot.has_value();
}

void RevenueCatRateBudget::settle(Domain domain, qint64 slot, RevenueCatRequestLane lane) {
    if (!paced_) {
        return;
    }
    const std::lock_guard lock(mutex_);
    followClockLocked(nowMs());
    Window& current = windowOf(domain);
    // A slot at 10'000 answered at 14'000 now counts until 76'000 instead of 72'000. The maximum
    // keeps a clock that runs slightly back from moving the request to before its slot.
    const qint64 answered = std::max(slot, nowMs());
    const auto found = current.slots.find(slot);
    if (found == current.slots.end()) {
        return;
    }
    current.slots.erase(found);
    current.slots.insert(answered);
    std::multiset<qint64>& own = current.laneSlots[static_cast<std::size_t>(lane)];
    if (const auto mine = own.find(slot); mine != own.end()) {
        own.erase(mine);
        own.insert(answered);
    }
}

QCoro::Task<std::optional<qint64>> RevenueCatRateBudget::acquireSlot(Domain domain, Pacing pacing) {
    for (;;) {
        const qint64 now = nowMs();
        const Reservation reservation = reserve(domain, pacing, now);
        const std::optional<qint64>& slot = reservation.slot;
        if (!slot && reservation.laneFreeAt > now) {
            // The lane is full: nothing is held meanwhile, and the slot is asked for afresh.
            co_await sleep_(std::chrono::milliseconds(reservation.laneFreeAt - now));
            continue;
        }
        if (!slot) {
            co_return std::nullopt;
        }
        if (*slot <= now) {
            co_return slot;
        }
        // The slot stays booked during the sleep, so requests that come later line up behind it.
        co_await sleep_(std::chrono::milliseconds(*slot - now));
        qint64 heldUntil = 0;
        {
            const std::lock_guard lock(mutex_);
            heldUntil = windowOf(domain).heldUntil;
        }
        // A 429 that came in meanwhile holds the domain back beyond this slot: queue again
        // behind it.
        if (heldUntil <= *slot) {
            co_return slot;
        }
        // Given back first, or the request would count twice once reserve() books it a new time.
        // With a slot at 62'000 and a hold until 90'000, the new slot is at 90'000 or later.
        release(domain, *slot, pacing.lane);
    }
}

void RevenueCatRateBudget::observe(Domain domain, std::optional<qint64> usage,
                                   std::optional<qint64> limit) {
    if (!paced_) {
        return;
    }
    const std::lock_guard lock(mutex_);
    Window& current = windowOf(domain);
    if (limit && *limit >= 1 && *limit <= maxPlausibleLimit) {
        current.limit = static_cast<int>(*limit);
    }
    if (!usage || *usage < 1 || *usage > maxPlausibleLimit) {
        return;
    }
    const qint64 now = nowMs();
    // Only slots up to now are counted, since the server cannot have seen those booked for later.
    const auto counted = static_cast<qint64>(
        std::distance(current.slots.upper_bound(now - windowMs), current.slots.upper_bound(now)));
    // Requests we did not send (another app of the account) count as sent just now. A smaller
    // count is ignored: the server's minute may have begun later than ours.
    for (qint64 i = counted; i < std::min(*usage, static_cast<qint64>(current.limit)); ++i) {
        // With 2 counted, a usage of 4 and a limit of 5, two slots are added; a usage of 9 would
        // add three and stop at the limit. They go into no lane, so they use up the domain's limit
        // but no lane's share.
        current.slots.insert(now);
    }
}

void RevenueCatRateBudget::holdOff(Domain domain, std::chrono::milliseconds wait) {
    const std::lock_guard lock(mutex_);
    followClockLocked(nowMs());
    Window& current = windowOf(domain);
    // A later, shorter wait does not cut an earlier hold short, and a negative wait counts as
    // none. Requests already asleep notice the hold when they wake in acquireSlot().
    current.heldUntil = std::max(current.heldUntil, nowMs() + std::max<qint64>(wait.count(), 0));
}

int RevenueCatRateBudget::limit(Domain domain) const {
    const std::lock_guard lock(mutex_);
    return windowOf(domain).limit;
}

int RevenueCatRateBudget::used(Domain domain, RevenueCatRequestLane lane) const {
    const std::lock_guard lock(mutex_);
    const std::multiset<qint64>& slots = windowOf(domain).laneSlots[static_cast<std::size_t>(lane)];
    const qint64 now = nowMs();
    return static_cast<int>(
        std::distance(slots.upper_bound(now - windowMs), slots.upper_bound(now)));
}

int RevenueCatRateBudget::used(Domain domain) const {
    const std::lock_guard lock(mutex_);
    const Window& current = windowOf(domain);
    const qint64 now = nowMs();
    return static_cast<int>(
        std::distance(current.slots.upper_bound(now - windowMs), current.slots.upper_bound(now)));
}

}  // namespace vk
