#include "domain/Precondition.h"

#include <gtest/gtest.h>

namespace vk::test {
namespace {

int checkedHalf(int even) {
    VK_PRECONDITION(even % 2 == 0, "the value must be even");
    return even / 2;
}

// A broken caller contract stops the process in every build type, naming the contract and the
// condition, instead of running on; a kept one costs nothing and runs on.
TEST(PreconditionDeathTest, BrokenContractAbortsWithItsMessageAndConditionKeptOneRunsOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ(checkedHalf(4), 2);
    EXPECT_DEATH(checkedHalf(3), "precondition failed: the value must be even \\[even % 2 == 0\\]");
}

}  // namespace
}  // namespace vk::test
