/*
 * Checks which Stripe keys and accounts a policy accepts, depending on the flag it is built with.
 * One table runs every input through both policies and compares the normalized key or the refusal;
 * a second does the same for accounts by live mode and their optional test-key setting. The
 * policies are shared constants, so no case depends on another.
 */
#include "storage/ProviderModePolicy.h"

#include "stripe/StripeConnectedAccount.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vk::test {
namespace {

using Normalized = ProviderModePolicy::NormalizedStripeKey;

const ProviderModePolicy debugPolicy(true);
const ProviderModePolicy releasePolicy(false);

struct KeyCase {
    std::string name;
    QString input;
    // An empty optional means the input is refused. Otherwise the first member is the key without
    // its prefix, and the second is true only where the release policy let a test key in because
    // of that prefix.
    std::optional<Normalized> debug;    // with showsTestData true
    std::optional<Normalized> release;  // with showsTestData false

    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class NormalizedStripeKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(NormalizedStripeKeyTest, AcceptsOnlyTheKeysOfEachPolicy) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(debugPolicy.normalizedStripeKey(c.input), c.debug) << "debug policy";
    EXPECT_EQ(releasePolicy.normalizedStripeKey(c.input), c.release) << "release policy";
}

const QString liveKey = QStringLiteral("rk_live_51AbCdEfGh");
const QString testKey = QStringLiteral("rk_test_51AbCdEfGh");

// The prefix works for test keys alone: "kestrum:rk_test_x" gives "rk_test_x" under both policies,
// flagged true in release, while a prefixed live key is refused by both. Matching is exact, so
// upper case, a doubled prefix, or a space or newline is refused, not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizedStripeKeyTest,
    ::testing::Values(
        KeyCase{"LiveKey", liveKey, Normalized{liveKey, false}, Normalized{liveKey, false}},
        KeyCase{"PrefixedLiveKey", "kestrum:" + liveKey, std::nullopt, std::nullopt},
        KeyCase{"TestKey", testKey, Normalized{testKey, false}, std::nullopt},
        KeyCase{"PrefixedTestKey", "kestrum:" + testKey, Normalized{testKey, false},
                Normalized{testKey, true}},
        KeyCase{"ShortestTestKey", "kestrum:rk_test_x", Normalized{"rk_test_x", false},
                Normalized{"rk_test_x", true}},
        KeyCase{"PrefixAlone", "kestrum:", std::nullopt, std::nullopt},
        KeyCase{"PrefixBeforeNonKey", "kestrum:sk_test_51AbCd", std::nullopt, std::nullopt},
        KeyCase{"PrefixBeforeBarePrefix", "kestrum:rk_test_", std::nullopt, std::nullopt},
        KeyCase{"PrefixBeforeKeyWithSpace", "kestrum:rk_test_51 AbCd", std::nullopt, std::nullopt},
        KeyCase{"SpaceAfterPrefix", "kestrum: " + testKey, std::nullopt, std::nullopt},
        KeyCase{"PrefixInUpperCase", "KESTRUM:" + testKey, std::nullopt, std::nullopt},
        KeyCase{"DoublePrefix", "kestrum:kestrum:" + testKey, std::nullopt, std::nullopt},
        KeyCase{"TrailingNewline", testKey + "\n", std::nullopt, std::nullopt},
        KeyCase{"SecretKey", QStringLiteral("sk_live_51AbCdEfGh"), std::nullopt, std::nullopt},
        KeyCase{"Empty", QString(), std::nullopt, std::nullopt}),
    [](const auto& testCase) { return testCase.param.name; });

StripeConnectedAccount account(bool livemode, std::optional<bool> releaseTestKeyEnabled) {
    StripeConnectedAccount made;
    made.id = QStringLiteral("8C1F4E8A-0D7B-4E0B-9E51-2B6C6A0F3D11");
    made.livemode = livemode;
    made.releaseTestKeyEnabled = releaseTestKeyEnabled;
    return made;
}

TEST(ProviderModePolicyTest, ReleaseBuildUsesLiveAndExplicitlyEnabledTestAccountsOnly) {
    struct Case {
        bool livemode;
        std::optional<bool> releaseTestKeyEnabled;
        // Live accounts are usable whatever the setting says, even false. For test accounts an
        // unset value counts as not enabled.
        bool usableInRelease;
    };
    for (const Case& c :
         {Case{true, std::nullopt, true}, Case{true, false, true}, Case{false, true, true},
          Case{false, false, false}, Case{false, std::nullopt, false}}) {
        // The trace prints -1 for an unset option, to tell it from false, which prints as 0.
        SCOPED_TRACE(::testing::Message()
                     << "livemode " << c.livemode << ", enabled "
                     << (c.releaseTestKeyEnabled ? int(*c.releaseTestKeyEnabled) : -1));
        const StripeConnectedAccount subject = account(c.livemode, c.releaseTestKeyEnabled);
        EXPECT_EQ(releasePolicy.canUse(subject), c.usableInRelease);
        EXPECT_TRUE(debugPolicy.canUse(subject));
    }
}

}  // namespace
}  // namespace vk::test
