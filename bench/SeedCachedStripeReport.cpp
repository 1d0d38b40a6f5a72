// Prepares a throw-away home for the start-up benchmark (bench/app-startup.sh): one connected
// Stripe account and its cached report of the tray period, in the user's keyring, preferences and
// reporting archive, exactly where the application finds them at its next start, with the
// first-run setup marked as done.
//
// Nothing but the setup flag is written by hand. The account is connected through the Stripe
// model's own connect flow against a loopback Stripe, so the key item, the registry, the selection
// and the encrypted record come from the same stores and the same refresh that the application
// uses; only the origin differs, and that is never stored. Run it inside the benchmark's private
// D-Bus session and XDG directories, never in a real session: it adds an account to whatever
// keyring it finds.
//
// Prints the figure the tray should show from the archive ("figure=<text>") and exits 0, or names
// what failed and exits 1.
#include "models/stripe/FakeStripe.h"
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "common/TaskRunner.h"
#include "platform/Clock.h"
#include "platform/KeychainWorker.h"
#include "platform/NetworkHttpClient.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/UserDefaults.h"
#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/RevenueCatReportingState.h"
#include "storage/CachedStripeReport.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ProviderModePolicy.h"
#include "storage/ReportingArchiveKeyStore.h"
#include "stripe/KeychainStripeAccountsStore.h"
#include "stripe/KeychainStripeBalanceHistoryStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using namespace vk;

int fail(const char* what) {
    std::fprintf(stderr, "seeding failed: %s\n", what);
    return 1;
}

// Whether the record under `key` can be read back within `limit`, the event loop turning
// meanwhile so that the save's completion is delivered.
bool waitForRecord(const EncryptedReportingArchive& archive, const QString& key,
                   std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        const auto record = archive.load<CachedStripeReport>(key);
        if (record && *record) {
            return true;
        }
        if (elapsed.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The same names as the application, so that every store resolves to its files.
    QCoreApplication::setApplicationName(QStringLiteral("VembaKrolt"));
    QCoreApplication::setOrganizationName(QStringLiteral("VembaKrolt"));

    // A live key: every build's mode policy counts a live account in the totals. The key is made
    // up; it only ever reaches the loopback server below.
    const QString key = QStringLiteral("rk_live_startupBenchSeed0000000000");
    // One sale of $1,234.56 an hour ago, inside the default tray period (this month) unless the
    // month began within the hour.
    const qint64 saleTime = QDateTime::currentSecsSinceEpoch() - 3600;
    test::FakeStripe stripe;
    stripe.add(
        key.toStdString(),
        {.name = "Startup Bench",
         .livemode = true,
         .saleAmount = 123456,
         .tag = "bench",
         .periodSales = nlohmann::json::array(
             {{{"id", "txn_bench_sale"},
               {"object", "balance_transaction"},
               {"amount", 123456},
               {"net", 123426},
               {"currency", "usd"},
               {"type", "charge"},
               {"reporting_category", "charge"},
               {"created", saleTime},
               {"source", {{"id", "ch_bench"}, {"object", "charge"}, {"invoice", nullptr}}}}})});

    const std::shared_ptr<Keychain> keychain = std::make_shared<SecretServiceKeychain>();
    const std::shared_ptr<UserDefaults> defaults = UserDefaults::standard();
    const EncryptedReportingArchive archive(std::nullopt,
                                            ReportingArchiveKeyStore::standard(keychain));
    const QString service = QString(KeychainStripeAccountsStore::applicationService);
    StripeSandboxDashboardModel model(StripeSandboxDashboardModel::Collaborators{
        .store = KeychainStripeTestKeyStore(keychain, service,
                                            QString(KeychainStripeAccountsStore::legacyKeyAccount)),
        .balanceHistoryStore = KeychainStripeBalanceHistoryStore::legacyStore(keychain),
        .accountsStore = KeychainStripeAccountsStore::applicationStore(keychain, defaults),
        .preferences = defaults,
        .standardDefaults = defaults,
        .modePolicy = ProviderModePolicy::current(),
        .keychain = keychain,
        .keychainWorker = KeychainWorker::shared(),
        .session = std::make_shared<NetworkHttpClient>(),
        .stripeOrigin = stripe.origin(),
        .clientOptions = {},
        .reportingArchive = archive,
        .clock = std::make_shared<SystemClock>(),
        .diagnostics = nullptr,
        .purchaseNotifier = nullptr,
    });

    const auto timeout = std::chrono::seconds(60);
    if (!test::runVoidTask(model.loadConnectionStatus(), timeout)) {
        return fail("the stored accounts did not load");
    }
    if (!model.connectedAccounts().empty()) {
        return fail("this home already has a Stripe account; seed a fresh one");
    }
    if (!test::runVoidTask(model.connectAccount(key, std::nullopt), timeout)) {
        return fail("connecting the account did not finish");
    }
    if (!model.isConnected() || !model.selectedAccountID()) {
        const QString message = model.message().value_or(QStringLiteral("no message"));
        std::fprintf(stderr, "model: %s\n", message.toUtf8().constData());
        return fail("the account was not connected");
    }

    // What the next start restores: the record of the selected account and tray period. The
    // model saves it in the background once the refresh is over, so it is waited for here: the
    // application must find it at its next start, and this process must not end before it lands.
    const QString recordKey = model.archiveKey(*model.selectedAccountID());
    if (!waitForRecord(archive, recordKey, timeout)) {
        return fail("no cached report in the archive");
    }
    // RevenueCat is not connected in the seeded home (its grant is read at start-up and found
    // missing), so the tray's combined figure is the Stripe part alone.
    RevenueCatReportingState revenueCat;
    revenueCat.hasLoadedConnectionStatus = true;
    const AllSourcesRevenueSummary figure(model.state(), revenueCat);
    if (!figure.amount || *figure.amount == 0) {
        return fail("the refresh left no sales figure for the tray period");
    }
    // Someone with a connected account has been through the first-run setup: the next start is
    // an ordinary one, which shows the tray item and no window.
    defaults->set(preference::onboardingCompleted, true);
    defaults->synchronize();
    std::printf("figure=%s\n", figure.formatted()->toUtf8().constData());
    return 0;
}
