#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <optional>

namespace vk {

struct StripeConnectedAccount;

// Whether provider test data is shown, and which Stripe restricted keys the connect flow takes.
//
// A debug build shows test data as freely as live data. A release build shows live data only,
// except for accounts whose test key was pasted behind the release test-key prefix "kestrum:":
// a deliberate, public switch for testing a release build against a test account, not a secret.
struct ProviderModePolicy {
    // What normalizedStripeKey() accepts: the key to store and send (never with the prefix) and
    // whether it came in through the release test-key prefix.
    struct NormalizedStripeKey {
        QString key;
        bool releaseTestKeyEnabled = false;

        friend bool operator==(const NormalizedStripeKey&, const NormalizedStripeKey&) = default;
    };

    static constexpr QLatin1StringView releaseTestKeyPrefix{"kestrum:"};

    bool showsTestData = false;

    explicit ProviderModePolicy(bool debugBuild) : showsTestData(debugBuild) {}

    // Whether this build runs with the debug policy. A build setting (VK_PROVIDER_MODE_POLICY):
    // by default the debug policy in Debug builds and the release policy otherwise.
    static bool isDebugBuild();
    // The build's policy, made once on first use.
    static const ProviderModePolicy& current();

    // The key to store for a pasted text, or nothing when the key is not acceptable here. The
    // prefix is compared exactly, case included, and must sit directly in front of the key.
    std::optional<NormalizedStripeKey> normalizedStripeKey(QStringView input) const;

    // Whether an account's data enters totals and lists: always in a debug build; in a release
    // build only live accounts and those connected through the release test-key prefix.
    bool canUse(const StripeConnectedAccount& account) const;

    friend bool operator==(const ProviderModePolicy&, const ProviderModePolicy&) = default;
};

}  // namespace vk
