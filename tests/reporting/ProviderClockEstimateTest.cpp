// RevenueCat's clock from its answers' Dates: one wrong Date among the first few is set aside, a
// clock that really moved is followed, and until a wrong Date can be told the estimate errs early.

#include "reporting/ProviderClockEstimate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vk {
namespace {

constexpr std::int64_t day = 86'400'000;
constexpr std::int64_t hour = 3'600'000;
// RevenueCat's clock less the monotonic one.
constexpr std::int64_t offset = 1'760'000'000'000;

struct Batch {
    std::int64_t elapsed;
    // Each Date's error against RevenueCat's clock.
    std::vector<std::int64_t> errors;
    std::vector<bool> kept;
    // The estimate at `elapsed` after the batch, as an error against RevenueCat's clock.
    std::optional<std::int64_t> estimateError;
};

struct EstimateCase {
    const char* name;
    std::vector<Batch> batches;
};

class ProviderClockEstimateTest : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(ProviderClockEstimateTest, JudgesEachBatch) {
    ProviderClockEstimate estimate;
    for (std::size_t i = 0; i < GetParam().batches.size(); ++i) {
        SCOPED_TRACE(i);
        const Batch& batch = GetParam().batches[i];
        std::vector<std::int64_t> dates;
        for (const std::int64_t error : batch.errors) {
            dates.push_back(offset + batch.elapsed + error);
        }
        EXPECT_EQ(estimate.take(dates, batch.elapsed), batch.kept);
        const auto at = estimate.at(batch.elapsed);
        EXPECT_EQ(at ? std::optional(*at - offset - batch.elapsed) : std::nullopt,
                  batch.estimateError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderClockEstimateTest,
    ::testing::Values(
        EstimateCase{"nothing_before_a_date", {{1'000, {}, {}, std::nullopt}}},
        EstimateCase{"a_day_ahead_alone_first_then_outvoted",
                     {{1'000, {day}, {true}, day},
                      {2'000, {0}, {true}, 0},
                      {3'000, {-1'000}, {true}, 0},
                      {60'000, {0, 0}, {true, true}, 0}}},
        EstimateCase{"a_day_ahead_among_the_first_batch",
                     {{1'000, {0, day, -1'000, 0}, {true, false, true, true}, 0}}},
        EstimateCase{"a_day_behind_later_is_set_aside",
                     {{1'000, {0, 0, 0}, {true, true, true}, 0},
                      {60'000, {-day}, {false}, 0},
                      {120'000, {0}, {true}, 0}}},
        EstimateCase{"until_three_dates_the_earliest_counts",
                     {{1'000, {2 * hour, 0}, {true, true}, 0}}},
        EstimateCase{"a_clock_that_moved_is_followed_after_three_dates",
                     {{1'000, {0, 0, 0}, {true, true, true}, 0},
                      {60'000, {2 * hour, 2 * hour}, {false, false}, 0},
                      {120'000, {2 * hour}, {false}, 2 * hour},
                      {180'000, {2 * hour}, {true}, 2 * hour}}},
        EstimateCase{
            "dates_within_five_minutes_are_kept",
            {{1'000, {0, 0, 0}, {true, true, true}, 0},
             {60'000, {5 * 60'000, -5 * 60'000, 5 * 60'000 + 1'000}, {true, true, false}, 0}}}),
    [](const ::testing::TestParamInfo<EstimateCase>& testCase) {
        return std::string(testCase.param.name);
    });

}  // namespace
}  // namespace vk
