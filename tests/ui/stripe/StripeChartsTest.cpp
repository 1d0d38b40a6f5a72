/*
 * Checks three Stripe views at two levels: the static functions that turn transactions or balance
 * snapshots into points, verdicts, ranges and labels, and the widgets that show them. Amounts go
 * in as 64-bit integers in the currency's smallest unit. The activity functions scale them to
 * whole currency units, while the balance trend's points keep them unscaled. Time zones are passed
 * in explicitly, so day boundaries do not depend on the machine running the tests. Several tests
 * also lay their widgets out in a host and save a picture.
 */
#include "ui/stripe/StripeActivityChartView.h"
#include "ui/stripe/StripeActivityInsightView.h"
#include "ui/stripe/StripeBalanceTrendView.h"

#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/stripe/StripeViewFixture.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include <limits>

namespace vk::test {
namespace {

using ui::StripeActivityChartView;
using ui::StripeActivityInsightView;
using ui::StripeBalanceTrendView;
using Tone = StripeActivityInsightView::Tone;

// Pushes a comparison past 64 bits: taking away -1 overflows at once, while taking away 1 leaves a
// difference that fits but is too large for a percentage.
constexpr std::int64_t maxAmount = std::numeric_limits<std::int64_t>::max();
// Used as minAmount + 1 against 1. The difference is exactly the minimum, which fits, but its
// magnitude does not, so there is no amount to print.
constexpr std::int64_t minAmount = std::numeric_limits<std::int64_t>::min();

// --- Activity insight ---

struct VerdictCase {
    // Also becomes the suffix of the generated test name, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    // Empty means that the total could not be summed, which is different from a total of zero.
    std::optional<std::int64_t> current;
    std::optional<std::int64_t> previous;
    // When false, it decides the verdict whatever the two amounts are.
    bool available;
    const char* text;
    const char* symbol;
    Tone tone;
};

// Adds nothing to the base; it gives the parameterized tests a name and fixes their parameter
// type.
class ActivityVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

// Several conditions can hold for one pair of amounts, so their order is part of the contract.
// With 0 and 0, for example, an unavailable comparison is reported before the lack of activity.
TEST_P(ActivityVerdictTest, ChoosesTheFirstMatchingRow) {
    const VerdictCase& c = GetParam();
    // The period's name and the currency are the same for every row, so the rows differ just in
    // the amounts and the availability.
    const auto status = StripeActivityInsightView::status(
        c.current, c.previous, c.available, QStringLiteral("previous day"), QStringLiteral("usd"));
    EXPECT_EQ(status.text, QString::fromUtf8(c.text));
    EXPECT_EQ(status.symbol, QLatin1String(c.symbol));
    EXPECT_EQ(status.tone, c.tone);
}

// Percentages are rounded, with halves going away from zero: 10040 against 10000 is 0.4% and
// counts as the same, 10050 is 0.5% and reads 1% up, and 9950 reads 1% down. A negative amount on
// either side switches to money: 1000 - (-500) = 1500 gives $15.00, and -700 - 500 = -1200 gives
// $12.00 down. For -1 against the maximum, the subtraction still fits and yields the minimum, but
// turning that into a positive figure overflows.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActivityVerdictTest,
    ::testing::Values(
        VerdictCase{"unavailableWinsOverEmpty", 0, 0, false, "Comparison unavailable",
                    "minus.circle", Tone::secondary},
        VerdictCase{"refundsOnlyWithoutBaseline", -300, 0, true,
                    "Activity this period; no prior baseline", "sparkle", Tone::gold},
        VerdictCase{"bothEmpty", 0, 0, true, "No activity in either period", "equal.circle",
                    Tone::secondary},
        VerdictCase{"roundsToZero", 10040, 10000, true, "About the same as previous day",
                    "equal.circle", Tone::secondary},
        VerdictCase{"onePercentUp", 10050, 10000, true, "1% up vs previous day", "arrow.up.right",
                    Tone::green},
        VerdictCase{"onePercentDown", 9950, 10000, true, "1% down vs previous day",
                    "arrow.down.right", Tone::red},
        VerdictCase{"negativeBaselineStatesMoney", 1000, -500, true, "Up $15.00 vs previous day",
                    "arrow.up.right", Tone::green},
        VerdictCase{"equalNegatives", -500, -500, true, "No change vs previous day", "equal.circle",
                    Tone::secondary},
        VerdictCase{"negativeCurrentStatesMoney", -700, 500, true, "Down $12.00 vs previous day",
                    "arrow.down.right", Tone::red},
        VerdictCase{"differenceOverflows", maxAmount, -1, true, "Change unavailable",
                    "minus.circle", Tone::secondary},
        VerdictCase{"negatedDifferenceOverflows", -1, maxAmount, true, "Change unavailable",
                    "minus.circle", Tone::secondary},
        VerdictCase{"minimumAgainstOne", minAmount + 1, 1, true, "Change unavailable",
                    "minus.circle", Tone::secondary},
        // A percentage beyond 64 bits is no percentage: the money difference is stated.
        VerdictCase{"percentageTooLarge", maxAmount, 1, true,
                    "Up $92,233,720,368,547,758.06 vs previous day", "arrow.up.right", Tone::green},
        VerdictCase{"unsummableTotal", std::nullopt, 100, true, "Change unavailable",
                    "minus.circle", Tone::secondary}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Both transactions fall on 9 March and differ in the case of the currency code. They merge into a
// single day, which is one point and too few for a line.
TEST(ActivityInsightTest, SparklineNeedsTwoDaysAndCountsCurrencyInAnyCase) {
    const QTimeZone zone = QTimeZone::utc();
    std::vector<StripeBalanceTransaction> oneDay{
        transaction(1000, QStringLiteral("USD"), QStringLiteral("charge"), utcSeconds(2026, 3, 9)),
        transaction(-200, QStringLiteral("usd"), QStringLiteral("refund"),
                    utcSeconds(2026, 3, 9, 18))};
    // Here 1000 - 200 = 800 stands against an empty previous period, so the baseline is zero and
    // no percentage can be formed.
    StripeActivityInsightView single(oneDay, {}, true, StripeReportingPeriod::today,
                                     QStringLiteral("usd"), nullptr, zone);
    EXPECT_EQ(single.sparkline(), nullptr);
    EXPECT_EQ(single.shownStatus().text, QStringLiteral("Activity this period; no prior baseline"));

    // Adds a second day of 500 to the 800 of the first, which is what makes the sparkline appear.
    auto twoDays = oneDay;
    twoDays.push_back(
        transaction(500, QStringLiteral("usd"), QStringLiteral("charge"), utcSeconds(2026, 3, 10)));
    // A transaction in another currency that must not count: with it the total would be 2299
    // instead of 1300, and the verdict below would change.
    twoDays.push_back(
        transaction(999, QStringLiteral("eur"), QStringLiteral("charge"), utcSeconds(2026, 3, 10)));
    std::vector<StripeBalanceTransaction> previous{
        transaction(1300, QStringLiteral("usd"), QStringLiteral("charge"), utcSeconds(2026, 3, 2))};
    QWidget host;
    ui::theme::applyWindowBackground(&host);
    auto* column = new QVBoxLayout(&host);
    auto* view =
        new StripeActivityInsightView(twoDays, previous, true, StripeReportingPeriod::last7Days,
                                      QStringLiteral("usd"), &host, zone);
    column->addWidget(view);
    // The unavailable state is added beneath the first view for the picture; no expectation looks
    // at it.
    column->addWidget(new StripeActivityInsightView({}, {}, false, StripeReportingPeriod::thisMonth,
                                                    QStringLiteral("usd"), &host, zone));
    ASSERT_NE(view->sparkline(), nullptr);
    EXPECT_EQ(view->sparkline()->size(), QSize(150, 50));
    EXPECT_EQ(view->sparkline()->accessibleName(),
              QStringLiteral("Daily payment activity line chart for Last 7 days, USD"));
    // 800 + 500 against 1,300: about the same.
    EXPECT_EQ(view->shownStatus().text, QStringLiteral("About the same as previous 7 days"));
    // Points are in whole currency units: 1000 - 200 = 800 cents becomes 8.0, and 500 becomes 5.0.
    // The euro amount adds no point and does not raise the second one.
    const auto points = StripeActivityInsightView::points(twoDays, QStringLiteral("usd"), zone);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[0].amount, 8.0);
    EXPECT_DOUBLE_EQ(points[1].amount, 5.0);
    host.resize(560, 260);
    host.show();
    EXPECT_TRUE(saveScreenshot(&host, QStringLiteral("stripe-activity-insight")));
}

// The two charges on 9 March add up to one more than 64 bits can hold. That day is left out
// instead of wrapping to a negative bar, and the 100 cents of 10 March survive as 1.0.
TEST(ActivityInsightTest, ADayBeyondSixtyFourBitsIsDropped) {
    const QTimeZone zone = QTimeZone::utc();
    const auto points = StripeActivityInsightView::points(
        {transaction(maxAmount, QStringLiteral("usd"), QStringLiteral("charge"),
                     utcSeconds(2026, 3, 9)),
         transaction(1, QStringLiteral("usd"), QStringLiteral("charge"), utcSeconds(2026, 3, 9)),
         transaction(100, QStringLiteral("usd"), QStringLiteral("charge"),
                     utcSeconds(2026, 3, 10))},
        QStringLiteral("usd"), zone);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_DOUBLE_EQ(points[0].amount, 1.0);
}

// --- Balance trend ---

StripeBalanceSnapshot snapshot(const QDateTime& date, std::optional<std::int64_t> available,
                               bool live = true, std::optional<std::int64_t> pending = {}) {
    // Amounts are filed under "USD" while input() asks for "usd", so the tests built on this
    // helper also rely on the lookup ignoring case.
    StripeBalanceSnapshot s;
    s.date = date;
    s.livemode = live;
    // No value means no entry for the currency at all, which the view must tell apart from a
    // balance of zero.
    if (available) {
        s.available[QStringLiteral("USD")] = *available;
    }
    if (pending) {
        s.pending[QStringLiteral("USD")] = *pending;
    }
    return s;
}

// Fixes the clock and the zone for the trend tests, so ages and period limits can be written as
// offsets from start or now.
class BalanceTrendTest : public ::testing::Test {
public:
    // This month's start in UTC, and the present ten days later.
    const QDateTime start{QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc()};
    // Noon on 10 March. It is computed from start, which must stay declared above it because
    // members are initialized in declaration order.
    const QDateTime now = start.addDays(9).addSecs(12 * 3600);
    const QTimeZone zone = QTimeZone::utc();

