// Preferences and change notification of the model, and the totals derived from its state.
#include "models/stripe/StripeModelFixture.h"

#include <limits>

namespace vk::test {
namespace {

// This file's accounts, with short identifiers.
const QString shortIdA = QStringLiteral("A");
const QString shortIdB = QStringLiteral("B");

// The same amount fills two neighbouring fields. By default the sale is known to belong to no
// subscription; false for classified makes one whose subscription is not yet known, which is a
// different case from a known absence.
StripeBalanceTransaction sale(const QString& id, std::int64_t amount, const QString& currency,
                              bool classified = true, std::optional<QString> subscription = {}) {
    return StripeBalanceTransaction{id,
                                    std::nullopt,
                                    amount,
                                    amount,
                                    currency,
                                    QStringLiteral("charge"),
                                    QStringLiteral("charge"),
                                    1773000000,
                                    std::nullopt,
                                    subscription,
                                    classified};
}

// The id fills the first two fields. The included flag decides whether the account's sales enter
// the combined total.
StripeConnectedAccount account(const QString& id, bool included = true) {
    return StripeConnectedAccount{id, id, true, true, included, std::nullopt};
}

using StripeModelStateTest = StripeModelTest;

TEST_F(StripeModelStateTest, PreferencesAreReadAsStoredAndWrittenOnEveryWrite) {
    auto fresh = makeModel();
    EXPECT_FALSE(fresh->selectedAccountID().has_value());
    EXPECT_FALSE(fresh->isShowingAllAccounts());
    EXPECT_EQ(fresh->menuBarPeriod(), month);
    EXPECT_EQ(fresh->menuBarCurrency(), QStringLiteral("USD"));
    // Reading falls back to the defaults without storing them, so an untouched store stays empty.
    EXPECT_TRUE(preferences->keys().isEmpty());

    // No reporting period is stored under this text, so the model made below reads it as the
    // default month, while the currency is handed back in the lower case it was stored in.
    preferences->setString(QStringLiteral("stripe.menuBar.period"), QStringLiteral("fortnight"));
    preferences->setString(QStringLiteral("stripe.menuBar.currency"), QStringLiteral("eur"));
    preferences->setString(QStringLiteral("stripe.selectedAccountID"), shortIdA);
    auto model = makeModel();
    EXPECT_EQ(model->menuBarPeriod(), month);
    EXPECT_EQ(model->menuBarCurrency(), QStringLiteral("eur"));
    // Reading does not repair the stored text; it stays until the next write of the period.
    EXPECT_EQ(preferences->string(QStringLiteral("stripe.menuBar.period")),
              QStringLiteral("fortnight"));

    int changes = 0;
    QObject::connect(model.get(), &StripeSandboxDashboardModel::changed, [&changes] { ++changes; });
    model->setSelectedAccountID(shortIdA);  // same value: rewritten, nothing announced
    model->setMenuBarPeriod(month);
    EXPECT_EQ(changes, 0);
    // The month was already in effect through the fallback, so nothing changed for listeners, yet
    // the write replaced the unreadable text with a valid one.
    EXPECT_EQ(preferences->string(QStringLiteral("stripe.menuBar.period")),
              QStringLiteral("thisMonth"));

    model->setMenuBarPeriod(StripeReportingPeriod::today);
    // The signal is delivered from the event loop, so the count can rise only once pending events
    // have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(preferences->string(QStringLiteral("stripe.menuBar.period")),
              QStringLiteral("today"));
    model->setSelectedAccountID(std::nullopt);
    // Clearing the selection removes its key instead of storing an empty identifier.
    EXPECT_FALSE(preferences->contains(QStringLiteral("stripe.selectedAccountID")));
    EXPECT_EQ(preferences->boolean(QStringLiteral("stripe.showAllAccounts")), false);
}

// Views redraw once per turn: however many writes a turn makes, they hear of them once, after the
// turn, and what they read then is the state after the last write.
TEST_F(StripeModelStateTest, UpdatesOfOneTurnAreAnnouncedOnceAfterIt) {
    auto model = makeModel();
    std::vector<std::pair<StripeReportingPeriod, QString>> seen;
    // The slot reads the model at the moment of the signal, so the list records both how often it
    // fired and which state a listener would have seen.
    QObject::connect(model.get(), &StripeSandboxDashboardModel::changed,
                     [&] { seen.emplace_back(model->menuBarPeriod(), model->menuBarCurrency()); });
    const std::uint64_t before = model->stateVersion();
    model->setMenuBarPeriod(StripeReportingPeriod::today);
    model->setMenuBarCurrency(QStringLiteral("EUR"));
    model->setMenuBarCurrency(QStringLiteral("EUR"));  // no change: no new version
    Access::setConnected(*model, true);
    EXPECT_TRUE(seen.empty());
    // The version moves at once, ahead of the signal: one step each for the period, the currency
    // and the connection, none for the repeated EUR.
    EXPECT_EQ(model->stateVersion(), before + 3);
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen.front(), std::make_pair(StripeReportingPeriod::today, QStringLiteral("EUR")));

    // A write after a delivered announcement has to schedule a new one; otherwise views would miss
    // each change after the first.
    model->setMenuBarCurrency(QStringLiteral("GBP"));
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 2U);
    QCoreApplication::processEvents();  // nothing new: nothing announced
    EXPECT_EQ(seen.size(), 2U);
}

