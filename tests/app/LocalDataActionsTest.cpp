/*
 * Runs forgetting and exporting of local data against both provider models, on an in-memory
 * keychain and files in a temporary folder. seedEverything() fills the stores, the factory methods
 * build models on those same stores, and forgetThisComputer() then clears models and stores
 * together. The tests look into the keychain, preferences, suite, archive folder and diagnostics
 * directly as well as asking the models, so something left in only one place still shows. Order
 * matters: seed first, then build the models, then load the Stripe connection status.
 */
#include "app/LocalDataActions.h"

#include "app/LocalDataTestStores.h"
#include "common/TaskRunner.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/InMemoryKeychain.h"
#include "storage/CachedRevenueCatReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

// Every request fails as without a network: nothing here may depend on Stripe answering.
class OfflineHttp final : public HttpClient {
public:
    // Counts failed requests of both models, which share this client. Tests compare it before and
    // after a step.
    int requests = 0;
    QCoro::Task<HttpResult> send(HttpRequest) override {
        ++requests;
        co_return std::unexpected(HttpError{HttpErrorKind::transport, 0});
    }
};

// Both models running on one keychain, one preferences file, one archive and one App Group
// suite, as the application has them.
class LocalDataActionsTest : public ::testing::Test,
                             protected LocalDataTestStores<InMemoryKeychain> {
protected:
    // The time is given in UTC, so the seeded dates do not depend on the time zone of the machine.
    LocalDataActionsTest()
        : LocalDataTestStores(QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc())) {}

    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // folder.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        openStores();
    }

    // Built anew for each run. The widget store's callback does nothing; the tests look at the
    // suite itself.
    LocalDataManager manager() {
        return localDataManager(VembaKroltWidgetSnapshotStore(suite, [] {}));
    }

    // Reads the fixture's members at the time of the call, so a test that replaces defaults must
    // do so before it builds a model. The model gets plain pointers to the clock and diagnostics
    // and must go before the fixture does.
    std::unique_ptr<RevenueCatReportingModel> makeRevenueCat() {
        RevenueCatReportingModel::Collaborators c(RevenueCatReportingClient(http), tokens());
        c.preferences = defaults;
        c.standardDefaults = defaults;
        c.reportingArchive = archive();
        // The clock belongs to the fixture, so this shared_ptr has a deleter that does nothing;
        // the default one would delete a member.
        c.clock = std::shared_ptr<const Clock>(&clock, [](const Clock*) {});
        c.diagnostics = diagnostics.get();
        return std::make_unique<RevenueCatReportingModel>(std::move(c));
    }

    std::unique_ptr<StripeSandboxDashboardModel> makeStripe() {
        const auto accounts = stripeAccounts();
        // Designated initialisers must follow the order in which Collaborators declares its
        // members, so a new one has to be put in at its place.
        return std::make_unique<StripeSandboxDashboardModel>(
            StripeSandboxDashboardModel::Collaborators{
                .store = KeychainStripeTestKeyStore(
                    keychain, QString(KeychainStripeAccountsStore::applicationService),
                    QString(KeychainStripeAccountsStore::legacyKeyAccount)),
                .balanceHistoryStore = KeychainStripeBalanceHistoryStore::legacyStore(keychain),
                .accountsStore = accounts,
                .preferences = defaults,
                .standardDefaults = defaults,
                .modePolicy = ProviderModePolicy(true),
                .keychain = keychain,
                .keychainWorker = worker,
                .session = http,
                .clientOptions = {},
                .reportingArchive = archive(),
                .clock = std::shared_ptr<const Clock>(&clock, [](const Clock*) {}),
                .diagnostics = diagnostics.get(),
                .purchaseNotifier = nullptr,
            });
    }

    // Two Stripe accounts with keys, a RevenueCat grant and a cached RevenueCat report, a
    // recorded failure, a widget snapshot and a preference: what a user of some weeks has.
    void seedEverything() {
        // Writes through the stores' own save calls, so what the models later read has the real
        // form. A failed ASSERT leaves only this method, and the calling test goes on.
        const auto accounts = stripeAccounts();
        ASSERT_TRUE(accounts.saveAccounts({
            StripeConnectedAccount{QStringLiteral("acct_1A"), QStringLiteral("Atelier"), true, true,
                                   true, std::nullopt},
            StripeConnectedAccount{QStringLiteral("acct_2B"), QStringLiteral("Bakery"), false, true,
                                   true, std::nullopt},
        }));
        // Each account has its own key store, reached by its id. The test with the undecodable
        // list relies on these items to get both accounts back.
        ASSERT_TRUE(
            accounts.keyStore(QStringLiteral("acct_1A")).save(QStringLiteral("rk_live_AAAAAAAA1")));
        ASSERT_TRUE(
            accounts.keyStore(QStringLiteral("acct_2B")).save(QStringLiteral("rk_test_BBBBBBBB2")));
        // The grant expires an hour after the clock's present time, so it is not already out of
        // date when it is saved.
        ASSERT_TRUE(tokens().save(RevenueCatOAuthTokens{
            QStringLiteral("access"), QStringLiteral("refresh"), clock.now().addSecs(3600),
            QStringLiteral("project_configuration:projects:read")}));
        // The same id as in the cached report below, so the stored choice and the report agree.
        defaults->setString(QStringLiteral("revenueCat.selectedProjectID"),
                            QStringLiteral("proj_1"));
        {
            // The report the RevenueCat model restores at start.
            auto probe = makeRevenueCat();
            CachedRevenueCatReport::Source source;
            source.projects = {
                RevenueCatProject{QStringLiteral("proj_1"), QStringLiteral("Journal")}};
            // Period and currency are asked of a model and not written out, so the report is saved
            // under the key that a model built later with the same settings looks for. The probe
            // is gone at the end of this block, before a test builds its own.
            source.period = probe->reportingPeriod();
            source.currency = probe->reportingCurrency();
            source.selectedProjectID = QStringLiteral("proj_1");
            source.updatedAt = clock.now();
            ASSERT_TRUE(archive().save(
                CachedRevenueCatReport::build(source),
                probe->archiveKey(probe->reportingPeriod(), probe->reportingCurrency())));
        }
        // Gives the diagnostics something to lose; without an entry the later check for an empty
        // list would prove nothing.
        diagnostics->recordStripe(StripeSandboxError::network, ProviderFailureArea::sales);
        suite->setData(QStringLiteral("widget.snapshot.v1"), QByteArray("{}"));
        // Belongs to neither provider, so it shows whether preferences as a whole were kept or
        // erased.
        defaults->setString(QStringLiteral("appearance.appIconTheme"), QStringLiteral("gold"));
    }

    std::shared_ptr<OfflineHttp> http = std::make_shared<OfflineHttp>();
};