    // The default amount is 0.4% above the 10000 that many snapshots use, so an untouched input
    // reads as about the same.
    StripeBalanceTrendView::Input input(std::vector<StripeBalanceSnapshot> history,
                                        std::int64_t amount = 10040) const {
        StripeBalanceTrendView::Input in;
        in.currency = QStringLiteral("usd");
        in.amount = amount;
        in.livemode = true;
        in.history = std::move(history);
        in.period = StripeReportingPeriod::thisMonth;
        in.asOf = now;
        return in;
    }
    // Passes the same kind of input to the static comparison, for tests that need just the verdict
    // and no widget.
    StripeBalanceTrendView::Comparison comparison(std::vector<StripeBalanceSnapshot> history,
                                                  std::int64_t amount = 10040) const {
        return StripeBalanceTrendView::comparison(input(std::move(history), amount), zone);
    }
};

TEST_F(BalanceTrendTest, EmptyHistoryShowsOnlyTheLivePointAndBuildsHistory) {
    const auto in = input({});
    const auto points = StripeBalanceTrendView::points(in, zone);
    ASSERT_EQ(points.size(), 1u);
    // The single point is the current amount placed at asOf, not a stored snapshot.
    EXPECT_EQ(points[0].date, now);
    const auto verdict = StripeBalanceTrendView::comparison(in, zone);
    EXPECT_EQ(verdict.text, QStringLiteral("Building this month history"));
    EXPECT_EQ(verdict.symbol, QStringLiteral("clock"));
    // One point cannot form a line, so the widget builds its placeholder and leaves chart() null.
    StripeBalanceTrendView view(in, nullptr, zone);
    EXPECT_EQ(view.chart(), nullptr);
    EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("stripe.balanceTrend.placeholder")), nullptr);
}

