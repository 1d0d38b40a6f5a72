/*
 * Checks the texts shown for subscription metrics and the two Stripe rates behind them. The
 * catalogue tests choose cards by mode and limit and turn Stripe figures into text; the RevenueCat
 * tests do the same from a metric's unit, id and title, with separate rules for cards, additional
 * rows and project values. The rate tests feed raw transactions and subscriptions to the
 * calculations. A value that cannot be stated is an empty optional throughout, distinct from a
 * zero.
 */
#include "reporting/MetricValueText.h"
#include "reporting/SubscriptionMetricCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vk {
namespace {

// The name falls back to the id, so tests that do not look at names can leave it out.
RevenueCatOverviewMetric metric(const char* id, const char* unit, double value,
                                const char* name = nullptr) {
    RevenueCatOverviewMetric m;
    m.id = QLatin1String(id);
    m.name = QLatin1String(name != nullptr ? name : id);
    m.unit = QLatin1String(unit);
    m.value = value;
    return m;
}

TEST(MetricCatalogueTest, ModesLimitsAndOrder) {
    const auto titles = [](const std::vector<SubscriptionMetric>& metrics) {
        QStringList list;
        for (const auto& m : metrics) {
            list.append(m.title);
        }
        return list;
    };
    EXPECT_EQ(metric_catalogue::simpleMetrics().size(), 12u);
    EXPECT_EQ(metricModeFromStored(QStringLiteral("advanced")), MetricMode::advanced);
    // Anything but the exact stored word "advanced" falls back to simple mode, including the same
    // word with a capital.
    for (const char* stored : {"simple", "", "Advanced", "fancy"}) {
        EXPECT_EQ(metricModeFromStored(QLatin1String(stored)), MetricMode::simple) << stored;
    }
    // The limit of 5 cuts the twelve simple cards to the first five in catalogue order; the same
    // limit in advanced mode gives four titles, with nothing from the simple list filling the gap.
    EXPECT_EQ(titles(metric_catalogue::visibleMetrics(MetricMode::simple, 5)),
              (QStringList{"MRR", "Revenue", "ARR", "Subscribers", "Active Trials"}));
    EXPECT_EQ(titles(metric_catalogue::visibleMetrics(MetricMode::advanced, 5)),
              (QStringList{"LTV", "LTV per Subscriber", "Trial Conversion", "Refund Rate"}));
}

TEST(MetricCatalogueTest, StripeValuesFromTheMetrics) {
    StripeSubscriptionMetrics m;
    // Amounts are in minor units, so 125000 becomes $1,250.00. Both currencies are shown side by
    // side and never added together, with EUR first although USD is given first here.
    m.monthlyRecurringRevenue = {{QStringLiteral("USD"), 125000}, {QStringLiteral("EUR"), 99900}};
    m.activeSubscribers = 1234;
    m.activeCustomers = 7;
    // With this flag false the count of 7 may hold the same customer twice, so both customer cards
    // stay empty below.
    m.activeCustomersAreDeduplicated = false;
    m.churnRate = 0.125;
    // Looks the card up by kind in both lists. The final return spells out its type because the
    // lambda's return type is deduced and all its returns must agree.
    const auto value = [&](MetricCardKind kind, const StripeMetricFigures& figures) {
        for (const auto* list :
             {&metric_catalogue::simpleMetrics(), &metric_catalogue::advancedMetrics()}) {
            for (const auto& metric : *list) {
                if (metric.kind == kind) {
                    return metric_catalogue::stripeValue(metric, figures);
                }
            }
        }
        return std::optional<QString>();
    };
    // After the metrics come the finished revenue text, the refund rate and the trial conversion
    // rate. Rates are ratios, so 0.2 reads as 20%; the absent conversion rate gives no text.
    StripeMetricFigures figures{m, QStringLiteral("$10.00"), 0.2, std::nullopt};
    EXPECT_EQ(value(MetricCardKind::mrr, figures), QStringLiteral("\u20AC999.00 \u00B7 $1,250.00"));
    EXPECT_EQ(value(MetricCardKind::subscribers, figures), QStringLiteral("1234"));
    EXPECT_EQ(value(MetricCardKind::churn, figures), QStringLiteral("12.5%"));
    EXPECT_EQ(value(MetricCardKind::customers, figures), std::nullopt);
    EXPECT_EQ(value(MetricCardKind::activeCustomers, figures), std::nullopt);
    EXPECT_EQ(value(MetricCardKind::refundRate, figures), QStringLiteral("20%"));
    EXPECT_EQ(value(MetricCardKind::trialConversion, figures), std::nullopt);
    // Without metrics only Revenue and the two rates have a Stripe value.
    StripeMetricFigures bare{std::nullopt, QStringLiteral("$10.00"), 0.2, 0.5};
    EXPECT_EQ(value(MetricCardKind::mrr, bare), std::nullopt);
    EXPECT_EQ(value(MetricCardKind::revenue, bare), QStringLiteral("$10.00"));
    EXPECT_EQ(value(MetricCardKind::trialConversion, bare), QStringLiteral("50%"));
    // No totals give an empty string and not a zero amount, for which there would be no currency.
    EXPECT_EQ(metric_text::formattedMoneyTotals({}), QString());
}

struct CardValueCase {
    const char* name;
    const char* id;
    const char* unit;
    double value;
    const char* cardTitle;
    const char* expected;  // null: none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const CardValueCase& c, std::ostream* os) {
    *os << c.name;
}

class RevenueCatCardValueTest : public ::testing::TestWithParam<CardValueCase> {};

TEST_P(RevenueCatCardValueTest, FormatsByUnitIdAndTitle) {
    const CardValueCase& c = GetParam();
    const auto text = metric_text::revenueCatCardValue(
        metric(c.id, c.unit, c.value), QLatin1String(c.cardTitle), QStringLiteral("usd"));
    if (c.expected == nullptr) {
        EXPECT_FALSE(text.has_value());
    } else {
        EXPECT_EQ(text, QString::fromUtf8(c.expected));
    }
}

// Percentages up to 1 are read as ratios and larger ones as percentages already: 0.4 gives 40%, 1
// gives 100%, 12.5 stays 12.5%. A percent sign in the title is enough without a unit, and churn
// needs neither. Money on a card follows the currency passed in and keeps two decimals, so a JPY
// unit still prints $1,200.00. The case names become test names, which is why they have no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, RevenueCatCardValueTest,
    ::testing::Values(CardValueCase{"percentUnitAboveOne", "x", "%", 12.5, "X", "12.5%"},
                      CardValueCase{"percentUnitRatio", "x", "%", 0.4, "X", "40%"},
                      CardValueCase{"percentUnitOne", "x", "%", 1, "X", "100%"},
                      CardValueCase{"churnWithoutUnit", "churn", "", 4, "Churn", "4%"},
                      CardValueCase{"percentTitle", "y", "", 0.25, "Conversion %", "25%"},
                      CardValueCase{"hashUnit", "actives", "#", 17, "Subscribers", "17"},
                      CardValueCase{"plainFraction", "z", "", 3.14159, "Z", "3.14"},
                      CardValueCase{"moneyById", "mrr", "", 1200, "MRR", "$1,200.00"},
                      CardValueCase{"moneyAlwaysTwoDigitsInYen", "mrr", "JPY", 1200, "MRR",
                                    "$1,200.00"},
                      CardValueCase{"notFinite", "mrr", "$",
                                    std::numeric_limits<double>::infinity(), "MRR", nullptr}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(AdditionalMetricTest, RowsByUnit) {
    // The currency a bare "$" stands for in these rows: 9.5 becomes 9.50 euros with it and falls
    // back to dollars without it. A unit that is itself a currency code, such as jpy, wins over
    // it.
    const std::optional<QString> eur = QStringLiteral("EUR");
    EXPECT_EQ(metric_text::additionalMetricValue(metric("a", " % ", 12.5), eur),
              QStringLiteral("12.5%"));
    EXPECT_EQ(metric_text::additionalMetricValue(metric("a", "$", 9.5), eur),
              QStringLiteral("\u20AC9.50"));
    EXPECT_EQ(metric_text::additionalMetricValue(metric("a", "$", 9.5), std::nullopt),
              QStringLiteral("$9.50"));
    EXPECT_EQ(metric_text::additionalMetricValue(metric("a", "jpy", 1500), eur),
              QStringLiteral("\u00A51,500"));
    // "#" marks a plain count and is dropped, while an unknown unit such as users is kept behind
    // the number.
    EXPECT_EQ(metric_text::additionalMetricValue(metric("a", "#", 17), eur), QStringLiteral("17"));
    EXPECT_EQ(metric_text::additionalMetricValue(metric("a", "users", 17), eur),
              QStringLiteral("17 users"));
    EXPECT_EQ(metric_text::additionalMetricValue(metric("a", "", 1234.5), eur),
              QStringLiteral("1,234.5"));
}

// Project values take no currency argument, so "$" means dollars here. Ratios are scaled as on the
// cards, 0.42 to 42%, and an unknown unit keeps its own spelling, as in 8 Seats.
TEST(AdditionalMetricTest, ProjectValuesByUnit) {
    EXPECT_EQ(metric_text::projectMetricValue(metric("a", "%", 12.5)), QStringLiteral("12.5%"));
    EXPECT_EQ(metric_text::projectMetricValue(metric("a", "%", 0.42)), QStringLiteral("42%"));
    EXPECT_EQ(metric_text::projectMetricValue(metric("a", "$", 5)), QStringLiteral("$5.00"));
    EXPECT_EQ(metric_text::projectMetricValue(metric("a", "eur", 5.25)),
              QStringLiteral("\u20AC5.25"));
    EXPECT_EQ(metric_text::projectMetricValue(metric("a", "", 8)), QStringLiteral("8"));
    EXPECT_EQ(metric_text::projectMetricValue(metric("a", "Seats", 8)), QStringLiteral("8 Seats"));
}

TEST(AdditionalMetricTest, UncoveredMetricsSortByNameIgnoringCase) {
    // mrr already has a card and must drop out, leaving three rows. An order that respected case
    // would put Bundles and Downloads ahead of the lower-case "active installs".
    const std::map<QString, RevenueCatOverviewMetric> metrics{
        {QStringLiteral("mrr"), metric("mrr", "$", 1)},
        {QStringLiteral("d"), metric("d", "", 1, "Downloads")},
        {QStringLiteral("a"), metric("a", "", 1, "active installs")},
        {QStringLiteral("b"), metric("b", "", 1, "Bundles")}};
    const auto rows = metric_text::additionalMetrics(metrics);
    // Fatal, because the lines below index into the rows.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, QStringLiteral("active installs"));
    EXPECT_EQ(rows[1].name, QStringLiteral("Bundles"));
    EXPECT_EQ(rows[2].name, QStringLiteral("Downloads"));
}

StripeBalanceTransaction txn(std::int64_t amount, const char* currency, const char* type,
                             const char* category = nullptr) {
    StripeBalanceTransaction t;
    t.amount = amount;
    t.currency = QLatin1String(currency);
    t.type = QLatin1String(type);
    // Left unset, the reporting category gives way to type; when set it takes precedence, as the
    // fee entry in the refund test shows.
    if (category != nullptr) {
        t.reporting_category = QLatin1String(category);
    }
    return t;
}

TEST(StripeRatesTest, RefundRate) {
    // Charges are 10000 + 5000 = 15000 and refunds 3000, hence 0.2. The payout, the charge
    // reported as a fee and the eur charge all stay out; counting any of them as usd charges would
    // change the result.
    EXPECT_DOUBLE_EQ(*metric_text::stripeRefundRate(
                         {txn(10000, "usd", "charge"), txn(5000, "USD", "charge"),
                          txn(-3000, "usd", "refund"), txn(-900, "usd", "payout"),
                          txn(-400, "usd", "charge", "fee"), txn(7000, "eur", "charge")},
                         QStringLiteral("USD")),
                     0.2);
    // Without a charge there is nothing to divide by, so the rate is empty and not zero.
    EXPECT_FALSE(
        metric_text::stripeRefundRate({txn(-3000, "usd", "refund")}, QStringLiteral("usd")));
    // Sums must not wrap: one more than the maximum gives no rate. Nor does a refund of the
    // minimum, since its positive magnitude does not fit in 64 bits.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(metric_text::stripeRefundRate({txn(max, "usd", "charge"), txn(1, "usd", "charge")},
                                               QStringLiteral("usd")));
    EXPECT_FALSE(metric_text::stripeRefundRate(
        {txn(10, "usd", "charge"), txn(std::numeric_limits<std::int64_t>::min(), "usd", "refund")},
        QStringLiteral("usd")));
}

