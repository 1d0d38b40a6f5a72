// Connecting and removing accounts, and paging through older payments.
#include "stripe_model/StripeModelFixture.h"

#include "stripe/StripeErrorText.h"

namespace vk::test {
namespace {

const QString idA = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString idB = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002");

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
    ASSERT_TRUE(runVoidTask(model->refresh(PurchaseRefreshOrigin::manual)));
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
}

TEST_F(StripeModelAccountsTest, RemovingTheOnlyAccountLeavesNothingSelectedOrStored) {
    connect(idA, keyA, {.tag = "a"});
    auto model = makeModel();
    load(*model);
    ASSERT_TRUE(runVoidTask(model->refresh(PurchaseRefreshOrigin::manual)));
    ASSERT_TRUE(cached(idA, StripeReportingPeriod::thisMonth).has_value());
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

}  // namespace
}  // namespace vk::test
