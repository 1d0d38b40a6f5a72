/*
 * Seeds the models and the stored revenue source, shows the popover, and reads its Today, Activity
 * and Insights sections back through the widgets' object names. State set before popover() is
 * first called is picked up as it is built; a change made later needs settleEvents(), and a model
 * change needs announceBoth(), before the widgets are checked. The table-driven tests vary source,
 * connections and currencies, while the others follow one section through clicks and switches.
 * Along the way several tests save screenshots under fixed names, so those names have to stay
 * distinct.
 */
#include "ui/popover/PopoverFixture.h"

#include "stripe/StripeBalanceTotals.h"
#include "ui/common/SegmentedControl.h"
#include "ui/common/SymbolLabel.h"
#include "ui/popover/PopoverActivitySection.h"
#include "ui/popover/PopoverTodaySection.h"
#include "ui/revenuecat/RevenueCatMetricCardsView.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace vk::test {
namespace {

using ui::MenuBarSection;
using ui::PopoverTodaySection;

// Rows and dividers share one object name each, and findChildren returns hidden widgets as well,
// so each match is tested for visibility. The root itself is not counted, and no match gives 0.
int countShown(const QWidget* root, const QString& identifier) {
    int count = 0;
    for (const QWidget* widget : root->findChildren<QWidget*>(identifier)) {
        count += isShown(widget) ? 1 : 0;
    }
    return count;
}

class PopoverSectionsTest : public PopoverTest {
public:
    // Stores the text unchecked, so a test can also store one that names no source. With the
    // popover already open, settleEvents() has to follow before the new source shows.
    void setSource(const char* source) {
        preferences.defaults->setString(QStringLiteral("overview.revenueSource"),
                                        QString::fromLatin1(source));
    }
    // One live account, selected, with a balance in two currencies and nothing pending.
    void connectStripeWithBalance() {
        StripeAccess::setAccounts(
            model(), {stripeAccount(QStringLiteral("acct_1"), QStringLiteral("Shop"), true)});
        // The first list is the available money, in minor units and with the currency code in
        // mixed case on purpose: 120000 usd and 3000 USD have to end up as one sum. The second,
        // empty list is the pending money.
        StripeAccess::setBalance(model(), StripeBalanceResponse{true,
                                                                {{120000, QStringLiteral("usd")},
                                                                 {3000, QStringLiteral("USD")},
                                                                 {4500, QStringLiteral("eur")}},
                                                                {}});
    }
    PopoverTodaySection* today() {
        // Null whenever another section is selected, which is why the tests assert on it before
        // reading content(). It asks the popover afresh on each call, so no pointer to a replaced
        // section is kept.
        return qobject_cast<PopoverTodaySection*>(popover().sectionView());
    }
};

TEST_F(PopoverSectionsTest, TodayWithNothingConnectedAsksForASource) {
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    ASSERT_NE(today(), nullptr);
    EXPECT_EQ(today()->content(), PopoverTodaySection::Content::nothingConnected);
    const auto* title = findView<QLabel>(&view, QStringLiteral("popover.today.empty.title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Connect a source"));
    const auto* scope = findView<ui::SymbolLabel>(&view, QStringLiteral("popover.today.scope"));
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->text(), QStringLiteral("All included"));
    // With no source connected there is nothing to refresh, so the button is present but disabled.
    EXPECT_FALSE(
        findView<QToolButton>(&view, QStringLiteral("popover.today.refresh"))->isEnabled());
    EXPECT_EQ(findView<QLabel>(&view, QStringLiteral("popover.today.subtitle"))->text(),
              QStringLiteral("Combined provider total for the selected period."));
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("popover-today-nothing-connected")));

    // Choosing Stripe in the card switches the section at once: its own scope and state.
    auto* picker = findView<ui::SegmentedControl>(&view, QStringLiteral("overview.revenueSource"));
    ASSERT_NE(picker, nullptr);
    // Segments are addressed by position: 1 is Stripe here and 0, clicked further down, is All.
    // Reordering the control would break these clicks without a compile error.
    picker->segment(1)->click();
    settleEvents();
    EXPECT_EQ(findView<QLabel>(&view, QStringLiteral("popover.today.subtitle"))->text(),
              QStringLiteral("Stripe revenue for the selected period."));
    EXPECT_EQ(today()->content(), PopoverTodaySection::Content::stripeNotConnected);
    // findView also returns hidden widgets, as the currency picker test relies on, so null means
    // that the scope label is gone and not merely invisible.
    EXPECT_EQ(findView<ui::SymbolLabel>(&view, QStringLiteral("popover.today.scope")), nullptr);
    // Going back checks that the switch works in both directions and that the All state is
    // rebuilt, including the button clicked next.
    picker->segment(0)->click();
    settleEvents();
    EXPECT_EQ(today()->content(), PopoverTodaySection::Content::nothingConnected);

    // "Set up a source" leads to the Sources section.
    findView<QPushButton>(&view, QStringLiteral("popover.today.empty.action"))->click();
    settleEvents();
    EXPECT_EQ(view.selectedSection(), MenuBarSection::sources);
}