// The live point is added only if it says something new. A snapshot 59 minutes old stands for the
// present by itself, while one 61 minutes old gets the current amount added after it.
TEST_F(BalanceTrendTest, LivePointOnlyWhenTheNewestSnapshotIsOverAnHourOld) {
    const auto recent =
        StripeBalanceTrendView::points(input({snapshot(now.addSecs(-59 * 60), 100)}), zone);
    EXPECT_EQ(recent.size(), 1u);
    // The newer snapshot is listed first on purpose, so the result also shows that points are
    // sorted by date. Two snapshots and the live point make three.
    const auto stale = StripeBalanceTrendView::points(
        input({snapshot(now.addSecs(-61 * 60), 100), snapshot(start.addDays(1), 90)}), zone);
    ASSERT_EQ(stale.size(), 3u);
    EXPECT_EQ(stale[0].date, start.addDays(1));  // sorted
    EXPECT_EQ(stale[2].date, now);
    // The amount stays in the smallest unit here, 10040 and not 100.40, unlike the points of the
    // activity views.
    EXPECT_DOUBLE_EQ(stale[2].amount, 10040);
}

TEST_F(BalanceTrendTest, OtherModeAndMissingCurrencyCountNeither) {
    // Both dates would qualify as a baseline, one exactly at the start and one a minute before it.
    // Each is ruled out by a single trait: the wrong mode, or no available amount.
    const std::vector<StripeBalanceSnapshot> history{
        snapshot(start, 10000, false),                            // test mode
        snapshot(start.addSecs(-60), std::nullopt, true, 10000),  // pending only
    };
    // The one remaining point is the live one, so neither snapshot was drawn.
    EXPECT_EQ(StripeBalanceTrendView::points(input(history), zone).size(), 1u);
    EXPECT_EQ(comparison(history).symbol, QStringLiteral("clock"));
}

