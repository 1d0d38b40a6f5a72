// Loading the connection status (the accounts the mode policy keeps, the selection, the balance
// history carried over from the one-account design) and the early exits of a refresh.
#include "models/stripe/StripeModelFixture.h"

#include "stripe/StripeErrorText.h"

#include <future>

namespace vk::test {
namespace {

const QString idT = QStringLiteral("11111111-0000-0000-0000-00000000000T");
const QString idU = QStringLiteral("22222222-0000-0000-0000-00000000000U");
const QString idL = QStringLiteral("33333333-0000-0000-0000-00000000000L");

StripeConnectedAccount entry(const QString& id, bool livemode) {
    return StripeConnectedAccount{id, id, livemode, true, true, std::nullopt};
}

using StripeModelConnectionTest = StripeModelTest;

// A model on the isolated keyring service of a UI-test launch keeps each account's balance history
// under that service: the user's own item for the same account is neither read nor written.
TEST_F(StripeModelConnectionTest, AnIsolatedServiceKeepsItsBalanceHistoriesToItself) {
    const QString isolated = QStringLiteral("com.vembakrolt.uitest");
    const KeychainStripeTestKeyStore legacyKey(keychain, isolated, QStringLiteral("stripe.legacy"));
    const KeychainStripeBalanceHistoryStore legacyHistory(
        keychain, isolated, QString(KeychainStripeBalanceHistoryStore::legacyAccount));
    const KeychainStripeAccountsStore accounts(
        keychain, isolated, legacyKey, preference::stripeConnectedAccountsUITest.key(), standard);
    const auto usersOwn = KeychainStripeBalanceHistoryStore::forAccount(keychain, idT);
    keychain->seed(usersOwn.service(), usersOwn.account(), "the user's own item");
    const StripeBalanceSnapshot reading{clock->now().addDays(-1),
                                        false,
                                        {{QStringLiteral("USD"), 500}},
                                        {{QStringLiteral("USD"), 0}}};
    ASSERT_TRUE(legacyHistory.record(reading, clock->timeZone()).has_value());
    ASSERT_TRUE(accounts.saveAccounts({entry(idT, false)}).has_value());

    StripeSandboxDashboardModel::Collaborators c = collaborators(true, false);
    c.store = legacyKey;
    c.balanceHistoryStore = legacyHistory;
    c.accountsStore = accounts;
    StripeSandboxDashboardModel model(std::move(c));
    load(model);

    EXPECT_TRUE(model.isConnected());
    EXPECT_FALSE(model.message().has_value());
    const KeychainStripeBalanceHistoryStore own(
        keychain, isolated, QString(KeychainStripeBalanceHistoryStore::accountPrefix) + idT);
    EXPECT_EQ(own.load().value(), std::vector<StripeBalanceSnapshot>{reading});
    EXPECT_EQ(keychain->storedValue(usersOwn.service(), usersOwn.account()),
              QByteArray("the user's own item"));
}

TEST_F(StripeModelConnectionTest, TheSoleUsableAccountReceivesTheOldHistoryAndTheSelection) {
    struct Case {
        const char* name;
        bool showsTestData;
        std::vector<StripeConnectedAccount> registry;
        std::optional<QString> storedSelection;
        bool ownReading;      // the first usable account already has a reading of its own
        bool damagedHistory;  // its history item cannot be read
        std::vector<QString> usable;
        QString selected;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"a sole account", true, {entry(idT, false)}, std::nullopt, false, false, {idT}, idT, true},
        {"a sole account with a reading",
         true,
         {entry(idT, false)},
         idT,
         true,
         false,
         {idT},
         idT,
         false},
        {"two accounts",
         true,
         {entry(idT, false), entry(idU, false)},
         idU,
         false,
         false,
         {idT, idU},
         idU,
         false},
        {"a release build drops the selected test account",
         false,
         {entry(idT, false), entry(idL, true)},
         idT,
         false,
         false,
         {idL},
         idL,
         true},
        {"an unreadable history",
         true,
         {entry(idT, false)},
         std::nullopt,
         false,
         true,
         {idT},
         QString(),
         false},
    };