TEST(StripeRatesTest, TrialConversion) {
    // The window is fixed in UTC so that the result does not depend on the machine's time zone;
    // mid falls three days into it.
    const QDateTime start(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime end(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
    const qint64 mid = start.addDays(3).toSecsSinceEpoch();
    const auto sub = [](const char* status, std::optional<qint64> trialEnd,
                        std::optional<qint64> endedAt = std::nullopt) {
        StripeSubscription s;
        s.status = QLatin1String(status);
        s.trial_end = trialEnd;
        s.ended_at = endedAt;
        return s;
    };
    // Active: converted. Canceled after the trial: converted. Ended exactly at the trial's end:
    // converted. Ended before it: not. A future trial or none at all: not resolved.
    const std::vector<StripeSubscription> subscriptions{
        sub("active", mid),
        sub("canceled", mid, mid + 86400),
        sub("canceled", mid, mid),
        sub("canceled", mid, mid - 1),
        sub("trialing", end.toSecsSinceEpoch() + 1),
        sub("active", std::nullopt),
    };
    // Four trials are resolved and three of them converted: 3 / 4 = 0.75. The two unresolved
    // subscriptions enter neither number.
    EXPECT_DOUBLE_EQ(*metric_text::stripeTrialConversionRate(subscriptions, start, end), 0.75);
    // The trial ends one second after the window, so nothing is resolved and the rate is empty
    // instead of 0.
    EXPECT_FALSE(metric_text::stripeTrialConversionRate(
        {sub("trialing", end.toSecsSinceEpoch() + 1)}, start, end));
}

}  // namespace
}  // namespace vk