struct BaselineCase {
    const char* name;
    // Subtracted from the start of the period, so a larger number means an older snapshot.
    qint64 secondsBeforeStart;
    std::int64_t baseline;
    std::int64_t current;
    const char* text;
    const char* symbol;
};

// Combines the existing fixture with parameters. WithParamInterface is used because TestWithParam
// would bring in a second copy of the Test base class.
class BalanceBaselineTest : public BalanceTrendTest,
                            public ::testing::WithParamInterface<BaselineCase> {};

TEST_P(BalanceBaselineTest, ComparesWithTheLatestSnapshotAtOrBeforeTheStart) {
    const BaselineCase& c = GetParam();
    // The history holds a single snapshot, so the verdict depends only on that snapshot's age, its
    // amount and the current amount.
    const auto verdict =
        comparison({snapshot(start.addSecs(-c.secondsBeforeStart), c.baseline)}, c.current);
    EXPECT_EQ(verdict.text, QString::fromUtf8(c.text));
    EXPECT_EQ(verdict.symbol, QLatin1String(c.symbol));
}

// The baseline may be at most 36 hours older than the start: exactly 129600 seconds is accepted,
// one second more is not. Changes are rounded to whole percents, so 10040 against 10000 is 0.4%
// and the same, 12000 is +20%, and 9950 is -0.5% and shown as 1% down with a true minus sign. A
// baseline of zero cannot be divided by, and a negative current amount gives no percentage either;
// both fall back to the history text.
INSTANTIATE_TEST_SUITE_P(
    Cases, BalanceBaselineTest,
    ::testing::Values(
        BaselineCase{"atTheStart", 0, 10000, 10040, "About the same vs start of period", "equal"},
        BaselineCase{"up", 3600, 10000, 12000, "+20% vs start of period", "arrow.up.right"},
        BaselineCase{"downWithMinusSign", 3600, 10000, 9950, "\u22121% vs start of period",
                     "arrow.down.right"},
        BaselineCase{"exactly36Hours", 36 * 3600, 10000, 10040, "About the same vs start of period",
                     "equal"},
        BaselineCase{"aSecondTooOld", 36 * 3600 + 1, 10000, 10040, "Building this month history",
                     "clock"},
        BaselineCase{"zeroBaseline", 60, 0, 10040, "Building this month history", "clock"},
        BaselineCase{"negativeCurrent", 60, 10000, -5, "Building this month history", "clock"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The amounts tell the two candidates apart: 12000 is +20% against the first one's 10000, but
// would be +140% against the second one's 5000.
TEST_F(BalanceTrendTest, SameDateBaselinesKeepTheFirstInHistoryOrder) {
    const QDateTime at = start.addSecs(-60);
    EXPECT_EQ(comparison({snapshot(at, 10000), snapshot(at, 5000)}, 12000).text,
              QStringLiteral("+20% vs start of period"));
}

TEST(BalanceTrendDomainTest, MarginIsThirtySecondsOrSixPercent) {
    const QDateTime t0(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc());
    // Gives the seconds by which the range starts before the first point. The optional can be
    // dereferenced because there are two points.
    const auto margin = [&](qint64 span) {
        const auto domain = StripeBalanceTrendView::chartDomain({{t0, 1}, {t0.addSecs(span), 2}});
        return domain->first.secsTo(t0);
    };
    // The larger of the two values applies: 6% of 40 is 2.4 and of 400 is 24, so both get 30
    // seconds, while 6% of 10000 is 600. The two rules meet at a span of 500 seconds.
    EXPECT_EQ(margin(40), 30);
    EXPECT_EQ(margin(400), 30);
    EXPECT_EQ(margin(10000), 600);
    // Without points there is no range to widen, so the result is empty instead of some default
    // span.
    EXPECT_FALSE(StripeBalanceTrendView::chartDomain({}).has_value());
}

TEST_F(BalanceTrendTest, ScreenshotsOfTheRegularAndCompactTrend) {
    QWidget host;
    ui::theme::applyWindowBackground(&host);
    auto* column = new QVBoxLayout(&host);
    std::vector<StripeBalanceSnapshot> history;
    const std::int64_t values[] = {10000, 10400, 9800, 11000, 11800, 12500};
    for (int i = 0; i < 6; ++i) {
        // The first snapshot is moved an hour before the start so that it can serve as the
        // baseline; the others lie at midnight on 2 to 6 March. The current 12900 is then 29%
        // above the baseline of 10000.
        history.push_back(snapshot(start.addDays(i).addSecs(-(i == 0 ? 3600 : 0)), values[i]));
    }
    auto regular = input(history, 12900);
    auto* trend = new StripeBalanceTrendView(regular, &host, zone);
    // Fatal because the lines below read the chart's height and name through this pointer.
    ASSERT_NE(trend->chart(), nullptr);
    EXPECT_EQ(trend->chart()->height(), 104);
    // The code appears as the input spelled it, in lower case, whereas the activity sparkline's
    // name has it in capitals.
    EXPECT_EQ(trend->chart()->accessibleName(),
              QStringLiteral("This month available Stripe balance trend for usd"));
    column->addWidget(trend);
    auto compact = regular;
    // A copy with the same history, so the compact trend differs in layout and, with 8000 against
    // 10000, shows a fall.
    compact.compact = true;
    compact.amount = 8000;
    column->addWidget(new StripeBalanceTrendView(compact, &host, zone));
    // With no history this one shows the placeholder, which puts the third state into the picture.
    column->addWidget(new StripeBalanceTrendView(input({}), &host, zone));
    host.resize(320, 360);
    host.show();
    EXPECT_TRUE(saveScreenshot(&host, QStringLiteral("stripe-balance-trend")));
}

// --- Activity chart ---

TEST(ActivityChartTest, BarsPerLocalDayAndCategoryAcrossADaylightSavingChange) {
    // Berlin moves to summer time in the night to 29 March 2026.
    const QTimeZone berlin("Europe/Berlin");
    // Fails early if the system has no data for this zone, since the dates built below would be
    // invalid without it.
    ASSERT_TRUE(berlin.isValid());
    // Turns a Berlin wall-clock time in March 2026 into epoch seconds, so the cases can be written
    // as local times on either side of the clock change.
    const auto local = [&](int day, int hour, int minute = 0, int second = 0) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second), berlin)
            .toSecsSinceEpoch();
    };
    // The charges on the 28th sit on the first and the last second of that local day and must
    // share a bar: 1000 + 500 = 15.00. On the 29th, 700 + 300 = 10.00, as the payout and the fee
    // are left out. The refund on the 30th is positive and keeps its sign, giving 0.5.
    const std::vector<StripeBalanceTransaction> transactions{
        transaction(1000, QStringLiteral("usd"), QStringLiteral("charge"), local(28, 0, 0, 0)),
        transaction(500, QStringLiteral("usd"), QStringLiteral("charge"), local(28, 23, 59, 59)),
        transaction(-200, QStringLiteral("usd"), QStringLiteral("refund"), local(28, 12)),
        transaction(700, QStringLiteral("usd"), QStringLiteral("charge"), local(29, 0, 0, 1)),
        transaction(300, QStringLiteral("usd"), QStringLiteral("charge"), local(29, 23, 30)),
        transaction(900, QStringLiteral("usd"), QStringLiteral("payout"), local(29, 10)),
        // A reporting category that is neither charge nor refund wins over the type.
        transaction(400, QStringLiteral("usd"), QStringLiteral("charge"), local(29, 11),
                    QStringLiteral("fee")),
        transaction(50, QStringLiteral("usd"), QStringLiteral("refund"), local(30, 1)),
    };
    const auto points =
        StripeActivityChartView::points(transactions, QStringLiteral("USD"), berlin);
    using Category = StripeSalesCategory;
    // Four points from eight transactions, ordered by day and, within a day, charge before refund.
    // A category without transactions on a day gets no point here.
    ASSERT_EQ(points.size(), 4u);
    // The expected dates come from startOfDay() in the same zone, because the starts of the 29th
    // and the 30th are just 23 hours apart.
    const QDateTime day28 = QDate(2026, 3, 28).startOfDay(berlin);
    const QDateTime day29 = QDate(2026, 3, 29).startOfDay(berlin);
    const QDateTime day30 = QDate(2026, 3, 30).startOfDay(berlin);
    EXPECT_EQ(points[0], (StripeActivityChartView::Point{day28, Category::charge, 15.0}));
    EXPECT_EQ(points[1], (StripeActivityChartView::Point{day28, Category::refund, -2.0}));
    // The 23-hour day holds both of its charges.
    EXPECT_EQ(points[2], (StripeActivityChartView::Point{day29, Category::charge, 10.0}));
    EXPECT_EQ(points[3], (StripeActivityChartView::Point{day30, Category::refund, 0.5}));
}