    const QDateTime now = clock->now();
    const auto reading = [](const QDateTime& at, std::int64_t amount) {
        return StripeBalanceSnapshot{
            at, false, {{QStringLiteral("USD"), amount}}, {{QStringLiteral("USD"), 0}}};
    };
    const std::vector<StripeBalanceSnapshot> legacy = {reading(now.addDays(-2), 100),
                                                       reading(now.addDays(-1), 200)};
    const StripeBalanceSnapshot own = reading(now.addSecs(-3 * 3600), 999);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychain->clear();
        standard->removeAll();
        preferences->removeAll();
        const auto legacyStore = KeychainStripeBalanceHistoryStore::legacyStore(keychain);
        for (const StripeBalanceSnapshot& snapshot : legacy) {
            ASSERT_TRUE(legacyStore.record(snapshot, clock->timeZone()).has_value());
        }
        ASSERT_TRUE(accountsStore().saveAccounts(c.registry).has_value());
        const QString first = c.usable.front();
        const auto firstHistory = KeychainStripeBalanceHistoryStore::forAccount(keychain, first);
        if (c.ownReading) {
            ASSERT_TRUE(firstHistory.record(own, clock->timeZone()).has_value());
        }
        if (c.damagedHistory) {
            keychain->seed(firstHistory.service(), firstHistory.account(), "not a history");
        }
        if (c.storedSelection) {
            preferences->setString(QStringLiteral("stripe.selectedAccountID"), *c.storedSelection);
        }

        auto model = makeModel(c.showsTestData, false);
        ASSERT_TRUE(runVoidTask(model->loadConnectionStatus()));

        std::vector<QString> usable;
        for (const StripeConnectedAccount& account : model->connectedAccounts()) {
            usable.push_back(account.id);
        }
        EXPECT_EQ(usable, c.usable);
        // Entries the policy leaves out stay in the registry.
        EXPECT_EQ(accountsStore().loadAccounts().value(), c.registry);
        EXPECT_EQ(legacyStore.load().value(), legacy);
        EXPECT_EQ(model->hasLoadedConnectionStatus(), !c.damagedHistory);
        EXPECT_EQ(model->isConnected(), !c.damagedHistory);
        if (c.damagedHistory) {
            EXPECT_EQ(model->message(), stripeStatusUnavailableText());
            continue;
        }
        EXPECT_FALSE(model->message().has_value());
        EXPECT_EQ(model->selectedAccountID(), c.selected);
        EXPECT_EQ(preferences->string(QStringLiteral("stripe.selectedAccountID")), c.selected);

        const std::vector<StripeBalanceSnapshot> expected =
            c.copied ? legacy
                     : (c.ownReading ? std::vector<StripeBalanceSnapshot>{own}
                                     : std::vector<StripeBalanceSnapshot>{});
        EXPECT_EQ(firstHistory.load().value(), expected);
        for (const StripeConnectedAccount& account : c.registry) {
            if (account.id != first) {
                EXPECT_TRUE(KeychainStripeBalanceHistoryStore::forAccount(keychain, account.id)
                                .load()
                                ->empty());
            }
        }
    }
}

