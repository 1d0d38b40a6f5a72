#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace vk {

// A provider's clock as the Dates of its answers show it, held against this computer's monotonic
// clock (Clock::elapsed) so that a step of the wall clock moves nothing. One Date far from the
// others (an edge server or a proxy with a wrong clock) is set aside rather than trusted:
//   - a Date is judged once at least `quorum` Dates are known (the recent ones and its batch):
//     it is kept when it lies within `toleranceMs` of their median, set aside otherwise;
//   - `quorum` Dates in a row that are set aside but agree among themselves are the provider's
//     clock having moved: they replace the recent ones;
//   - until `quorum` Dates are known the estimate is the earliest of them, the side on which a
//     wrong Date costs no purchase alert.
// All times are milliseconds: Dates since 1970, elapsed on the monotonic clock.
class ProviderClockEstimate {
public:
    static constexpr std::int64_t toleranceMs = 5 * 60'000;
    static constexpr std::size_t quorum = 3;
    // How many recent Dates the median is taken of.
    static constexpr std::size_t windowSize = 9;

    // Judges the Dates of answers that arrived at about `elapsedMs` and keeps the good ones;
    // gives, in order, whether each was kept.
    std::vector<bool> take(const std::vector<std::int64_t>& dates, std::int64_t elapsedMs);
    // The provider's time at `elapsedMs`; none before any Date was kept.
    std::optional<std::int64_t> at(std::int64_t elapsedMs) const;
    // Enough Dates are known to tell a wrong one.
    bool settled() const { return recent_.size() >= quorum; }

private:
    // Each Date less the elapsed time it arrived at.
    std::deque<std::int64_t> recent_;
    std::vector<std::int64_t> dissent_;
};

}  // namespace vk