TEST_F(PopoverSectionsTest, TodayListsFiveOfSevenPaymentsWithDividersBetween) {
    // Stored before the popover exists, so Today opens on Stripe and takes the balance path
    // straight away.
    setSource("stripe");
    connectStripeWithBalance();
    std::vector<StripePaymentIntent> payments;
    // The payments run from newest to oldest, one hour apart: i = 0 is 1000 at 11:00 and i = 6 is
    // 2500 at 05:00. The one at i = 2 did not succeed, so the visible five include an unsuccessful
    // payment.
    for (int i = 0; i < 7; ++i) {
        payments.push_back(popoverPayment(
            QStringLiteral("pi_%1").arg(i), 1000 + i * 250, utcSeconds(2026, 3, 10, 11 - i),
            i == 2 ? QStringLiteral("requires_payment_method") : QStringLiteral("succeeded")));
    }
    // A payment listed twice (as across two pages) shares the fifth row's id: it keeps its
    // divider all the same.
    payments[1].id = payments[4].id;
    StripeAccess::setPayments(model(), payments);
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    ASSERT_NE(today(), nullptr);
    EXPECT_EQ(today()->content(), PopoverTodaySection::Content::balance);
    EXPECT_EQ(countShown(&view, QStringLiteral("popover.today.payment")), 5);
    // Five rows have four gaps. Rows two and five both have the id pi_4, so code that found the
    // last row by its id would also drop the divider below row two and leave three.
    EXPECT_EQ(countShown(&view, QStringLiteral("popover.today.divider")), 4);

    // Available adds the same currency in any case; nothing pending reads "—".
    const QWidget* available = findView(&view, QStringLiteral("popover.today.balance.available"));
    const QWidget* pending = findView(&view, QStringLiteral("popover.today.balance.pending"));
    ASSERT_NE(available, nullptr);
    ASSERT_NE(pending, nullptr);
    // Labels are collected in child order and compared as a list, so the test fixes the order of
    // the currencies too: EUR comes before USD although the usd entries were given first. The
    // dollar figure is 120000 + 3000 = 123000 cents, shown as $1,230.00.
    QStringList amounts;
    for (const QLabel* label :
         available->findChildren<QLabel*>(QStringLiteral("popover.today.balance.amount"))) {
        amounts << label->text();
    }
    EXPECT_EQ(amounts, (QStringList{QStringLiteral("\u20ac45.00"), QStringLiteral("$1,230.00")}));
    EXPECT_EQ(pending->findChild<QLabel*>(QStringLiteral("popover.today.balance.amount"))->text(),
              QStringLiteral("\u2014"));
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("popover-today-balance")));
    // The whole column, below the fold as well.
    auto* scroll = findView<QScrollArea>(&view, QStringLiteral("popover.today.scroll"));
    ASSERT_NE(scroll, nullptr);
    // The scroll area's inner widget has the full height of the content, so this picture holds the
    // rows that the popover's own screenshot cuts off at the viewport.
    EXPECT_TRUE(saveScreenshot(scroll->widget(), QStringLiteral("popover-today-balance-column")));

    // "See all" leads to Activity.
    findView<QPushButton>(&view, QStringLiteral("popover.today.seeAll"))->click();
    settleEvents();
    EXPECT_EQ(view.selectedSection(), MenuBarSection::activity);
}

