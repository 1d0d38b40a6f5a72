/*
 * Turns the Dates of provider answers into offsets from the monotonic clock and answers what the
 * provider's clock shows at a later elapsed time. take() judges a batch against the median of the
 * recent offsets plus the batch itself, and at() adds the chosen offset back to an elapsed time.
 * Offsets set aside gather in a second list, which replaces the recent ones when enough of them
 * agree.
 */
#include "reporting/ProviderClockEstimate.h"

#include <algorithm>

namespace vk {

namespace {

// The lower median: of two, the earlier.
std::int64_t median(std::vector<std::int64_t> values) {
    // Needs at least one value. Four values give index 1, the lower middle, and nine give index 4.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

bool near(std::int64_t a, std::int64_t b) {
    return (a > b ? a - b : b - a) <= ProviderClockEstimate::toleranceMs;
}

}  // namespace

std::vector<bool> ProviderClockEstimate::take(const std::vector<std::int64_t>& dates,
                                              std::int64_t elapsedMs) {
    std::vector<std::int64_t> offsets;
    offsets.reserve(dates.size());
    for (const std::int64_t date : dates) {
        offsets.push_back(date - elapsedMs);
    }
    std::vector<std::int64_t> known(recent_.begin(), recent_.end());
    known.insert(known.end(), offsets.begin(), offsets.end());
    const bool judged = known.size() >= quorum;
    const std::int64_t reference = judged ? median(known) : 0;
    std::vector<bool> kept;
    kept.reserve(offsets.size());
    for (const std::int64_t offset : offsets) {
        const bool good = !judged || near(offset, reference);
        kept.push_back(good);
        if (good) {
            // One kept Date breaks the run of dissenters, so they must come in a row to count.
            dissent_.clear();
            recent_.push_back(offset);
            continue;
        }
        dissent_.push_back(offset);
        const std::int64_t agreed = median(dissent_);
        if (dissent_.size() >= quorum &&
            std::ranges::all_of(dissent_, [agreed](std::int64_t d) { return near(d, agreed); })) {
            recent_.assign(dissent_.begin(), dissent_.end());
            dissent_.clear();
        } else if (dissent_.size() >= quorum) {
            // Drops the oldest dissenter, so the next one is tested with the latest ones.
            dissent_.erase(dissent_.begin());
        }
    }
    while (recent_.size() > windowSize) {
        recent_.pop_front();
    }
    return kept;
}

std::optional<std::int64_t> ProviderClockEstimate::at(std::int64_t elapsedMs) const {
    if (recent_.empty()) {
        return std::nullopt;
    }
    const std::vector<std::int64_t> known(recent_.begin(), recent_.end());
    const std::int64_t offset = settled() ? median(known) : *std::ranges::min_element(known);
    return offset + elapsedMs;
}

}  // namespace vk