TEST_F(StripeModelStateTest, IncludedTotalIsAbsentWheneverItWouldBePartial) {
    auto model = makeModel();
    // The third account is connected but not included, so neither its sale nor its currency may
    // show up below.
    Access::setConnectedAccounts(*model,
                                 {account(shortIdA), account(shortIdB), account("C", false)});
    Access::setConnected(*model, true);
    const QString usd = QStringLiteral("USD");
    // Each call states the sales, the failures and the loaded period together. Left to the
    // defaults, no account has failed and the month is the loaded period.
    const auto set = [&](std::map<QString, StripeSandboxDashboardModel::Transactions> sales,
                         std::map<QString, QString> failures = {},
                         std::optional<StripeReportingPeriod> period = month) {
        Access::setSales(*model, std::move(sales), std::move(failures), period);
    };

    set({{shortIdA, {sale("1", 1000, "usd")}},
         {shortIdB, {sale("2", 250, "USD")}},
         {"C", {sale("3", 9, "gbp")}}});
    // 1000 + 250 = 1250 in minor units: "usd" and "USD" are one currency, and the 9 of the account
    // left out is not added.
    EXPECT_EQ(model->includedSalesTotal(usd, month), 1250);
    EXPECT_EQ(model->includedLiveReportingCurrencies(), std::vector<QString>{usd});
    EXPECT_EQ(model->menuBarDisplayText(), QStringLiteral("$12.50"));
    // The loaded sales answer for the month alone, so another period has no total, not a zero.
    EXPECT_FALSE(model->includedSalesTotal(usd, StripeReportingPeriod::today).has_value());

    set({{shortIdA, {sale("1", 1000, "usd")}}}, {});
    EXPECT_FALSE(model->includedSalesTotal(usd, month).has_value()) << "B not loaded";
    set({{shortIdA, {sale("1", 1000, "usd")}}, {shortIdB, {sale("2", 250, "usd")}}},
        {{shortIdB, "failed"}});
    // B has sales here, but its failure entry outweighs them, as they may be incomplete.
    EXPECT_FALSE(model->includedSalesTotal(usd, month).has_value()) << "B failed";
    // The menu bar shows no amount when the total is absent, so a partial sum cannot pass for the
    // whole.
    EXPECT_FALSE(model->menuBarDisplayText().has_value());

    // One more than this no longer fits a signed 64-bit integer, so the two sales below cannot be
    // added; the total must be absent, not wrapped around to a negative number.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    set({{shortIdA, {sale("1", max, "usd")}}, {shortIdB, {sale("2", 1, "usd")}}});
    EXPECT_FALSE(model->includedSalesTotal(usd, month).has_value()) << "overflow";

    // Exclusions need every sale's subscription known.
    set({{shortIdA, {sale("1", 1000, "usd", false)}},
         {shortIdB, {sale("2", 250, "usd", true, "sub_x")}}});
    // Without exclusions an unclassified sale counts in full: 1000 + 250.
    EXPECT_EQ(model->includedSalesTotal(usd, month), 1250);
    const StripeSandboxDashboardModel::SubscriptionExclusions onB{
        {shortIdB, {QStringLiteral("sub_x")}}};
    // Leaving out sub_x takes away B's 250. A's unclassified sale does no harm, because nothing is
    // excluded for A.
    EXPECT_EQ(model->includedSalesTotal(usd, month, onB), 1000);
    const StripeSandboxDashboardModel::SubscriptionExclusions onA{
        {shortIdA, {QStringLiteral("sub_y")}}};
    // A's sale might belong to sub_y or might not. Either 1250 or 250 could be right, so no total
    // is given.
    EXPECT_FALSE(model->includedSalesTotal(usd, month, onA).has_value());

    // Nothing included: zero once the period is loaded, absent before.
    Access::setConnectedAccounts(*model, {account(shortIdA, false)});
    set({}, {}, month);
    // With no account included there is nothing to wait for, so the sum is a true zero; the next
    // case differs only in having no loaded period.
    EXPECT_EQ(model->includedSalesTotal(usd, month), 0);
    set({}, {}, std::nullopt);
    EXPECT_FALSE(model->includedSalesTotal(usd, month).has_value());
}

TEST_F(StripeModelStateTest, CurrencyChoicePrefersTheChosenThenUsdThenTheFirst) {
    struct Case {
        QString chosen;
        std::vector<QString> loaded;
        std::optional<QString> expected;
    };
    // The second case lists gbp first yet expects EUR, so "first" means alphabetical order, not
    // loading order. The third expects USD although GBP sorts before it. The last has no sales and
    // so no currency to select.
    const std::vector<Case> cases = {
        {QStringLiteral("eur"),
         {QStringLiteral("eur"), QStringLiteral("usd")},
         QStringLiteral("EUR")},
        {QStringLiteral("JPY"),
         {QStringLiteral("gbp"), QStringLiteral("eur")},
         QStringLiteral("EUR")},
        {QStringLiteral("JPY"),
         {QStringLiteral("gbp"), QStringLiteral("usd")},
         QStringLiteral("USD")},
        {QStringLiteral("jpy"), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto model = makeModel();
        Access::setConnectedAccounts(*model, {account(shortIdA)});
        StripeSandboxDashboardModel::Transactions sales;
        for (const QString& code : c.loaded) {
            // The code doubles as the sale's id, which keeps ids distinct within a case.
            sales.push_back(sale(code, 1, code));
        }
        Access::setSales(*model, {{shortIdA, sales}}, {}, month);
        model->setMenuBarCurrency(c.chosen);
        EXPECT_EQ(model->selectedIncludedLiveCurrency(), c.expected) << c.chosen.toStdString();
        // With nothing loaded the menu bar keeps the user's choice, in upper case: "jpy" gives
        // "JPY" while the included currency is absent.
        EXPECT_EQ(model->selectedMenuBarCurrency(), c.expected.value_or(c.chosen.toUpper()));
    }
}

}  // namespace
}  // namespace vk::test