// One row of the table for Today. The name becomes part of both the test's name and the
// screenshot's, so it has to be unique in the table and made of characters GoogleTest accepts in a
// test name.
struct ContentCase {
    const char* name;
    const char* source;
    bool stripeAccount;
    bool revenueCatConnected;
    PopoverTodaySection::Content expected;
    const char* cardsVariant;  // empty: no metric cards
    const char* note;          // empty: no all-mode note
};

class PopoverTodayContentTest : public PopoverSectionsTest,
                                public ::testing::WithParamInterface<ContentCase> {};

TEST_P(PopoverTodayContentTest, SourceAndConnectionsChooseWhatFollowsTheCard) {
    const ContentCase& c = GetParam();
    setSource(c.source);
    if (c.stripeAccount) {
        StripeAccess::setAccounts(
            model(), {stripeAccount(QStringLiteral("acct_1"), QStringLiteral("Shop"), true)});
    }
    // Set in both cases, so a row that says false states it explicitly instead of relying on the
    // model's starting value.
    RevenueCatActivityAccess::setConnected(rcModel(), c.revenueCatConnected);
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    ASSERT_NE(today(), nullptr);
    EXPECT_EQ(today()->content(), c.expected);
    // Grids that exist but are hidden are passed over. With none on screen the variant stays a
    // null QString, which Qt compares equal to an empty one; the missing note below is handled the
    // same way.
    QString variant;
    for (const QWidget* cards :
         view.findChildren<QWidget*>(QStringLiteral("insights.metricCards"))) {
        if (isShown(cards)) {
            variant = cards->property("metricCardsVariant").toString();
        }
    }
    EXPECT_EQ(variant, QString::fromLatin1(c.cardsVariant));
    const auto* note =
        findView<ui::SymbolLabel>(&view, QStringLiteral("popover.today.allModeNote"));
    EXPECT_EQ(note != nullptr ? note->text() : QString(), QString::fromLatin1(c.note));
    EXPECT_TRUE(
        saveScreenshot(&view, QStringLiteral("popover-today-") + QString::fromLatin1(c.name)));
}

// The rows separate the chosen source from what happens to be connected. In "stripeMissing"
// RevenueCat is connected, yet Today must report Stripe as not connected instead of falling back
// to the other provider; "revenueCatMissing" is the mirror case. In "revenueCatConnected" both are
// available and the source alone decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopoverTodayContentTest,
    ::testing::Values(
        // Each time Today shows with the source All, both providers go to their all-included
        // scope: the Stripe model turns its all-accounts mode on.
        ContentCase{"allWithStripe", "all", true, false,
                    PopoverTodaySection::Content::allAccountsCards, "A",
                    "All shows metrics from both providers. Combined values appear where the "
                    "metrics can be added safely."},
        ContentCase{"allRevenueCatOnly", "all", false, true,
                    PopoverTodaySection::Content::revenueCatOnlyCards, "C", ""},
        ContentCase{"revenueCatConnected", "revenueCat", true, true,
                    PopoverTodaySection::Content::revenueCatCards, "R", ""},
        ContentCase{"revenueCatMissing", "revenueCat", true, false,
                    PopoverTodaySection::Content::revenueCatNotConnected, "", ""},
        ContentCase{"stripeMissing", "stripe", false, true,
                    PopoverTodaySection::Content::stripeNotConnected, "", ""},
        // Any other stored text reads as All.
        ContentCase{"unknownSource", "everything", false, false,
                    PopoverTodaySection::Content::nothingConnected, "", ""}),
    [](const ::testing::TestParamInfo<ContentCase>& testCase) {
        // Replaces GoogleTest's numeric suffix, so a failing case is reported by its name, such as
        // "allWithStripe", and not by its place in the table.
        return std::string(testCase.param.name);
    });