TEST_F(LocalDataActionsTest, ForgettingWithTheModelsLoadedLeavesNothingBehind) {
    seedEverything();
    auto revenueCat = makeRevenueCat();
    auto stripe = makeStripe();
    ASSERT_TRUE(runVoidTask(stripe->loadConnectionStatus()));
    // These checks make sure there is something to forget. Without them the empty results further
    // down could come from a failed seed or load.
    ASSERT_EQ(stripe->connectedAccounts().size(), 2U);
    ASSERT_TRUE(stripe->isConnected());
    // No load was run for this model: the project comes from the seeded report, restored when the
    // model was built.
    ASSERT_EQ(revenueCat->projects().size(), 1U);
    ASSERT_GT(keychain->itemCount(), 0);

    const auto forgotten =
        runTask(local_data::forgetThisComputer(stripe.get(), revenueCat.get(), manager()));
    // Two layers: the outer value says that the task finished, the inner one whether forgetting
    // succeeded or with which error.
    ASSERT_TRUE(forgotten.has_value());
    ASSERT_TRUE(forgotten->has_value()) << forgotten->error().description.toStdString();

    // Counts items of every service, and no account session was seeded here, so 0 is the right
    // number.
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_TRUE(defaults->keys().isEmpty())
        << defaults->keys().join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(suite->contains(QStringLiteral("widget.snapshot.v1")));
    EXPECT_FALSE(QFileInfo::exists(archiveRoot()));
    EXPECT_TRUE(diagnostics->entries().isEmpty());
    // The same live models must be empty too; cleared stores alone would leave the old accounts
    // and projects on view.
    EXPECT_TRUE(stripe->connectedAccounts().empty());
    EXPECT_FALSE(stripe->isConnected());
    EXPECT_FALSE(stripe->lastUpdated().has_value());
    EXPECT_TRUE(revenueCat->projects().empty());
    EXPECT_FALSE(revenueCat->isConnected());
    EXPECT_FALSE(revenueCat->lastUpdated().has_value());
}