TEST(ActivityChartTest, QuietDaysBetweenActiveOnesKeepTheirPlace) {
    // Charges on the 2nd and the 9th, a refund on the 9th: eight days, six of them empty.
    const QTimeZone zone = QTimeZone::utc();
    StripeActivityChartView card(
        {transaction(4200, QStringLiteral("usd"), QStringLiteral("charge"), utcSeconds(2026, 3, 2)),
         transaction(3100, QStringLiteral("usd"), QStringLiteral("charge"), utcSeconds(2026, 3, 9)),
         transaction(-700, QStringLiteral("usd"), QStringLiteral("refund"),
                     utcSeconds(2026, 3, 9))},
        StripeReportingPeriod::thisMonth, nullptr, zone);
    auto* chart = card.findChild<QChartView*>(QStringLiteral("stripe.activityChart.bars"));
    ASSERT_NE(chart, nullptr);
    // value(0) gives null for an empty list and qobject_cast passes null on, so a missing axis
    // ends in the assertion below and not in a crash.
    auto* axis = qobject_cast<QBarCategoryAxis*>(chart->chart()->axes(Qt::Horizontal).value(0));
    ASSERT_NE(axis, nullptr);
    // From the 2nd to the 9th, both included. Categories made from active days alone would give 2
    // and put the bars side by side.
    EXPECT_EQ(axis->count(), 8);
    auto* series = qobject_cast<QBarSeries*>(chart->chart()->series().value(0));
    ASSERT_NE(series, nullptr);
    const QList<QBarSet*> sets = series->barSets();
    ASSERT_EQ(sets.size(), 2);
    QList<qreal> charges;
    QList<qreal> refunds;
    // Bar sets are matched to categories by position, so quiet days need an explicit zero in both
    // sets; otherwise the last charge would slide to the second slot.
    for (int i = 0; i < sets[0]->count(); ++i) {
        charges.append(sets[0]->at(i));
        refunds.append(sets[1]->at(i));
    }
    EXPECT_EQ(charges, (QList<qreal>{42, 0, 0, 0, 0, 0, 0, 31}));
    EXPECT_EQ(refunds, (QList<qreal>{0, 0, 0, 0, 0, 0, 0, -7}));
    EXPECT_EQ(axis->at(0), QStringLiteral("Mar 2"));
    card.resize(560, 300);
    card.show();
    EXPECT_TRUE(saveScreenshot(&card, QStringLiteral("stripe-activity-chart-quiet-days")));

    // Calendar days, not 24-hour steps: across the change to summer time (Berlin, 29 March) the
    // days run 28, 29, 30, 31 March.
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // Two charges 48 hours apart touch four calendar days. Adding 24 hours to 23:30 on the 28th
    // already gives 00:30 on the 30th, so stepping by hours would skip the short day.
    const auto points = StripeActivityChartView::points(
        {transaction(100, QStringLiteral("usd"), QStringLiteral("charge"),
                     QDateTime(QDate(2026, 3, 28), QTime(23, 30), berlin).toSecsSinceEpoch()),
         transaction(100, QStringLiteral("usd"), QStringLiteral("charge"),
                     QDateTime(QDate(2026, 3, 31), QTime(0, 30), berlin).toSecsSinceEpoch())},
        QStringLiteral("USD"), berlin);
    EXPECT_EQ(StripeActivityChartView::chartDays(points, berlin),
              (std::vector<QDate>{QDate(2026, 3, 28), QDate(2026, 3, 29), QDate(2026, 3, 30),
                                  QDate(2026, 3, 31)}));
    // No points means no first or last day, and the result must be an empty list.
    EXPECT_TRUE(StripeActivityChartView::chartDays({}, berlin).empty());
}