// In all-accounts mode All and Stripe both show the all-accounts grid, but of different
// providers: switching the source (in the revenue card, elsewhere) swaps the grid for the new
// source's, and the note with it.
TEST_F(PopoverSectionsTest, TodayCardsFollowTheSourceBetweenAllAndStripe) {
    setSource("all");
    StripeAccess::setAccounts(
        model(), {stripeAccount(QStringLiteral("acct_1"), QStringLiteral("Shop"), true)});
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    ASSERT_NE(today(), nullptr);
    // Searched again at each step, because switching the source may replace the grid and a pointer
    // kept from the step before could be stale.
    const auto shownCards = [&]() -> ui::RevenueCatMetricCardsView* {
        for (auto* cards : view.findChildren<ui::RevenueCatMetricCardsView*>(
                 QStringLiteral("insights.metricCards"))) {
            if (isShown(cards)) {
                return cards;
            }
        }
        return nullptr;
    };
    // Gives an empty text when the note is absent or hidden. The prefixes checked below are not
    // empty, so a missing note fails the check instead of slipping through.
    const auto note = [&] {
        const auto* label =
            findView<ui::SymbolLabel>(&view, QStringLiteral("popover.today.allModeNote"));
        return label != nullptr && isShown(label) ? label->text() : QString();
    };
    // The third step repeats the first, so the swap is tested from All to Stripe and back again.
    // The notes are only the beginnings of the shown texts and are compared with startsWith.
    const struct {
        const char* source;
        const char* subtitle;
        const char* note;
    } steps[] = {
        {"all", "Stripe + RevenueCat", "All shows metrics from both providers."},
        {"stripe", "From Stripe", "All mode shows included Live"},
        {"all", "Stripe + RevenueCat", "All shows metrics from both providers."},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.source);
        setSource(step.source);
        settleEvents();
        // The content and the variant are the same in all three steps, so neither tells whether
        // the grid was swapped. Only the subtitle and the note differ between the sources; a
        // section that rebuilt its cards only on a change of content would fail there.
        EXPECT_EQ(today()->content(), PopoverTodaySection::Content::allAccountsCards);
        ui::RevenueCatMetricCardsView* cards = shownCards();
        ASSERT_NE(cards, nullptr);
        EXPECT_EQ(cards->property("metricCardsVariant").toString(), QStringLiteral("A"));
        EXPECT_EQ(cards->metricsSubtitle(), QLatin1String(step.subtitle));
        EXPECT_TRUE(note().startsWith(QLatin1String(step.note))) << note().toStdString();
    }
}

TEST(PopoverBalanceTotalsTest, SumsPerCurrencyAndWithholdsAnOverflowingOne) {
    // Codes are merged without regard to case and keyed in upper case. The euro entries give 5 - 2
    // = 3, while INT64_MAX + 1 does not fit into 64 bits.
    const auto totals = stripeBalanceTotals({{INT64_MAX, QStringLiteral("usd")},
                                             {1, QStringLiteral("USD")},
                                             {5, QStringLiteral("eur")},
                                             {-2, QStringLiteral("eur")}});
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals.at(QStringLiteral("EUR")), std::optional<std::int64_t>(3));
    // The overflowing currency keeps its key with no value, so a caller can tell a sum that cannot
    // be shown from a currency that is not there. This is why the size above is 2 and not 1.
    EXPECT_EQ(totals.at(QStringLiteral("USD")), std::nullopt);
}

// The expected codes are in upper case and in the order the picker offers them, while the inputs
// are in lower case and may repeat.
struct CurrencyCase {
    const char* name;
    const char* source;
    std::vector<const char*> stripeCurrencies;  // of the selected account's period sales
    const char* revenueCatCurrency;             // empty: no RevenueCat revenue
    QStringList expected;
};

class PopoverCurrencyTest : public PopoverSectionsTest,
                            public ::testing::WithParamInterface<CurrencyCase> {};