// The application starts the load before the tray's label asks for it: a call made while a load
// is under way ends with that load and reads nothing itself, and once the load is over a call
// reads nothing either.
TEST_F(StripeModelConnectionTest, ACallDuringALoadEndsWithItAndReadsNothingAgain) {
    ASSERT_TRUE(accountsStore().saveAccounts({entry(idT, false)}).has_value());
    auto alone = makeModel(true, false);
    keychain->resetCallCounts();
    ASSERT_TRUE(runVoidTask(alone->loadConnectionStatus()));
    const int readsOfOneLoad = keychain->callCount(InMemoryKeychain::Operation::copy);
    ASSERT_GT(readsOfOneLoad, 0);

    auto model = makeModel(true, false);
    keychain->resetCallCounts();
    // The worker is held until both calls are made: on a busy machine its reads could otherwise
    // all be over before the first call returns, and the second would find the load finished.
    std::promise<void> release;
    const QFuture<bool> held = keychainWorker->start([gate = release.get_future().share()] {
        gate.wait();
        return true;
    });
    QCoro::Task<> first = model->loadConnectionStatus();
    QCoro::Task<> joined = model->loadConnectionStatus();
    ASSERT_FALSE(model->hasLoadedConnectionStatus());
    release.set_value();
    ASSERT_TRUE(runVoidTask(std::move(joined)));
    EXPECT_TRUE(model->hasLoadedConnectionStatus());
    EXPECT_TRUE(model->isConnected());
    EXPECT_EQ(model->selectedAccountID(), idT);
    ASSERT_TRUE(runVoidTask(std::move(first)));
    ASSERT_TRUE(runVoidTask(model->loadConnectionStatus()));
    EXPECT_EQ(keychain->callCount(InMemoryKeychain::Operation::copy), readsOfOneLoad);
}

// A refresh that cannot reach Stripe (no account, no key, a key that cannot be read) says why and
// leaves everything else as it was: the figures shown, their time and the saved report. None of
// these is a Stripe failure, so nothing is recorded.
TEST_F(StripeModelConnectionTest, ARefreshWithoutAUsableKeyEndsEarlyAndKeepsWhatIsShown) {
    const QString idA = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
    connect(idA, keyA, {.tag = "a"});
    auto model = makeModel();
    load(*model);
    refresh(*model);
    ASSERT_TRUE(model->lastUpdated().has_value());
    const QDateTime stamped = *model->lastUpdated();
    const auto transactions = model->transactions();
    const std::optional<CachedStripeReport> saved = cached(idA, month);
    ASSERT_TRUE(saved.has_value());
    const auto keyStore = accountsStore().keyStore(idA);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString message;
        bool connected;
    };
    const std::vector<Case> cases = {
        {"no key stored", [&] { ASSERT_TRUE(keyStore.deleteItem().has_value()); },
         stripeErrorMessage(StripeSandboxError::missingKey), true},
        {"a stored text that is no restricted key",
         [&] { keychain->seed(keyStore.service(), keyStore.account(), "sk_test_secret"); },
         stripeStatusUnavailableText(), true},
        {"a key item that is not text",
         [&] { keychain->seed(keyStore.service(), keyStore.account(), QByteArray("\xff\xfe", 2)); },
         stripeStatusUnavailableText(), true},
        {"a keychain that refuses the read",
         [&] {
             keychain->setForcedStatus(InMemoryKeychain::Operation::copy,
                                       keychain_status::interactionNotAllowed);
         },
         stripeStatusUnavailableText(), true},
        {"no account selected", [&] { model->setSelectedAccountID(QStringLiteral("gone")); },
         stripeErrorMessage(StripeSandboxError::missingKey), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::size_t requests = stripe.server.requestCount();
        refresh(*model);
        keychain->setForcedStatus(InMemoryKeychain::Operation::copy, std::nullopt);
        EXPECT_EQ(model->message(), c.message);
        EXPECT_EQ(model->isConnected(), c.connected);
        EXPECT_FALSE(model->isLoading());
        EXPECT_EQ(stripe.server.requestCount(), requests);
        EXPECT_TRUE(diagnostics.entries().isEmpty());
        EXPECT_TRUE(cached(idA, month) == saved);
        if (model->selectedAccountID() == idA) {
            EXPECT_EQ(model->lastUpdated(), stamped);
            EXPECT_EQ(model->transactions(), transactions);
        }
    }
}

}  // namespace
}  // namespace vk::test