// The number of decimals depends on the currency: the same 1500 is 1500 yen but 1.5 dinars, so a
// fixed division by 100 would be wrong for both.
TEST(ActivityChartTest, ExponentsOfZeroAndThreeDecimalCurrencies) {
    const QTimeZone zone = QTimeZone::utc();
    const auto jpy = StripeActivityChartView::points(
        {transaction(1500, QStringLiteral("jpy"), QStringLiteral("charge"),
                     utcSeconds(2026, 3, 1))},
        QStringLiteral("JPY"), zone);
    ASSERT_EQ(jpy.size(), 1u);
    EXPECT_DOUBLE_EQ(jpy[0].amount, 1500.0);
    const auto kwd = StripeActivityChartView::points(
        {transaction(1500, QStringLiteral("kwd"), QStringLiteral("charge"),
                     utcSeconds(2026, 3, 1))},
        QStringLiteral("KWD"), zone);
    EXPECT_DOUBLE_EQ(kwd[0].amount, 1.5);
    // Axis labels take amounts that are already scaled. Trailing zeros are dropped, so 12.5 reads
    // $12.5 and not $12.50, and the dinar label stops at three decimals, with its code set off by
    // a no-break space.
    EXPECT_EQ(StripeActivityChartView::axisAmount(1500, QStringLiteral("jpy")),
              QStringLiteral("\u00A51,500"));
    EXPECT_EQ(StripeActivityChartView::axisAmount(12.5, QStringLiteral("usd")),
              QStringLiteral("$12.5"));
    EXPECT_EQ(StripeActivityChartView::axisAmount(1.2345, QStringLiteral("KWD")),
              QStringLiteral("KWD\u00A01.234"));
}