TEST_P(PopoverCurrencyTest, PickerShowsOnlyForTwoOrMoreCurrencies) {
    const CurrencyCase& c = GetParam();
    setSource(c.source);
    connectStripeWithBalance();
    std::vector<StripeBalanceTransaction> sales;
    for (const char* code : c.stripeCurrencies) {
        // Each code becomes one charge of 1000 minor units, so a code listed twice gives two sales
        // in the same currency and tests that the options hold it once.
        sales.push_back(transaction(1000, QString::fromLatin1(code), QStringLiteral("charge"),
                                    utcSeconds(2026, 3, 9)));
    }
    // Both periods are thisMonth, the one rcModel() also starts with, and the sales are dated
    // within March 2026.
    StripeAccess::setReport(model(), sales, {}, StripeReportingPeriod::thisMonth,
                            StripeReportingPeriod::thisMonth);
    if (*c.revenueCatCurrency != '\0') {
        // Called only for a row that names a currency, so the other rows leave the model without
        // any revenue at all.
        RevenueCatActivityAccess::setRevenue(rcModel(), 12.5,
                                             QString::fromLatin1(c.revenueCatCurrency));
    }
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    QStringList options;
    for (const QString& code : view.overviewCurrencyOptions()) {
        options << code;
    }
    // Compared in order: usd, eur, usd has to come out as EUR, USD, with the duplicate dropped and
    // the codes sorted.
    EXPECT_EQ(options, c.expected);
    auto* picker = findView<QComboBox>(&view, QStringLiteral("popover.today.currency"));
    ASSERT_NE(picker, nullptr);
    // The picker exists in each case and is merely hidden below two currencies, so its visibility
    // is tested and not its presence.
    EXPECT_EQ(isShown(picker), c.expected.size() >= 2);
    if (c.expected.size() >= 2) {
        EXPECT_EQ(picker->count(), c.expected.size());
        EXPECT_EQ(picker->accessibleName(), QStringLiteral("Tray currency"));
        EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("popover-today-currencies")));
    }
}

// In "revenueCatAlone" the Stripe sales are in two currencies, but the source is RevenueCat: only
// its EUR may count, so the picker stays hidden. Options gathered from both providers would give
// three.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopoverCurrencyTest,
    ::testing::Values(
        CurrencyCase{
            "oneStripeCurrency", "stripe", {"usd"}, "", QStringList{QStringLiteral("USD")}},
        CurrencyCase{"twoStripeCurrencies",
                     "stripe",
                     {"usd", "eur", "usd"},
                     "",
                     QStringList{QStringLiteral("EUR"), QStringLiteral("USD")}},
        CurrencyCase{"revenueCatAlone",
                     "revenueCat",
                     {"usd", "gbp"},
                     "eur",
                     QStringList{QStringLiteral("EUR")}}),
    [](const ::testing::TestParamInfo<CurrencyCase>& testCase) {
        return std::string(testCase.param.name);
    });

// Adds a feed mixed from both providers, with times interleaved so that the merged order differs
// from either provider's own list.
class PopoverActivityTest : public PopoverSectionsTest {
public:
    // Three Stripe payments, a newer Stripe refund, and three RevenueCat events (one a refund).
    void loadActivity() {
        StripeAccess::setAccounts(
            model(), {stripeAccount(QStringLiteral("acct_1"), QStringLiteral("Shop"), true)});
        StripeAccess::setPayments(
            model(), {popoverPayment(QStringLiteral("pi_1"), 1900, utcSeconds(2026, 3, 10, 10)),
                      popoverPayment(QStringLiteral("pi_2"), 2900, utcSeconds(2026, 3, 9, 10)),
                      popoverPayment(QStringLiteral("pi_3"), 3900, utcSeconds(2026, 3, 8, 10))});
        // Dated 11:00 on 10 March, an hour after the newest payment, so it would head the list if
        // Stripe refunds were let in. It could not go unnoticed by falling below the five-row
        // limit.
        StripeAccess::setRecent(model(),
                                {transaction(-1900, QStringLiteral("usd"), QStringLiteral("refund"),
                                             utcSeconds(2026, 3, 10, 11))});
        RevenueCatActivityAccess::setProjects(
            rcModel(), {RevenueCatProject{QStringLiteral("proj_a"), QStringLiteral("Alpha")}},
            {QStringLiteral("proj_a")}, {QStringLiteral("proj_a")});
        RevenueCatActivityAccess::setSelection(rcModel(), QStringLiteral("proj_a"), false);
        RevenueCatActivityAccess::setConnected(rcModel(), true);
        // The times fall between and after the payments. ev_3, on 7 March, is the oldest entry of
        // all and serves as the sixth row that the limit has to cut off.
        RevenueCatActivityAccess::setActivities(
            rcModel(),
            {popoverEvent("ev_1", "INITIAL_PURCHASE", utcSeconds(2026, 3, 10, 9), 4.99),
             popoverEvent("ev_2", "REFUND", utcSeconds(2026, 3, 9, 12), -4.99),
             popoverEvent("ev_3", "RENEWAL", utcSeconds(2026, 3, 7, 12), 9.99)},
            clock->now());
    }
    // Reads direct children only, so widgets nested inside a row are not visited, and skips those
    // without an activityID, such as dividers. A missing list gives an empty result, so a test
    // expecting rows fails on the comparison and does not crash.
    std::vector<QString> shownIDs() {
        std::vector<QString> ids;
        auto* list = findView(&popover(), QStringLiteral("popover.activity.rows"));
        if (list == nullptr) {
            return ids;
        }
        for (const QWidget* row : list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (row->property("activityID").isValid()) {
                ids.push_back(row->property("activityID").toString());
            }
        }
        return ids;
    }
};

