#include "app/ActivationPolicy.h"

#include <gtest/gtest.h>

namespace vk::test {
namespace {

// Closing a window checks a moment later; the test runs the pending checks when it says so.
struct Harness {
    bool mainWindowLeft = true;
    std::vector<std::function<void()>> pending;
    std::vector<int> delays;
    ActivationPolicy policy{[this] { return mainWindowLeft; },
                            [this](int delayMs, std::function<void()> check) {
                                delays.push_back(delayMs);
                                pending.push_back(std::move(check));
                            }};
    void runPending() {
        auto checks = std::exchange(pending, {});
        for (auto& check : checks) {
            check();
        }
    }
};

TEST(ActivationPolicyTest, TheLastMainWindowClosingLeavesTheTrayOnly) {
    Harness h;
    EXPECT_EQ(h.policy.policy(), ActivationPolicy::Policy::regular);
    // The dashboard closes while the settings window stays.
    h.policy.windowClosed();
    h.runPending();
    EXPECT_EQ(h.policy.policy(), ActivationPolicy::Policy::regular);
    // The settings window closes too.
    h.mainWindowLeft = false;
    h.policy.windowClosed();
    EXPECT_EQ(h.policy.policy(), ActivationPolicy::Policy::regular) << "not before the delay";
    h.runPending();
    EXPECT_EQ(h.policy.policy(), ActivationPolicy::Policy::accessory);
    EXPECT_EQ(h.delays.back(), ActivationPolicy::closeCheckDelayMs);
}

TEST(ActivationPolicyTest, OnlyMainCapableWindowsBringTheTaskbarEntryBack) {
    Harness h;
    h.mainWindowLeft = false;
    h.policy.windowClosed();
    h.runPending();
    ASSERT_EQ(h.policy.policy(), ActivationPolicy::Policy::accessory);
    h.policy.windowBecameActive(false);  // the popover
    EXPECT_EQ(h.policy.policy(), ActivationPolicy::Policy::accessory);
    h.policy.windowBecameActive(true);
    EXPECT_EQ(h.policy.policy(), ActivationPolicy::Policy::regular);
}

TEST(ActivationPolicyTest, AReplacementWindowWithinTheDelayKeepsTheEntry) {
    Harness h;
    h.mainWindowLeft = false;
    h.policy.windowClosed();
    h.mainWindowLeft = true;  // a callback window replaced the closed one
    h.runPending();
    EXPECT_EQ(h.policy.policy(), ActivationPolicy::Policy::regular);
}

}  // namespace
}  // namespace vk::test
