// Connecting and removing accounts, and paging through older payments.
#include "models/stripe/StripeModelFixture.h"

#include "reporting/PurchaseSoundNotifier.h"
#include "stripe/StripeErrorText.h"

#include <QFile>

namespace vk::test {
namespace {

constexpr auto today = StripeReportingPeriod::today;

bool salesTagged(const std::vector<StripeBalanceTransaction>& list, const QString& tag) {
    return !list.empty() &&
           std::all_of(list.begin(), list.end(), [&tag](const StripeBalanceTransaction& t) {
               return t.id.startsWith(QStringLiteral("txn_") + tag);
           });
}

using StripeModelAccountsTest = StripeModelTest;

void connectKey(StripeSandboxDashboardModel& model, const std::string& key,
                std::optional<QString> replacing = std::nullopt) {
    ASSERT_TRUE(runVoidTask(model.connectAccount(QString::fromStdString(key), replacing)));
    EXPECT_FALSE(model.isConnectingAccount());
}

TEST_F(StripeModelAccountsTest, AKeyAnotherAccountHoldsSelectsThatAccountAndAddsNothing) {
    connect(idA, keyA, {.name = "Acme", .tag = "a"});
    connect(idB, keyB, {.name = "Beta", .tag = "b"});
    auto model = makeModel();
    load(*model);
    ASSERT_EQ(model->selectedAccountID(), idA);

    connectKey(*model, keyB);
    EXPECT_EQ(model->message(), QStringLiteral("Beta is already connected."));
    EXPECT_EQ(model->selectedAccountID(), idB);
    EXPECT_EQ(model->connectedAccounts().size(), 2u);
    EXPECT_EQ(accountsStore().loadAccounts()->size(), 2u);

    // Re-entering an account's own key through re-keying is no duplicate, and keeps its data.
    model->setSelectedAccountID(idA);
    refresh(*model);
    ASSERT_TRUE(cached(idA, StripeReportingPeriod::thisMonth).has_value());
    connectKey(*model, keyA, idA);
    EXPECT_EQ(model->connectedAccounts().size(), 2u);
    EXPECT_EQ(model->selectedAccountID(), idA);
    EXPECT_TRUE(cached(idA, StripeReportingPeriod::thisMonth).has_value());
}

TEST_F(StripeModelAccountsTest, AReleaseBuildTakesATestKeyOnlyBehindThePrefix) {
    stripe.add(keyA, {.name = "Sandbox Co", .livemode = false, .tag = "a"});
    auto model = makeModel(/*showsTestData=*/false);
    load(*model);

    connectKey(*model, keyA);
    EXPECT_EQ(model->message(), QStringLiteral("In this release, test keys must start with "
                                               "kestrum: followed by the restricted key."));
    EXPECT_TRUE(model->connectedAccounts().empty());
    EXPECT_EQ(stripe.server.requestCount(), 0u);

    connectKey(*model, "kestrum:" + keyA);
    ASSERT_EQ(model->connectedAccounts().size(), 1u);
    const StripeConnectedAccount& account = model->connectedAccounts().front();
    EXPECT_EQ(account.name, QStringLiteral("Sandbox Co"));
    EXPECT_FALSE(account.livemode);
    EXPECT_TRUE(account.isVisible);
    EXPECT_FALSE(account.includedInTotal);
    EXPECT_EQ(account.releaseTestKeyEnabled, true);
    EXPECT_EQ(model->selectedAccountID(), account.id);
    EXPECT_TRUE(model->isConnected());
    // The stored key is the key itself, never with the prefix.
    EXPECT_EQ(accountsStore().keyStore(account.id).load().value(), QString::fromStdString(keyA));
    EXPECT_EQ(accountsStore().loadAccounts().value(), model->connectedAccounts());
    // The connect flow ends with a refresh of the new account.
    EXPECT_TRUE(model->lastUpdated().has_value());
    EXPECT_FALSE(model->message().has_value());

    // A live key behind the prefix is refused outright.
    connectKey(*model, "kestrum:rk_live_modelAccountLive00000000000");
    EXPECT_EQ(model->message(), QStringLiteral("In this release, test keys must start with "
                                               "kestrum: followed by the restricted key."));

    // A key that is no restricted key at all (a secret key, with or without the prefix) is told
    // to use a restricted key, not to add a prefix.
    for (const std::string key :
         {"sk_live_modelAccountSecret0000000000", "kestrum:sk_test_modelAccountSecret0000000000"}) {
        connectKey(*model, key);
        EXPECT_EQ(model->message(), stripeErrorMessage(StripeSandboxError::invalidKey)) << key;
    }
    EXPECT_EQ(model->connectedAccounts().size(), 1u);
}

// A connect that Stripe answers busy or down connects nothing, so there is nothing to refresh
// later: the text asks to connect again. A refusal still blames the key.
TEST_F(StripeModelAccountsTest, AConnectStripeCannotAnswerAsksToTryAgain) {
    struct Case {
        int status;
        const char* text;
    };
    for (const Case& c :
         {Case{429, "Stripe is busy right now. Try connecting again in a moment."},
          Case{503, "Stripe is unavailable right now. Try connecting again later."},
          Case{500, "Stripe is unavailable right now. Try connecting again later."},
          Case{401,
               "Stripe rejected this key. It may have been revoked or expired; create a new "
               "restricted key and connect again."}}) {
        stripe.add(keyA, {.name = "Acme", .tag = "a", .forcedStatus = c.status});
        auto model = makeModel();
        load(*model);
        connectKey(*model, keyA);
        EXPECT_EQ(model->message(), QString::fromUtf8(c.text)) << c.status;
        EXPECT_TRUE(model->connectedAccounts().empty()) << c.status;
        EXPECT_FALSE(model->isConnected()) << c.status;
        EXPECT_TRUE(
            accountsStore().loadAccounts().value_or(std::vector<StripeConnectedAccount>{}).empty())
            << c.status;
    }
}

TEST_F(StripeModelAccountsTest, RemovingTheOnlyAccountLeavesNothingSelectedOrStored) {
    connect(idA, keyA, {.tag = "a"});
    auto model = makeModel();
    load(*model);
    refresh(*model);
    ASSERT_TRUE(cached(idA, StripeReportingPeriod::thisMonth).has_value());
    ASSERT_TRUE(QFile::exists(archive().archivePath(QStringLiteral("stripe.trayFigures.") + idA +
                                                    QStringLiteral(".") +
                                                    rawValue(StripeReportingPeriod::thisMonth))));
    model->setShowingAllAccounts(true);

    ASSERT_TRUE(runVoidTask(model->removeAccount(idA)));
    EXPECT_TRUE(model->connectedAccounts().empty());
    EXPECT_FALSE(model->selectedAccountID().has_value());
    EXPECT_FALSE(model->isConnected());
    EXPECT_FALSE(model->isShowingAllAccounts());
    EXPECT_EQ(model->message(), stripeDisconnectedText());
    EXPECT_FALSE(model->balance().has_value());
    EXPECT_TRUE(model->paymentIntents().empty());
    EXPECT_FALSE(model->reportingTransactionsByAccount().contains(idA));
    EXPECT_FALSE(model->subscriptionsByAccountID().contains(idA));
    EXPECT_FALSE(preferences->contains(QStringLiteral("stripe.selectedAccountID")));
    EXPECT_FALSE(accountsStore().keyStore(idA).load().value().has_value());
    EXPECT_TRUE(accountsStore().loadAccounts().value().empty());
    EXPECT_TRUE(KeychainStripeBalanceHistoryStore::forAccount(keychain, idA).load()->empty());
    for (const StripeReportingPeriod period : allStripeReportingPeriods) {
        EXPECT_FALSE(cached(idA, period).has_value());
        EXPECT_FALSE(QFile::exists(archive().archivePath(
            QStringLiteral("stripe.trayFigures.") + idA + QLatin1Char('.') + rawValue(period))));
    }
}

// A page of older payments lands only in the list it continues: of the same account, still
// ending at the cursor it was asked for.
TEST_F(StripeModelAccountsTest, APageOfPaymentsContinuesOnlyTheListItWasAskedFor) {
    connect(idA, keyA, {.tag = "a"});
    connect(idB, keyB, {.tag = "b"});
    auto model = makeModel();
    load(*model);
    ASSERT_TRUE(runVoidTask(model->refresh(PurchaseRefreshOrigin::manual)));
    ASSERT_EQ(model->paymentIntents().size(), 1u);
    ASSERT_TRUE(model->paymentHasMore());

    ASSERT_TRUE(runVoidTask(model->loadMorePayments()));
    test::drainWorker(*keychainWorker);
    ASSERT_EQ(model->paymentIntents().size(), 2u);
    EXPECT_EQ(model->paymentIntents().back().id, QStringLiteral("pi_a_2"));
    EXPECT_FALSE(model->paymentHasMore());
    const auto targets = stripe.targets();
    EXPECT_EQ(targets.back(), "/v1/payment_intents?limit=20&starting_after=pi_a_1");
    EXPECT_EQ(cached(idA, StripeReportingPeriod::thisMonth)->payments.size(), 2u);

    // Switch to B while A's next page is on its way: the page is dropped.
    model->setSelectedAccountID(idB);
    ASSERT_TRUE(runVoidTask(model->refresh(PurchaseRefreshOrigin::manual)));
    model->setSelectedAccountID(idA);
    ASSERT_TRUE(runVoidTask(model->refresh(PurchaseRefreshOrigin::manual)));
    ASSERT_EQ(model->paymentIntents().size(), 1u);
    http->hold(QStringLiteral("/v1/payment_intents"));
    const auto scenario = [](StripeSandboxDashboardModel* m, GatedHttpClient* gate,
                             const QString* other) -> QCoro::Task<> {
        QCoro::Task<> paging = m->loadMorePayments();
        while (gate->held() == 0) {
            co_await QCoro::sleepFor(5ms);
        }
        m->setSelectedAccountID(*other);
        gate->open();
        co_await paging;
    };
    QCoro::Task<> task = scenario(model.get(), http.get(), &idB);
    ASSERT_TRUE(runVoidTask(std::move(task)));
    EXPECT_TRUE(model->paymentIntents().empty());
    EXPECT_FALSE(model->isLoading());
    EXPECT_EQ(cached(idB, StripeReportingPeriod::thisMonth)->payments.size(), 1u);
}

// A page load holds the busy flag that refreshes share, so a refresh asked for meanwhile is owed
// a run. That run starts as soon as the page load ends, by itself and with the origin it was
// asked with, not only after some later refresh.
TEST_F(StripeModelAccountsTest, ARefreshAskedForDuringAPageLoadRunsAsTheLoadEnds) {
    struct Case {
        const char* name;
        bool selectB;  // else: an automatic refresh is asked for A
        std::string refreshedKey;
        bool automaticRun;  // only an automatic run moves the purchase baseline
    };
    const std::vector<Case> cases = {
        {"selecting B", true, keyB, false},
        {"an automatic refresh", false, keyA, true},
    };
    connect(idA, keyA, {.tag = "a"});
    connect(idB, keyB, {.tag = "b"});
    const auto baselineOf = [](const QString& id) {
        return preference::stripePurchaseSnapshot.key(id);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preferences->removeAll();
        auto model = makeModel(true, false);
        load(*model);
        ASSERT_EQ(model->selectedAccountID(), idA);
        ASSERT_TRUE(runVoidTask(model->refresh(PurchaseRefreshOrigin::manual)));
        ASSERT_TRUE(model->paymentHasMore());
        const std::size_t runsBefore = stripe.server.requestCount("/v1/account");

        http->hold(QStringLiteral("/v1/payment_intents"));
        const auto scenario = [](StripeSandboxDashboardModel* m, GatedHttpClient* gate,
                                 FakeStripe* s, const Case* scenarioCase,
                                 std::size_t accountReadsBefore) -> QCoro::Task<> {
            const int heldBefore = gate->held();
            QCoro::Task<> paging = m->loadMorePayments();
            for (int i = 0; i < 1000 && gate->held() == heldBefore; ++i) {
                co_await QCoro::sleepFor(5ms);
            }
            EXPECT_TRUE(m->isLoading());
            if (scenarioCase->selectB) {
                m->selectAccount(idB);  // asks for its run from a zero timer
            } else {
                QCoro::Task<> request = m->refresh(PurchaseRefreshOrigin::automatic);
                co_await request;  // queued: returns at once
            }
            for (int i = 0; i < 1000 && !Access::refreshQueued(*m); ++i) {
                co_await QCoro::sleepFor(5ms);
            }
            EXPECT_TRUE(Access::refreshQueued(*m));
            gate->open();
            co_await paging;
            // Nobody asks again: the owed run has to start by itself.
            for (int i = 0; i < 400 && s->server.requestCount("/v1/account") == accountReadsBefore;
                 ++i) {
                co_await QCoro::sleepFor(5ms);
            }
        };
        QCoro::Task<> task = scenario(model.get(), http.get(), &stripe, &c, runsBefore);
        ASSERT_TRUE(runVoidTask(std::move(task)));
        settle(*model);
        EXPECT_EQ(stripe.server.requestCount("/v1/account"), runsBefore + 1);
        EXPECT_EQ(lastKeyFor("/v1/account"), c.refreshedKey);
        EXPECT_EQ(preferences->contains(baselineOf(idA)), c.automaticRun);
        EXPECT_FALSE(preferences->contains(baselineOf(idB)));
        EXPECT_TRUE(model->lastUpdated().has_value());
    }
}

// Hiding the selected account moves the selection to the first visible account (All-accounts
// mode stays as it was); every change is saved to the registry and followed by a refresh.
TEST_F(StripeModelAccountsTest, SetAccountSavesTheChangeAndMovesAHiddenSelection) {
    struct Case {
        const char* name;
        bool showingAll;
        bool bHidden;  // B is hidden beforehand
        QString target;
        std::optional<bool> visible;
        std::optional<bool> included;
        QString selected;
    };
    const std::vector<Case> cases = {
        {"hiding the selected account", false, false, idA, false, std::nullopt, idB},
        {"hiding it in All-accounts mode", true, false, idA, false, std::nullopt, idB},
        {"hiding the last visible account", false, true, idA, false, std::nullopt, idA},
        {"hiding another account", false, false, idB, false, std::nullopt, idA},
        {"excluding the selected account", false, false, idA, std::nullopt, false, idA},
        {"showing and including at once", false, true, idB, true, false, idA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychain->clear();
        standard->removeAll();
        preferences->removeAll();
        connect(idA, keyA, {.tag = "a"});
        connect(idB, keyB, {.tag = "b"});
        if (c.bHidden) {
            auto accounts = accountsStore().loadAccounts().value();
            accounts[1].isVisible = false;
            ASSERT_TRUE(accountsStore().saveAccounts(accounts).has_value());
        }
        auto model = makeModel(true, false);
        load(*model);
        ASSERT_EQ(model->selectedAccountID(), idA);
        model->setShowingAllAccounts(c.showingAll);
        std::vector<StripeConnectedAccount> expected = model->connectedAccounts();
        StripeConnectedAccount& changed = expected[c.target == idA ? 0 : 1];
        changed.isVisible = c.visible.value_or(changed.isVisible);
        changed.includedInTotal = c.included.value_or(changed.includedInTotal);

        ASSERT_TRUE(runVoidTask(model->setAccount(c.target, c.visible, c.included)));
        settle(*model);
        EXPECT_EQ(model->connectedAccounts(), expected);
        EXPECT_EQ(accountsStore().loadAccounts().value(), expected);
        EXPECT_EQ(model->selectedAccountID(), c.selected);
        EXPECT_EQ(model->isShowingAllAccounts(), c.showingAll);
        EXPECT_EQ(preferences->boolean(QStringLiteral("stripe.showAllAccounts")), c.showingAll);
        // The refresh that follows shows the account now selected.
        EXPECT_EQ(lastKeyFor("/v1/account"), c.selected == idA ? keyA : keyB);
        EXPECT_TRUE(model->lastUpdated().has_value());
        ASSERT_EQ(model->paymentIntents().size(), 1u);
        EXPECT_TRUE(model->paymentIntents().front().id.startsWith(
            c.selected == idA ? QStringLiteral("pi_a") : QStringLiteral("pi_b")));
    }
}

// What setAccount refuses or cannot save: an unknown id, including an account the build's mode
// policy cannot use (hiding and excluding it still work), and a registry that cannot be written.
TEST_F(StripeModelAccountsTest, SetAccountRefusesWhatThePolicyForbidsAndReportsAFailedSave) {
    const StripeConnectedAccount live{idA, QStringLiteral("Live"), true, true, true, std::nullopt};
    const StripeConnectedAccount test{idB, QStringLiteral("Test"), false, true, false, false};
    {
        auto model = makeModel(/*showsTestData=*/false, false);
        Access::setConnectedAccounts(*model, {live, test});
        model->setSelectedAccountID(idA);
        ASSERT_TRUE(accountsStore().saveAccounts({live, test}).has_value());
        ASSERT_TRUE(runVoidTask(model->setAccount(QStringLiteral("unknown"), false, false)));
        ASSERT_TRUE(runVoidTask(model->setAccount(idB, std::nullopt, true)));
        ASSERT_TRUE(runVoidTask(model->setAccount(idB, false, true)));
        EXPECT_EQ(model->connectedAccounts(), (std::vector{live, test}));
        EXPECT_EQ(accountsStore().loadAccounts().value(), (std::vector{live, test}));
        EXPECT_EQ(stripe.server.requestCount(), 0u);
        EXPECT_FALSE(model->message().has_value());

        ASSERT_TRUE(runVoidTask(model->setAccount(idB, false, false)));
        settle(*model);
        StripeConnectedAccount hidden = test;
        hidden.isVisible = false;
        EXPECT_EQ(model->connectedAccounts(), (std::vector{live, hidden}));
        EXPECT_EQ(accountsStore().loadAccounts().value(), (std::vector{live, hidden}));
    }

    // A registry whose file cannot be written: the change stays in memory, the failure is shown,
    // and neither the selection moves nor a refresh starts.
    auto unwritable =
        std::make_shared<UserDefaults>(QStringLiteral("/proc/vk-no-such-dir/standard.conf"));
    StripeSandboxDashboardModel::Collaborators parts = collaborators(true, false);
    parts.accountsStore = KeychainStripeAccountsStore::applicationStore(keychain, unwritable);
    StripeSandboxDashboardModel model(std::move(parts));
    Access::setConnectedAccounts(model, {live, test});
    model.setSelectedAccountID(idA);
    const std::size_t requests = stripe.server.requestCount();
    ASSERT_TRUE(runVoidTask(model.setAccount(idA, false, std::nullopt)));
    EXPECT_EQ(model.message(), stripeStatusUnavailableText());
    EXPECT_FALSE(model.connectedAccounts().front().isVisible);
    EXPECT_EQ(model.selectedAccountID(), idA);
    settle(model);
    EXPECT_EQ(stripe.server.requestCount(), requests);
}

// An excluded account keeps the sales it had while selected, of whatever period that was. Once
// included, the total stays absent until its sales of the shown period are loaded, and a refresh
// under way when it is included is followed by one that loads them.
TEST_F(StripeModelAccountsTest, IncludingAnAccountNeverAddsSalesOfAnotherPeriod) {
    connect(idA, keyA, {.saleAmount = 1000, .tag = "a"});
    connect(idC, keyC, {.saleAmount = 3000, .tag = "c"}, false);
    auto model = makeModel(true, false);
    load(*model);
    model->setSelectedAccountID(idC);
    refresh(*model);  // C's sales of this month are kept under C
    ASSERT_TRUE(model->reportingTransactionsByAccount().contains(idC));
    stripe.add(keyC, {.saleAmount = 5000, .tag = "c"});  // C's sales of today differ
    model->setSelectedAccountID(idA);
    model->setMenuBarPeriod(today);
    refresh(*model);
    ASSERT_EQ(model->includedSalesTotal(usd, today), 1000);

    http->hold(QStringLiteral("/v1/account"));
    const auto including = [](StripeSandboxDashboardModel* m,
                              GatedHttpClient* gate) -> QCoro::Task<> {
        QCoro::Task<> include = m->setAccount(idC, std::nullopt, true);
        while (gate->held() == 0) {  // the refresh that follows waits for Stripe
            co_await QCoro::sleepFor(5ms);
        }
        EXPECT_FALSE(m->includedSalesTotal(usd, today).has_value());
        gate->open();
        co_await include;
    };
    QCoro::Task<> first = including(model.get(), http.get());
    ASSERT_TRUE(runVoidTask(std::move(first)));
    settle(*model);
    EXPECT_EQ(model->includedSalesTotal(usd, today), 6000);

    // Excluded and included again while a refresh of the same account and period runs.
    ASSERT_TRUE(runVoidTask(model->setAccount(idC, std::nullopt, false)));
    settle(*model);
    const std::size_t runsBefore = stripe.server.requestCount("/v1/account");
    http->hold(QStringLiteral("/v1/account"));
    const auto duringRun = [](StripeSandboxDashboardModel* m,
                              GatedHttpClient* gate) -> QCoro::Task<> {
        const int heldBefore = gate->held();
        QCoro::Task<> run = m->refresh(PurchaseRefreshOrigin::manual);
        while (gate->held() == heldBefore) {
            co_await QCoro::sleepFor(5ms);
        }
        QCoro::Task<> include = m->setAccount(idC, std::nullopt, true);
        co_await include;
        EXPECT_FALSE(m->includedSalesTotal(usd, today).has_value());
        EXPECT_TRUE(Access::refreshQueued(*m));
        gate->open();
        co_await run;
    };
    QCoro::Task<> second = duringRun(model.get(), http.get());
    ASSERT_TRUE(runVoidTask(std::move(second)));
    settle(*model);
    EXPECT_EQ(stripe.server.requestCount("/v1/account"), runsBefore + 2);
    EXPECT_EQ(model->includedSalesTotal(usd, today), 6000);
}

// The account being re-keyed is removed while the new key is checked with Stripe: the flow ends
// with a failure and leaves no key, registry entry or selection behind.
TEST_F(StripeModelAccountsTest, ReKeyingAnAccountRemovedMidFlowSavesNothing) {
    connect(idA, keyA, {.tag = "a"});
    stripe.add(keyB, {.name = "Beta", .tag = "b"});
    auto model = makeModel(true, false);
    load(*model);
    http->hold(QStringLiteral("/v1/account"));
    const auto scenario = [](StripeSandboxDashboardModel* m,
                             GatedHttpClient* gate) -> QCoro::Task<> {
        QCoro::Task<> rekey = m->connectAccount(QString::fromStdString(keyB), idA);
        while (gate->held() == 0) {
            co_await QCoro::sleepFor(5ms);
        }
        QCoro::Task<> removal = m->removeAccount(idA);
        co_await removal;
        gate->open();
        co_await rekey;
    };
    QCoro::Task<> task = scenario(model.get(), http.get());
    ASSERT_TRUE(runVoidTask(std::move(task)));
    settle(*model);
    EXPECT_EQ(model->message(), QStringLiteral("That Stripe account is no longer connected."));
    EXPECT_FALSE(model->isConnectingAccount());
    EXPECT_FALSE(accountsStore().keyStore(idA).load().value().has_value());
    EXPECT_TRUE(accountsStore().loadAccounts().value().empty());
    EXPECT_TRUE(model->connectedAccounts().empty());
    EXPECT_FALSE(model->selectedAccountID().has_value());
    EXPECT_FALSE(model->isConnected());
}

// Registry saves started back to back land in the order they were started, so the stored
// registry always ends as the model's own list. (Out-of-order saves are a race: this catches
// them often, not always; the serial queue is what makes the order certain.)
TEST_F(StripeModelAccountsTest, BackToBackRegistrySavesEndWithTheLastOneStored) {
    connect(idA, keyA, {.tag = "a"});
    connect(idB, keyB, {.tag = "b"});
    auto model = makeModel(true, false);
    load(*model);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const auto toggle = [](StripeSandboxDashboardModel* m) -> QCoro::Task<> {
            QCoro::Task<> hide = m->setAccount(idB, false, std::nullopt);
            QCoro::Task<> show = m->setAccount(idB, true, std::nullopt);
            co_await hide;
            co_await show;
        };
        QCoro::Task<> task = toggle(model.get());
        ASSERT_TRUE(runVoidTask(std::move(task)));
        settle(*model);
        ASSERT_TRUE(model->connectedAccounts().back().isVisible);
        ASSERT_EQ(accountsStore().loadAccounts().value(), model->connectedAccounts());
    }
}

// A refresh reading the selected account with its old key when the account is re-keyed: nothing
// it read lands under the account or in its saved report, and the re-keying's own refresh runs
// after it with the new key instead of being dropped as a repeat.
TEST_F(StripeModelAccountsTest, ReKeyingDuringARefreshKeepsTheOldKeysFiguresOut) {
    connect(idA, keyA, {.tag = "a"});
    stripe.add(keyB, {.name = "Beta", .tag = "n"});
    auto model = makeModel();
    load(*model);
    refresh(*model);
    ASSERT_TRUE(cached(idA, month).has_value());
    const std::size_t runsBefore = stripe.server.requestCount("/v1/account");

    http->hold(QStringLiteral("/v1/payment_intents"));
    const auto scenario = [](StripeSandboxDashboardModel* m, GatedHttpClient* gate,
                             StripeModelAccountsTest* t) -> QCoro::Task<> {
        QCoro::Task<> run = m->refresh(PurchaseRefreshOrigin::manual);
        while (gate->held() == 0) {  // the old key's run waits for its payments
            co_await QCoro::sleepFor(5ms);
        }
        QCoro::Task<> rekey = m->connectAccount(QString::fromStdString(keyB), idA);
        co_await rekey;
        EXPECT_FALSE(m->isConnectingAccount());
        EXPECT_TRUE(Access::refreshQueued(*m));
        gate->open();
        co_await run;
        // The old key's run has ended; the new key's run has not started yet.
        // Its included-sales step reads the key afresh, so what it keeps comes from the new key.
        EXPECT_FALSE(t->cached(idA, month).has_value());
        const auto sales = m->reportingTransactionsByAccount().find(idA);
        EXPECT_TRUE(sales == m->reportingTransactionsByAccount().end() ||
                    salesTagged(*sales->second, QStringLiteral("n")));
        const auto subscriptions = m->subscriptionsByAccountID().find(idA);
        EXPECT_TRUE(subscriptions == m->subscriptionsByAccountID().end() ||
                    std::all_of(subscriptions->second.begin(), subscriptions->second.end(),
                                [](const StripeSubscription& s) {
                                    return s.id.startsWith(QStringLiteral("sub_n"));
                                }));
    };
    QCoro::Task<> task = scenario(model.get(), http.get(), this);
    ASSERT_TRUE(runVoidTask(std::move(task)));
    settle(*model);
    // The old run, the re-keying's profile check and the new key's run.
    EXPECT_EQ(stripe.server.requestCount("/v1/account"), runsBefore + 3);
    EXPECT_EQ(lastKeyFor("/v1/account"), keyB);
    EXPECT_EQ(model->connectedAccounts().front().name, QStringLiteral("Beta"));
    EXPECT_TRUE(salesTagged(model->reportingTransactions(), QStringLiteral("n")));
    EXPECT_TRUE(salesTagged(*model->reportingTransactionsByAccount().at(idA), QStringLiteral("n")));
    ASSERT_EQ(model->paymentIntents().size(), 1u);
    EXPECT_TRUE(model->paymentIntents().front().id.startsWith(QStringLiteral("pi_n")));
    const std::optional<CachedStripeReport> saved = cached(idA, month);
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(salesTagged(saved->transactionModels(), QStringLiteral("n")));
}

// The same for a removal: the removed account's run leaves nothing kept under its id.
TEST_F(StripeModelAccountsTest, RemovingTheAccountARefreshIsReadingKeepsNothingOfIt) {
    connect(idA, keyA, {.tag = "a"});
    connect(idB, keyB, {.tag = "b"});
    auto model = makeModel();
    load(*model);
    ASSERT_EQ(model->selectedAccountID(), idA);
    http->hold(QStringLiteral("/v1/payment_intents"));
    const auto scenario = [](StripeSandboxDashboardModel* m,
                             GatedHttpClient* gate) -> QCoro::Task<> {
        QCoro::Task<> run = m->refresh(PurchaseRefreshOrigin::manual);
        while (gate->held() == 0) {
            co_await QCoro::sleepFor(5ms);
        }
        QCoro::Task<> removal = m->removeAccount(idA);
        co_await removal;
        gate->open();
        co_await run;
    };
    QCoro::Task<> task = scenario(model.get(), http.get());
    ASSERT_TRUE(runVoidTask(std::move(task)));
    settle(*model);
    EXPECT_EQ(model->selectedAccountID(), idB);
    EXPECT_FALSE(model->reportingTransactionsByAccount().contains(idA));
    EXPECT_FALSE(model->subscriptionsByAccountID().contains(idA));
    EXPECT_FALSE(model->subscriptionMetricsByAccountID().contains(idA));
    EXPECT_FALSE(cached(idA, month).has_value());
    EXPECT_TRUE(KeychainStripeBalanceHistoryStore::forAccount(keychain, idA).load()->empty());
    EXPECT_EQ(lastKeyFor("/v1/account"), keyB);
}

}  // namespace
}  // namespace vk::test