TEST_F(PopoverActivityTest, ListsTheFiveNewestRowsOfBothProvidersWithoutStripeRefunds) {
    loadActivity();
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    // Drops what start-up recorded, so the comparison below sees only the calls caused by opening
    // Activity.
    calls.clear();
    choose(MenuBarSection::activity);
    // Coming on screen asks for the feed, without force.
    EXPECT_EQ(calls, QStringList{QStringLiteral("revenueCat.activities automatic")});
    // Newest first across both providers: pi_1 on 10 March at 10:00, ev_1 the same day at 9:00,
    // ev_2 on 9 March at 12:00, pi_2 that day at 10:00, and pi_3 on 8 March. ev_2 is a refund too,
    // but a RevenueCat one, and those stay.
    const std::vector<QString> expected{
        QStringLiteral("stripe:pi_1"), QStringLiteral("revenuecat:proj_a:ev_1"),
        QStringLiteral("revenuecat:proj_a:ev_2"), QStringLiteral("stripe:pi_2"),
        QStringLiteral("stripe:pi_3")};
    EXPECT_EQ(shownIDs(), expected);
    EXPECT_EQ(countShown(&view, QStringLiteral("popover.activity.divider")), 4);
    EXPECT_TRUE(isShown(findView(&view, QStringLiteral("popover.activity.openFull"))));
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("popover-activity")));

    // One provider at a time.
    auto* filter = findView<QComboBox>(&view, QStringLiteral("popover.activity.providerFilter"));
    ASSERT_NE(filter, nullptr);
    // Emits the signal a user's choice would send, with the index of the Stripe entry. The
    // emission does not change the box's current index, so the section has to act on the index it
    // is handed.
    filter->activated(1);
    settleEvents();
    EXPECT_EQ(shownIDs(),
              (std::vector<QString>{QStringLiteral("stripe:pi_1"), QStringLiteral("stripe:pi_2"),
                                    QStringLiteral("stripe:pi_3")}));
    calls.clear();
    findView<QPushButton>(&view, QStringLiteral("popover.activity.openFull"))->click();
    settleEvents();
    // The order matters: the dashboard is requested before the panel closes. The word "activity"
    // comes from the preference, so the section has to be stored before the dashboard call.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("dashboard activity"), QStringLiteral("close")}));
}

