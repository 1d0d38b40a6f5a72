// Prepares a throw-away home for the start-up benchmarks (bench/app-startup.sh,
// bench/first-figure.sh): connected Stripe accounts and their cached report of the tray period, in
// the user's keyring, preferences and reporting archive, exactly where the application finds them
// at its next start, with the first-run setup marked as done.
//
//   vk_bench_seed_cached_report [ACCOUNTS SALES | --sale MINOR_UNITS]
//
// Without arguments: one account with one sale. With them: ACCOUNTS accounts of SALES sales each,
// shown together, so the report of the selected account holds every account's sales (3 and
// 10000 make about 17 MB of saved report). With --sale: one account with one sale of that many
// cents (the tray panel test's "$1,234,567.89" is 123456789).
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
#include "common/WorkerDrain.h"
#include "platform/Clock.h"
#include "platform/KeychainWorker.h"
#include "platform/NetworkHttpClient.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/UserDefaults.h"
#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/PurchaseRefreshOrigin.h"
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
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vk;

int fail(const char* what) {
    std::fprintf(stderr, "seeding failed: %s\n", what);
    return 1;
}

// Whether the record under `key` holds the sales of `accounts` accounts within `limit`, the
// event loop turning meanwhile so that the save's completion is delivered.
bool waitForRecord(const EncryptedReportingArchive& archive, const QString& key,
                   std::size_t accounts, std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        const auto record = archive.load<CachedStripeReport>(key);
        if (record && *record && (*record)->salesByAccount.size() == accounts) {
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

    int accountCount = 1;
    int salesPerAccount = 1;
    std::int64_t oneSale = 123456;
    if (argc == 3 && std::string(argv[1]) == "--sale") {
        oneSale = std::atoll(argv[2]);
    } else if (argc == 3) {
        accountCount = std::atoi(argv[1]);
        salesPerAccount = std::atoi(argv[2]);
    }
    if (argc == 2 || argc > 3 || accountCount < 1 || accountCount > 9 || salesPerAccount < 1 ||
        oneSale < 1) {
        std::fprintf(
            stderr,
            "usage: %s [ACCOUNTS (1-9) SALES (1 or more) | --sale MINOR_UNITS (1 or more)]\n",
            argv[0]);
        return 2;
    }

    // Live keys: every build's mode policy counts a live account in the totals. The keys are
    // made up; they only ever reach the loopback server below.
    std::vector<QString> keys;
    test::FakeStripe stripe;
    // The sales lie within the last hour, inside the default tray period (this month) unless the
    // month began within the hour. One sale of $1,234.56 (or the amount asked for) when there is
    // one, else amounts that vary.
    const qint64 lastHour = QDateTime::currentSecsSinceEpoch() - 3600;
    for (int account = 0; account < accountCount; ++account) {
        // Put together rather than through arg(): in "Seed%1000000000" arg() would read "%10" as
        // its placeholder and drop a zero.
        keys.push_back(QStringLiteral("rk_live_startupBenchSeed") + QString::number(account) +
                       QStringLiteral("000000000"));
        const std::string tag = "bench" + std::to_string(account);
        nlohmann::json sales = nlohmann::json::array();
        for (int n = 0; n < salesPerAccount; ++n) {
            const std::int64_t amount = salesPerAccount == 1 ? oneSale : 500 + (n * 37) % 9500;
            const std::string id = tag + "_" + std::to_string(n);
            sales.push_back(
                {{"id", "txn_" + id},
                 {"object", "balance_transaction"},
                 {"amount", amount},
                 {"net", amount - 30},
                 {"currency", "usd"},
                 {"type", "charge"},
                 {"reporting_category", "charge"},
                 {"created", lastHour + n * 3600 / salesPerAccount},
                 {"source", {{"id", "ch_" + id}, {"object", "charge"}, {"invoice", nullptr}}}});
        }
        stripe.add(keys.back().toStdString(), {.name = "Startup Bench " + std::to_string(account),
                                               .livemode = true,
                                               .saleAmount = oneSale,
                                               .tag = tag,
                                               .periodSales = std::move(sales)});
    }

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
    for (const QString& key : keys) {
        if (!test::runVoidTask(model.connectAccount(key, std::nullopt), timeout)) {
            return fail("connecting an account did not finish");
        }
    }
    if (!model.isConnected() || !model.selectedAccountID() ||
        model.connectedAccounts().size() != keys.size()) {
        const QString message = model.message().value_or(QStringLiteral("no message"));
        std::fprintf(stderr, "model: %s\n", message.toUtf8().constData());
        return fail("the accounts were not connected");
    }
    if (keys.size() > 1) {
        // Every account's sales in one report: the saved report of the selected account holds
        // them all.
        model.selectAllAccounts();
        if (!test::runVoidTask(model.refresh(PurchaseRefreshOrigin::manual), timeout)) {
            return fail("the refresh of all accounts did not finish");
        }
    }

    // What the next start restores: the record of the selected account and tray period. The
    // model saves it in the background once the refresh is over, so it is waited for here: the
    // application must find it at its next start, and this process must not end before it lands.
    const QString recordKey = model.archiveKey(*model.selectedAccountID());
    if (!waitForRecord(archive, recordKey, keys.size(), timeout)) {
        return fail("no cached report in the archive");
    }
    // The tray's figures are stored right after the report, in the same piece of work.
    test::drainWorker(*KeychainWorker::shared());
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