TEST_F(LocalDataActionsTest, AFailedStepIsReportedAndRunningAgainFinishes) {
    seedEverything();
    auto revenueCat = makeRevenueCat();
    auto stripe = makeStripe();
    ASSERT_TRUE(runVoidTask(stripe->loadConnectionStatus()));
    // The keyring refuses to delete the RevenueCat grant once.
    keychain->failNext(InMemoryKeychain::Operation::remove, keychain_status::interactionNotAllowed);
    // The task itself finishes, so the outer value is there; the refused removal shows only in the
    // inner one.
    const auto first =
        runTask(local_data::forgetThisComputer(stripe.get(), revenueCat.get(), manager()));
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->has_value());
    // The preferences outlast the failed run, so the user's other choices are not lost while part
    // of the data is still there.
    EXPECT_TRUE(defaults->contains(QStringLiteral("appearance.appIconTheme")));

    // The refusal was set for one removal only. The second run uses the same models and has to
    // cope with whatever the first one already removed.
    const auto second =
        runTask(local_data::forgetThisComputer(stripe.get(), revenueCat.get(), manager()));
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->has_value());
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_TRUE(defaults->keys().isEmpty());
}

// An account list whose content does not decode is damage like a value of another type: it alone
// goes (the file is copied aside whole), the accounts come back from the keyring, every other
// choice stays, and the log says so once. Forgetting then erases every item of our keyring
// services whatever its name, and everything else.
TEST_F(LocalDataActionsTest, AnUndecodableAccountListIsRebuiltAndForgettingErasesEverything) {
    seedEverything();
    // A second unrelated choice, which must survive the repair of the account list and go only
    // with the forgetting.
    defaults->setBool(QStringLiteral("onboarding.completed"), true);
    // What the file then holds: "x:bm90IGpzb24=", "not json".
    defaults->setData(QStringLiteral("stripe.connectedAccounts"), QByteArray("not json"));
    // The store opened below reads the file, so the damaged value has to be on disk by then.
    ASSERT_TRUE(defaults->flush());
    const QString stripeService(KeychainStripeAccountsStore::applicationService);
    const QString appService(KeychainRevenueCatTokenStore::applicationService);
    // The name stops at the dot with no id after it. It must not add a third account to the
    // rebuilt list, yet it has to go when everything is forgotten.
    keychain->seed(stripeService, QStringLiteral("stripe.restricted-key."),
                   QByteArray("rk_live_NOIDNOID3"));
    keychain->seed(stripeService, QStringLiteral("stripe.somethingElse"), QByteArray("x"));
    keychain->seed(appService, QStringLiteral("revenuecat.somethingElse"), QByteArray("y"));
    // Shares its service with the RevenueCat grant but must stay, so forgetting cannot simply
    // empty that service.
    keychain->seed(appService, QStringLiteral("backend.session"), QByteArray("session"));

    // The standard store as the application opens it, its log captured; the first one stays
    // alive for the diagnostics store that reads it.
    const std::shared_ptr<UserDefaults> opened = defaults;
    std::vector<QString> logged;
    // A new object on the same path reads the file afresh, as at a program start, and so meets the
    // damaged value.
    defaults = std::make_shared<UserDefaults>(
        opened->filePath(),
        SystemLog(QStringLiteral("preferences"),
                  [&logged](SystemLogLevel, const QString&, const QString& message) {
                      logged.push_back(message);
                  }));

    // Built after the swap, since the factories hand over whatever defaults points to at that
    // moment.
    auto revenueCat = makeRevenueCat();
    auto stripe = makeStripe();
    ASSERT_TRUE(runVoidTask(stripe->loadConnectionStatus()));
    EXPECT_TRUE(stripe->hasLoadedConnectionStatus()) << "no endless loading";
    ASSERT_EQ(stripe->connectedAccounts().size(), 2U);
    // The saved list can no longer be read, so ids and order here are those of the rebuilt one.
    EXPECT_EQ(stripe->connectedAccounts()[0].id, QStringLiteral("acct_1A"));
    EXPECT_EQ(stripe->connectedAccounts()[1].id, QStringLiteral("acct_2B"));
    EXPECT_TRUE(stripe->isConnected());
    // Taken after the status was loaded, so requests made by the load do not count as the
    // refresh's.
    const int requests = http->requests;
    ASSERT_TRUE(runVoidTask(stripe->refresh(PurchaseRefreshOrigin::manual)));
    EXPECT_GT(http->requests, requests) << "Refresh asks Stripe";

    // One line in all, although two models share the store and a refresh has run: the repair is
    // not reported again at each read.
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_TRUE(logged[0].contains(QStringLiteral("stripe.connectedAccounts")) &&
                logged[0].contains(QStringLiteral("undecodable")))
        << logged[0].toStdString();
    // "bm90" is how the stored value begins after its "x:" prefix. The log may name the damaged
    // key but must not repeat its content.
    EXPECT_FALSE(logged[0].contains(QStringLiteral("bm90"))) << logged[0].toStdString();
    const QStringList aside =
        QDir(dir.path()).entryList({QStringLiteral("VembaKrolt.conf.damaged-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile copy(dir.filePath(aside[0]));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The raw damaged text is still in the copy, so the repair itself loses nothing.
    EXPECT_TRUE(copy.readAll().contains("x:bm90IGpzb24="));
    EXPECT_EQ(defaults->boolean(QStringLiteral("onboarding.completed")), true);
    EXPECT_EQ(defaults->string(QStringLiteral("appearance.appIconTheme")), QStringLiteral("gold"));

    const auto forgotten =
        runTask(local_data::forgetThisComputer(stripe.get(), revenueCat.get(), manager()));
    ASSERT_TRUE(forgotten.has_value());
    ASSERT_TRUE(forgotten->has_value()) << forgotten->error().description.toStdString();
    // Compares the whole list of names, so the two oddly named Stripe items must be gone along
    // with the known keys.
    EXPECT_EQ(keychain->accounts(stripeService), QStringList());
    // The account session stays for the sign-out that follows.
    EXPECT_EQ(keychain->accounts(appService), QStringList{QStringLiteral("backend.session")});
    EXPECT_TRUE(defaults->keys().isEmpty())
        << defaults->keys().join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(archiveRoot()));
    EXPECT_TRUE(diagnostics->entries().isEmpty());
    EXPECT_FALSE(suite->contains(QStringLiteral("widget.snapshot.v1")));
    // The copy held the account list as it was: it goes with the rest.
    EXPECT_TRUE(
        QDir(dir.path()).entryList({QStringLiteral("VembaKrolt.conf.damaged-*")}).isEmpty());
}

TEST_F(LocalDataActionsTest, ExportOfAnEmptyArchiveIsTheEmptyDocumentPrivateToTheUser) {
    const QString path = dir.filePath(QStringLiteral("VembaKrolt-Local-Data.json"));
    // Nothing was seeded, so the archive holds no report; the export must still succeed and write
    // a complete document.
    const auto exported = runTask(local_data::exportTo(archive(), worker, path));
    ASSERT_TRUE(exported.has_value());
    ASSERT_TRUE(exported->has_value());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared byte for byte, which fixes the key order, the two-space indent and the final line
    // break.
    EXPECT_EQ(file.readAll(), QByteArray("{\n  \"reports\": {},\n  \"schema_version\": 1\n}\n"));
    // The mask keeps the four read and write bits of group and others, and all must be clear: mode
    // 0600 leaves nothing, while 0640 would leave ReadGroup. The check below makes sure that the
    // owner can still read the file.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                               QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOwner);

    // A folder no one can write to (a plain file where it should be).
    QFile obstacle(dir.filePath(QStringLiteral("blocked")));
    // Opening for writing creates the file. A path that runs through a plain file fails for every
    // user, whereas a folder's permissions would not stop an administrator.
    ASSERT_TRUE(obstacle.open(QIODevice::WriteOnly));
    obstacle.close();
    const auto refused = runTask(
        local_data::exportTo(archive(), worker, dir.filePath(QStringLiteral("blocked/out.json"))));
    ASSERT_TRUE(refused.has_value());
    // The failure has to come back as an error in the inner result, from a task that still
    // finishes.
    EXPECT_FALSE(refused->has_value());
}

}  // namespace
}  // namespace vk::test