TEST_F(PopoverActivityTest, WithoutRowsShowsTheStateOfTheProviders) {
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    choose(MenuBarSection::activity);
    // Nothing connected: the way to the Sources section.
    auto* message = findView<QLabel>(&view, QStringLiteral("popover.emptyState.message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Connect a source to see activity."));
    EXPECT_FALSE(
        findView<QToolButton>(&view, QStringLiteral("popover.activity.refresh"))->isEnabled());

    // RevenueCat loading: the loading line, even with Stripe connected.
    StripeAccess::setConnected(model(), true);
    RevenueCatActivityAccess::setActivitiesLoading(rcModel(), true);
    announceBoth();
    EXPECT_TRUE(isShown(findView(&view, QStringLiteral("popover.activity.loading"))));

    // Connected, nothing loading, no rows: the payments text, else the plain line.
    RevenueCatActivityAccess::setActivitiesLoading(rcModel(), false);
    // An empty payment list together with a text: the text has to take the place of the rows, so
    // the user reads why the list is empty.
    StripeAccess::setPayments(model(), {}, QStringLiteral("Payment Intents: Read is missing."));
    announceBoth();
    EXPECT_EQ(findView<QLabel>(&view, QStringLiteral("popover.activity.message"))->text(),
              QStringLiteral("Payment Intents: Read is missing."));

    // Including another project reloads the feed at once, forced.
    calls.clear();
    // Only the last argument holds a project, so the set of included projects is what changes
    // here.
    RevenueCatActivityAccess::setProjects(rcModel(), {}, {}, {QStringLiteral("proj_b")});
    announceBoth();
    // Exactly one entry is allowed, although both models announce. The reload is forced, yet its
    // origin stays automatic because no one pressed refresh.
    EXPECT_EQ(calls, QStringList{QStringLiteral("revenueCat.activities force automatic")});
}

TEST_F(PopoverSectionsTest, InsightsShowTheStripeSectionForAllAndTheCardsForRevenueCat) {
    StripeAccess::setAccounts(
        model(), {stripeAccount(QStringLiteral("acct_1"), QStringLiteral("Shop"), true)});
    RevenueCatActivityAccess::setProjects(
        rcModel(), {RevenueCatProject{QStringLiteral("proj_a"), QStringLiteral("Alpha")}},
        {QStringLiteral("proj_a")}, {QStringLiteral("proj_a")});
    RevenueCatActivityAccess::setSelection(rcModel(), QStringLiteral("proj_a"), false);
    RevenueCatActivityAccess::setConnected(rcModel(), true);
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    choose(MenuBarSection::insights);
    // All: both selectors, the Stripe section with its metric cards, no separate cards.
    const QWidget* stripe = findView(&view, QStringLiteral("stripe.insights"));
    ASSERT_NE(stripe, nullptr);
    EXPECT_NE(findView(&view, QStringLiteral("popover.insights.stripeAccount")), nullptr);
    EXPECT_NE(findView(&view, QStringLiteral("popover.insights.revenueCatProject")), nullptr);
    // findChildren counts hidden widgets as well, so this rules out a second grid kept somewhere
    // out of sight. Together with the ancestor check below, it shows that the one grid belongs to
    // the Stripe section.
    EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("insights.metricCards")).size(), 1);
    EXPECT_TRUE(stripe->isAncestorOf(findView(&view, QStringLiteral("insights.metricCards"))));
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("popover-insights")));

    // RevenueCat: the project selector and the RevenueCat cards alone.
    view.setProviderSelectionRawValue(QStringLiteral("revenueCat"));
    settleEvents();
    // Null again means removed and not just hidden. The cards checked below can then no longer be
    // the ones inside the Stripe section.
    EXPECT_EQ(findView(&view, QStringLiteral("stripe.insights")), nullptr);
    EXPECT_EQ(findView(&view, QStringLiteral("popover.insights.stripeAccount")), nullptr);
    EXPECT_NE(findView(&view, QStringLiteral("popover.insights.revenueCatProject")), nullptr);
    EXPECT_NE(findView(&view, QStringLiteral("insights.metricCards")), nullptr);
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("popover-insights-revenuecat")));

    // A stored text that is no source reads as All.
    view.setProviderSelectionRawValue(QStringLiteral("everything"));
    settleEvents();
    // The selection before this was RevenueCat, which has no Stripe section. Its return shows that
    // an unknown text really moves the view to All and does not leave the earlier choice standing.
    EXPECT_NE(findView(&view, QStringLiteral("stripe.insights")), nullptr);
}

}  // namespace
}  // namespace vk::test
