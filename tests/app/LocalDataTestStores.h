#pragma once

#include "app/LocalDataManager.h"
#include "platform/Clock.h"
#include "platform/KeychainWorker.h"
#include "platform/SystemLog.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "storage/ReportingArchiveKeyStore.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <memory>

namespace vk::test {

// What "Forget this computer" erases, in a temporary folder and on a keychain of the test's
// choosing: the preferences, the App Group suite, the reporting archive and the diagnostics.
// A fixture calls openStores() in its SetUp once it has checked the folder.
template <class KeychainType>
class LocalDataTestStores {
protected:
    explicit LocalDataTestStores(const QDateTime& now) : clock(now) {}

    // The preferences and the App Group suite in `folder`, by default the temporary folder.
    void openStores(const QString& folder = {}) {
        const QString in = folder.isEmpty() ? dir.path() : folder;
        defaults = std::make_shared<UserDefaults>(in + QStringLiteral("/VembaKrolt.conf"));
        suite = std::make_shared<UserDefaults>(in + QStringLiteral("/group.conf"));
        diagnostics = std::make_unique<ProviderFailureDiagnosticsStore>(
            *defaults, clock, nullptr,
            SystemLog(QStringLiteral("test"),
                      [](SystemLogLevel, const QString&, const QString&) {}),
            QStringLiteral("1.0"));
    }

    QString archiveRoot() const { return dir.filePath(QStringLiteral("data/ReportingArchive")); }
    EncryptedReportingArchive archive() const {
        return EncryptedReportingArchive(archiveRoot(),
                                         ReportingArchiveKeyStore::standard(keychain));
    }
    KeychainStripeAccountsStore stripeAccounts() const {
        return KeychainStripeAccountsStore::applicationStore(keychain, defaults);
    }
    KeychainRevenueCatTokenStore tokens() const {
        return KeychainRevenueCatTokenStore::applicationStore(keychain, worker);
    }
    // The application's erase over these stores.
    LocalDataManager localDataManager(VembaKroltWidgetSnapshotStore widgetSnapshots) const {
        return LocalDataManager(keychain, worker, archive(), stripeAccounts(), tokens(), defaults,
                                std::move(widgetSnapshots), diagnostics.get());
    }

    QTemporaryDir dir;
    std::shared_ptr<KeychainType> keychain = std::make_shared<KeychainType>();
    std::shared_ptr<KeychainWorker> worker = std::make_shared<KeychainWorker>();
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<UserDefaults> suite;
    FakeClock clock;
    std::unique_ptr<ProviderFailureDiagnosticsStore> diagnostics;
};

}  // namespace vk::test
