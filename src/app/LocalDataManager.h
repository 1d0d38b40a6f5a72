#pragma once

#include "platform/Keychain.h"
#include "platform/KeychainTokenStoreError.h"
#include "platform/KeychainWorker.h"
#include "platform/UserDefaults.h"
#include "revenuecat/KeychainRevenueCatTokenStore.h"
#include "snapshot/VembaKroltWidgetSnapshotStore.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ReportingArchiveError.h"
#include "stripe/KeychainStripeAccountsStore.h"
#include "stripe/StripeStoreError.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <expected>
#include <memory>
#include <optional>
#include <variant>

namespace vk {

class ProviderFailureDiagnosticsStore;

// "Forget this computer": removes every trace of the user's data from this computer — the Stripe
// keys, balance histories and account registry, the RevenueCat tokens, the encrypted reporting
// archive with its key, the provider-failure diagnostics, the widget snapshot and the
// application's preferences. It also forwards the local-data export to the archive.
//
// A plain value without state of its own; callers build a fresh one each time, show their own
// messages and decide what follows (signing out, for instance). The erase is awaited from the main
// thread (the diagnostics store belongs to it); its keychain and archive steps run on the keychain
// worker, since the keyring may hold a call for as long as it prompts.
class LocalDataManager {
public:
    // Why the erase stopped. `step` is the first step that failed: what the steps before it
    // removed stays removed and nothing after it ran, so running the erase again completes what
    // is left. `cause` is that step's own failure. Kinds and statuses only (an archive failure
    // may also name the archive path): never a key, token, account identifier or stored value.
    struct Error {
        enum class Step {
            deleteStripeBalanceHistory,        // a registered account's balance-history item
            deleteLegacyStripeBalanceHistory,  // the balance history of the one-account design
            deleteStripeAccounts,              // a restricted-key item (registry kept as it was)
            deleteOtherStripeItems,            // any other item of the Stripe service
            deleteRevenueCatTokens,            // the RevenueCat token item
            deleteOtherApplicationItems,       // any other item of the application's service
            deleteArchive,                     // the archive directory or its key item
            deletePreferences,    // the emptied preferences or App Group suite not written
            deleteSetAsideFiles,  // a damaged file or copy set aside beside the preferences
        };
        // A preferences file that could not be written, or a file set aside beside one that could
        // not be removed: the file's name (without its folder) and the system's error number, 0
        // when it gave none.
        struct FileFailure {
            QString fileName;
            int code = 0;
            friend bool operator==(const FileFailure&, const FileFailure&) = default;
        };
        using Cause = std::variant<StripeStoreError, KeychainTokenStoreError, ReportingArchiveError,
                                   FileFailure>;

        Step step = Step::deleteStripeBalanceHistory;
        Cause cause;

        // The keychain status behind the failure, when the keychain refused.
        std::optional<KeychainStatus> keychainStatus() const;
        // A short text of codes for logs and test output.
        QString description() const;

        friend bool operator==(const Error&, const Error&) = default;
    };

    // `keychain` holds the balance-history items, which live under the Stripe application
    // service. The stores are expected to work on that same keychain, and `keychainWorker` to be
    // the one every other user of that keychain goes through. `defaults` is the
    // application's standard preferences store, removed as a whole at the end; it must not be
    // null. `diagnostics` is the application's diagnostics store, or null when none is running
    // (its stored entries are then in `defaults` and go with them).
    LocalDataManager(std::shared_ptr<Keychain> keychain,
                     std::shared_ptr<KeychainWorker> keychainWorker,
                     EncryptedReportingArchive archive, KeychainStripeAccountsStore stripeAccounts,
                     KeychainRevenueCatTokenStore revenueCatTokens,
                     std::shared_ptr<UserDefaults> defaults,
                     VembaKroltWidgetSnapshotStore widgetSnapshots,
                     ProviderFailureDiagnosticsStore* diagnostics);

    // The manager every caller in the application builds: the archive in its default directory
    // with the standard key item, the application's Stripe and RevenueCat stores, the standard
    // preferences, the widget snapshot in the App Group suite (`reloadAllTimelines` tells the
    // widget host to drop the figures) and the process-wide diagnostics store.
    static LocalDataManager application(
        std::shared_ptr<Keychain> keychain, std::shared_ptr<KeychainWorker> keychainWorker,
        VembaKroltWidgetSnapshotStore::ReloadAllTimelines reloadAllTimelines = {});

    const EncryptedReportingArchive& archive() const { return archive_; }
    const KeychainStripeAccountsStore& stripeAccounts() const { return stripeAccounts_; }
    const KeychainRevenueCatTokenStore& revenueCatTokens() const { return revenueCatTokens_; }
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

    // Runs the erase, in this order, stopping only where the keyring refuses, or a file cannot
    // be removed (the archive, the preferences, or what was set aside beside them):
    //  1. read the Stripe account registry, for the order of the named accounts' items; one that
    //     cannot be read names none, and the listings below find every item all the same;
    //  2. each registered account's balance-history item, in registry order, then every other
    //     account's history item found under the Stripe service;
    //  3. the legacy balance-history item;
    //  4. every registered account's key item, every other account's key item found under the
    //     Stripe service and the legacy key item, then an empty registry (a registry that cannot
    //     be written does not stop the erase: the preferences go as a whole below);
    //  5. every other item of the Stripe service, whatever its account name;
    //  6. the RevenueCat token item;
    //  7. every other item of the application's service, whatever its account name, except the
    //     account session's (signing out removes those) and the archive key (next step);
    //  8. the archive directory (records, index, set-aside files) and the archive key item;
    //  9. the diagnostics; 10. the widget snapshot; 11. every preference;
    // 12. the emptied preferences and App Group suite written to their files, so that none of it
    //     stays on the disk (a file that cannot be written stops the erase);
    // 13. every file the preferences stores set aside, damaged or copied before a damaged value
    //     was dropped (each holds the preferences, accounts and figures as they were), what
    //     stood in their folder's place, and a copy a check of them made and a crash left
    //     behind; one that cannot be removed stops the erase.
    // Items that do not exist are never an error. Steps 1 to 8 run on the keychain worker as one
    // piece of work, after the keychain work started before it and before any started later;
    // the rest follows on the calling thread. The erase works on a copy of this manager, which
    // need not outlive it.
    QCoro::Task<std::expected<void, Error>> forgetThisMac() const;

    // Writes the archive's readable copy to `filePath` (see
    // EncryptedReportingArchive::exportNormalizedData); its error is passed on.
    std::expected<void, ReportingArchiveError> exportTo(const QString& filePath) const;

private:
    // Steps 1 to 8; blocks on the keychain.
    std::expected<void, Error> eraseKeychainAndArchive() const;
    // Steps 12 and 13.
    std::expected<void, Error> erasePreferenceFiles() const;
    static QCoro::Task<std::expected<void, Error>> erase(LocalDataManager manager);

    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<KeychainWorker> keychainWorker_;
    EncryptedReportingArchive archive_;
    KeychainStripeAccountsStore stripeAccounts_;
    KeychainRevenueCatTokenStore revenueCatTokens_;
    std::shared_ptr<UserDefaults> defaults_;
    VembaKroltWidgetSnapshotStore widgetSnapshots_;
    // Guarded: the store may go while the erase waits for the keychain.
    QPointer<ProviderFailureDiagnosticsStore> diagnostics_;
};

}  // namespace vk