TEST(ActivityChartTest, EmptyCardShowsZeroDollarsAndThePlaceholder) {
    StripeActivityChartView card({}, StripeReportingPeriod::thisMonth, nullptr, QTimeZone::utc());
    // Without transactions there is no currency to list, so the card falls back to USD and has
    // nothing to pick from.
    EXPECT_EQ(card.currency(), QStringLiteral("USD"));
    // isHidden() reads the widget's own flag. The card has not been shown yet, so isVisible()
    // would be false for the placeholder as well and could not tell the two apart.
    EXPECT_TRUE(card.findChild<QComboBox*>()->isHidden());
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("stripe.activityChart.total"))->text(),
              QStringLiteral("$0.00"));
    auto* empty = card.findChild<QWidget*>(QStringLiteral("stripe.activityChart.empty"));
    EXPECT_FALSE(empty->isHidden());
    EXPECT_EQ(empty->height(), 170);
    card.resize(560, 280);
    card.show();
    EXPECT_TRUE(saveScreenshot(&card, QStringLiteral("stripe-activity-chart-empty")));
}

TEST(ActivityChartTest, CurrencyPickerListsEveryCurrencyAndKeepsAPickStillListed) {
    const QTimeZone zone = QTimeZone::utc();
    std::vector<StripeBalanceTransaction> data;
    const std::int64_t amounts[] = {4200, 3100, 5600, 2500, 6100, 4800};
    // One charge a day from 2 to 7 March, each of them a separate point.
    for (int day = 0; day < 6; ++day) {
        data.push_back(transaction(amounts[day], QStringLiteral("usd"), QStringLiteral("charge"),
                                   utcSeconds(2026, 3, 2 + day)));
    }
    data.push_back(transaction(-1200, QStringLiteral("usd"), QStringLiteral("refund"),
                               utcSeconds(2026, 3, 4)));
    data.push_back(
        transaction(-700, QStringLiteral("usd"), QStringLiteral("refund"), utcSeconds(2026, 3, 6)));
    // Euros only as a payout: listed, but nothing to chart.
    data.push_back(transaction(-9000, QStringLiteral("eur"), QStringLiteral("payout"),
                               utcSeconds(2026, 3, 5)));

    StripeActivityChartView card(data, StripeReportingPeriod::thisMonth, nullptr, zone);
    auto* picker = card.findChild<QComboBox*>();
    EXPECT_FALSE(picker->isHidden());
    // EUR stands first although the dollar transactions come earlier in the data, so the list does
    // not follow the order of arrival.
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("EUR"));
    // Starts on the first listed code.
    EXPECT_EQ(card.currency(), QStringLiteral("EUR"));
    // The payout gets its currency into the picker, but it is neither a charge nor a refund and
    // yields no point.
    EXPECT_TRUE(card.shownPoints().empty());
    card.pickCurrency(QStringLiteral("USD"));
    // Six days with charges and two with refunds. The total is net: 26300 in charges less 1900 in
    // refunds gives 24400, or $244.00.
    EXPECT_EQ(card.shownPoints().size(), 8u);
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("stripe.activityChart.total"))->text(),
              QStringLiteral("$244.00"));
    EXPECT_EQ(
        card.findChild<QChartView*>(QStringLiteral("stripe.activityChart.bars"))->accessibleName(),
        QStringLiteral("Stripe charges and refunds for This month in USD"));
    card.resize(560, 300);
    card.show();
    EXPECT_TRUE(saveScreenshot(&card, QStringLiteral("stripe-activity-chart")));

    // New data that still lists USD keeps the pick; data without it falls to the first code.
    data.pop_back();
    // The payout was the last element, so the data now lists dollars alone and the earlier pick is
    // still valid.
    card.setTransactions(data, StripeReportingPeriod::thisMonth);
    EXPECT_EQ(card.currency(), QStringLiteral("USD"));
    card.setTransactions(
        {transaction(10, QStringLiteral("gbp"), QStringLiteral("charge"), utcSeconds(2026, 3, 2))},
        StripeReportingPeriod::thisMonth);
    // The pick cannot survive here: USD is gone from the list, and keeping it would leave a card
    // charting a currency without data.
    EXPECT_EQ(card.currency(), QStringLiteral("GBP"));
}

}  // namespace
}  // namespace vk::test
