#include "revenuecat/RevenueCatRateBudget.h"

#include <QCoroTimer>

#include <algorithm>
#include <iterator>
#include <utility>

namespace vk {

namespace {

constexpr qint64 windowMs = RevenueCatRateBudget::window.count();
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
    budget->paced_ = false;
    return budget;
}

std::optional<qint64> RevenueCatRateBudget::reserve(Domain domain, const Pacing& pacing,
                                                    qint64 now) {
    const std::lock_guard lock(mutex_);
    Window& current = windowOf(domain);
    // Slots a minute old no longer count for anything to come.
    current.slots.erase(current.slots.begin(), current.slots.upper_bound(now - spacingMs));
    qint64 slot = std::max(now, current.heldUntil);
    if (paced_) {
        const int allowed = current.limit - std::max(pacing.reserve, 0);
        if (allowed <= 0) {
            return std::nullopt;
        }
        // Slots go out in order, so a new one never lands in a minute that is already full.
        if (!current.slots.empty()) {
            slot = std::max(slot, *current.slots.rbegin());
        }
        const auto count = static_cast<qint64>(current.slots.size());
        if (count >= allowed) {
            // The window ending at the new slot may hold allowed - 1 others: it must start after
            // the one `allowed` places back.
            auto older = current.slots.end();
            std::advance(older, -allowed);
            slot = std::max(slot, *older + spacingMs);
        }
    }
    if (pacing.deadline && slot > pacing.deadline->toMSecsSinceEpoch()) {
        return std::nullopt;
    }
    if (paced_) {
        current.slots.insert(slot);
    }
    return slot;
}

void RevenueCatRateBudget::release(Domain domain, qint64 slot) {
    const std::lock_guard lock(mutex_);
    Window& current = windowOf(domain);
    const auto found = current.slots.find(slot);
    if (found != current.slots.end()) {
        current.slots.erase(found);
    }
}

QCoro::Task<bool> RevenueCatRateBudget::acquire(Domain domain, Pacing pacing) {
    const std::optional<qint64> slot = co_await acquireSlot(domain, std::move(pacing));
    co_return slot.has_value();
}

void RevenueCatRateBudget::settle(Domain domain, qint64 slot) {
    if (!paced_) {
        return;
    }
    const std::lock_guard lock(mutex_);
    Window& current = windowOf(domain);
    const auto found = current.slots.find(slot);
    if (found == current.slots.end()) {
        return;
    }
    current.slots.erase(found);
    current.slots.insert(std::max(slot, nowMs()));
}

QCoro::Task<std::optional<qint64>> RevenueCatRateBudget::acquireSlot(Domain domain, Pacing pacing) {
    for (;;) {
        const qint64 now = nowMs();
        const std::optional<qint64> slot = reserve(domain, pacing, now);
        if (!slot) {
            co_return std::nullopt;
        }
        if (*slot <= now) {
            co_return slot;
        }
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
        release(domain, *slot);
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
    const auto counted = static_cast<qint64>(
        std::distance(current.slots.upper_bound(now - windowMs), current.slots.upper_bound(now)));
    // Requests we did not send (another app of the account) count as sent just now. A smaller
    // count is ignored: the server's minute may have begun later than ours.
    for (qint64 i = counted; i < std::min(*usage, static_cast<qint64>(current.limit)); ++i) {
        current.slots.insert(now);
    }
}

void RevenueCatRateBudget::holdOff(Domain domain, std::chrono::milliseconds wait) {
    const std::lock_guard lock(mutex_);
    Window& current = windowOf(domain);
    current.heldUntil = std::max(current.heldUntil, nowMs() + std::max<qint64>(wait.count(), 0));
}

int RevenueCatRateBudget::limit(Domain domain) const {
    const std::lock_guard lock(mutex_);
    return windowOf(domain).limit;
}

int RevenueCatRateBudget::used(Domain domain) const {
    const std::lock_guard lock(mutex_);
    const Window& current = windowOf(domain);
    const qint64 now = nowMs();
    return static_cast<int>(
        std::distance(current.slots.upper_bound(now - windowMs), current.slots.upper_bound(now)));
}

}  // namespace vk
