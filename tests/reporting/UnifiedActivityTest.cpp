// Activity rows of both providers: outcomes and texts of each kind of row, which balance
// transactions make rows, the identity of event rows, and the newest-first merge with its ties.

#include "ReportingStates.h"
#include "reporting/UnifiedActivity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace vk {
namespace {

using Outcome = UnifiedActivity::Outcome;
using Provider = UnifiedActivity::Provider;

// The received amount is in minor units and the creation time in seconds since the epoch, whereas
// activityEvent below takes milliseconds.
StripePaymentIntent activityPayment(const char* id, const char* status, std::int64_t created = 0,
                                    std::int64_t received = 1000) {
    return StripePaymentIntent{QString::fromLatin1(id),     true,   received, QStringLiteral("usd"),
                               QString::fromLatin1(status), created};
}

// Type and reporting category are separate arguments because either of them can mark a transaction
// as a refund, and tests need one without the other. The default amount is negative, as money
// leaving the balance: -500 is shown as -$5.00.
StripeBalanceTransaction activityTransaction(const char* id, const char* type,
                                             std::optional<QString> category,
                                             std::int64_t created = 0, std::int64_t amount = -500) {
    StripeBalanceTransaction t = test::sale(id, amount, "usd", std::nullopt, true, created);
    t.type = QString::fromLatin1(type);
    t.reporting_category = std::move(category);
    return t;
}

// Built through the decoder, the only way events come to exist.
RevenueCatCustomerEvent activityEvent(const char* id, const char* type, std::int64_t occurredAtMs,
                                      nlohmann::json body = nlohmann::json::object(),
                                      std::optional<QString> project = QStringLiteral("proj_1")) {
    // The price, currency, product and environment belong in the nested body, not beside the id
    // and type.
    const nlohmann::json object = {
        {"id", id}, {"type", type}, {"occurred_at", occurredAtMs}, {"body", body}};
    auto decoded = RevenueCatCustomerEvent::fromJson(object);
    // Fatal gtest assertions work only in functions that return void. This one returns a value, so
    // it throws, which gtest reports as a failure of the running test.
    if (!decoded) {
        throw std::logic_error("test event does not decode");
    }
    // Passing no project leaves the event without one, which is how a test reaches the fallback to
    // the given name in the row's id.
    return project ? decoded->inProject(*project) : *decoded;
}

// The status is matched without regard to case, and both spellings of canceled are accepted. A
// status with no text of its own, such as partially_funded, is neutral and shown as its words with
// capitals: "Partially Funded".
TEST(UnifiedActivityTest, PaymentRowsTakeOutcomeAndDetailFromTheStatus) {
    const struct {
        const char* status;
        Outcome outcome;
        const char* detail;
    } cases[] = {
        {"succeeded", Outcome::succeeded, "Succeeded"},
        {"SUCCEEDED", Outcome::succeeded, "Succeeded"},
        {"requires_payment_method", Outcome::failed, "Payment method needed"},
        {"canceled", Outcome::neutral, "Payment canceled"},
        {"cancelled", Outcome::neutral, "Payment canceled"},
        {"requires_action", Outcome::neutral, "Action needed"},
        {"partially_funded", Outcome::neutral, "Partially Funded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Nothing was received here, yet the row must still carry "$0.00" rather than lack an
        // amount, whatever the status.
        const UnifiedActivity row = UnifiedActivity::payment(
            activityPayment("pi_1", c.status, 1'700'000'000, 0), QStringLiteral("Shop"));
        EXPECT_EQ(row.id, QStringLiteral("stripe:pi_1"));
        EXPECT_EQ(row.provider, Provider::stripe);
        EXPECT_EQ(row.outcome, c.outcome);
        EXPECT_EQ(row.title, QStringLiteral("Payment"));
        EXPECT_EQ(row.detail, QString::fromLatin1(c.detail));
        EXPECT_EQ(row.amount, QStringLiteral("$0.00"));
        EXPECT_EQ(row.date.toSecsSinceEpoch(), 1'700'000'000);
        EXPECT_EQ(row.sourceLabel(), QStringLiteral("Stripe \u00B7 Shop"));
    }
}

// A charge and a fee make no refund row, so the four transactions give two rows.
TEST(UnifiedActivityTest, StripeRowsArePaymentsThenRefundsInTheirGivenOrder) {
    const std::vector<StripeBalanceTransaction> transactions{
        activityTransaction("txn_cat", "payment_refund", QStringLiteral("refund"), 50),
        activityTransaction("txn_charge", "charge", QStringLiteral("charge"), 60, 900),
        activityTransaction("txn_type", "refund", std::nullopt, 70),
        activityTransaction("txn_fee", "stripe_fee", std::nullopt, 80)};

    // With no payments the result holds refunds alone. The first has the category refund, while
    // the second has no category and is recognised by its type.
    const auto refundsOnly = UnifiedActivity::stripeRows({}, transactions, QStringLiteral("Shop"));
    ASSERT_EQ(refundsOnly.size(), 2u);
    EXPECT_EQ(refundsOnly[0].id, QStringLiteral("stripe-refund:txn_cat"));
    EXPECT_EQ(refundsOnly[0].detail, QStringLiteral("refund"));  // the category as received
    EXPECT_EQ(refundsOnly[0].outcome, Outcome::refund);
    EXPECT_EQ(refundsOnly[0].title, QStringLiteral("Refund"));
    EXPECT_EQ(refundsOnly[0].amount, QStringLiteral("-$5.00"));
    EXPECT_EQ(refundsOnly[1].id, QStringLiteral("stripe-refund:txn_type"));
    // With no category to show, the detail falls back to the capitalised text.
    EXPECT_EQ(refundsOnly[1].detail, QStringLiteral("Refund"));

    // Payments come first even when a refund is newer.
    const auto rows = UnifiedActivity::stripeRows({activityPayment("pi_old", "succeeded", 10)},
                                                  transactions, QStringLiteral("Shop"));
    // One payment and two refunds. The payment dates from second 10 and the refunds from 50 and
    // 70, so the rows are grouped by kind here and sorting by date is left to merged.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, QStringLiteral("stripe:pi_old"));
}

// Words are looked for inside the type and without regard to case, so refund_reversed is a refund.
// Order matters where two words match: PURCHASE_FAILED must come out as failed although it also
// contains the word that makes INITIAL_PURCHASE a success. A type with no known word, or an empty
// one, is neutral.
TEST(UnifiedActivityTest, RevenueCatOutcomeTakesTheFirstMatchingWord) {
    const struct {
        const char* type;
        Outcome outcome;
    } cases[] = {
        {"REFUND", Outcome::refund},
        {"refund_reversed", Outcome::refund},
        {"BILLING_ISSUE", Outcome::failed},
        {"PURCHASE_FAILED", Outcome::failed},
        {"INITIAL_PURCHASE", Outcome::succeeded},
        {"renewal", Outcome::succeeded},
        {"NON_RENEWING_PURCHASE", Outcome::succeeded},
        {"CANCELLATION", Outcome::neutral},
        {"", Outcome::neutral},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(UnifiedActivity::revenueCatOutcome(QString::fromLatin1(c.type)), c.outcome);
    }
}

TEST(UnifiedActivityTest, EventRows) {
    // The title is the type in words, and the detail joins product and environment with a middle
    // dot, the environment capitalised.
    const UnifiedActivity purchase =
        UnifiedActivity::event(activityEvent("ev_1", "INITIAL_PURCHASE", 1'700'000'000'123,
                                             {{"price", 9.99},
                                              {"currency", "USD"},
                                              {"product_id", "pro"},
                                              {"environment", "production"}}),
                               QStringLiteral("App"));
    EXPECT_EQ(purchase.id, QStringLiteral("revenuecat:proj_1:ev_1"));
    EXPECT_EQ(purchase.provider, Provider::revenueCat);
    EXPECT_EQ(purchase.outcome, Outcome::succeeded);
    EXPECT_EQ(purchase.title, QStringLiteral("Initial Purchase"));
    EXPECT_EQ(purchase.detail, QStringLiteral("pro \u00B7 Production"));
    EXPECT_EQ(purchase.amount, QStringLiteral("$9.99"));
    // Event dates keep their milliseconds: the trailing 123 must survive.
    EXPECT_EQ(purchase.date.toMSecsSinceEpoch(), 1'700'000'000'123);
    EXPECT_EQ(purchase.sourceLabel(), QStringLiteral("RevenueCat \u00B7 App"));

    // Without a project the given name stands in the id.
    const UnifiedActivity orphan = UnifiedActivity::event(
        activityEvent("ev_2", "RENEWAL", 0, nlohmann::json::object(), std::nullopt),
        QStringLiteral("App"));
    EXPECT_EQ(orphan.id, QStringLiteral("revenuecat:App:ev_2"));
    // An empty body leaves the amount absent rather than zero, and the detail is an empty string.
    EXPECT_EQ(orphan.amount, std::nullopt);
    EXPECT_EQ(orphan.detail, QString());

    // A negative price makes a refund whatever the type says; a lower-case refund type does too.
    const UnifiedActivity negative = UnifiedActivity::event(
        activityEvent("ev_3", "NON_RENEWING_PURCHASE", 0, {{"price", -4.99}, {"currency", "USD"}}),
        QStringLiteral("App"));
    // By its type alone this event would be a success, so the sign of the price has to be
    // considered before the type.
    EXPECT_EQ(negative.outcome, Outcome::refund);
    EXPECT_EQ(negative.title, QStringLiteral("Refund"));
    const UnifiedActivity positive = UnifiedActivity::event(
        activityEvent("ev_4", "NON_RENEWING_PURCHASE", 0, {{"price", 4.99}, {"currency", "USD"}}),
        QStringLiteral("App"));
    // The same type with the price's sign turned is a success, which shows that the sign alone
    // made the difference above.
    EXPECT_EQ(positive.outcome, Outcome::succeeded);
    const UnifiedActivity named = UnifiedActivity::event(
        activityEvent("ev_5", "refund", 0, {{"price", 4.99}}), QStringLiteral("App"));
    EXPECT_EQ(named.outcome, Outcome::refund);
    EXPECT_EQ(named.amount, std::nullopt);  // no currency
}

// Neither input is sorted by date: the Stripe rows stand at 100, 10, 100 and 50 seconds, the
// events at 100, 60 and 100. The merge therefore has to sort all rows, not just interleave two
// ordered lists.
TEST(UnifiedActivityTest, MergeIsNewestFirstAndStableOnTies) {
    const auto stripe = UnifiedActivity::stripeRows(
        {activityPayment("pi_tie", "succeeded", 100), activityPayment("pi_old", "succeeded", 10)},
        {activityTransaction("txn_tie", "refund", std::nullopt, 100),
         activityTransaction("txn_older", "refund", std::nullopt, 50)},
        QStringLiteral("Shop"));
    // These times are in milliseconds: 100'000 ties with the Stripe rows created at second 100,
    // and 60'000 falls between seconds 100 and 50. The event ev_tie is given twice with the same
    // id to show that nothing is removed as a duplicate.
    const std::vector<UnifiedActivity> revenueCat{
        UnifiedActivity::event(activityEvent("ev_tie", "RENEWAL", 100'000), QStringLiteral("App")),
        UnifiedActivity::event(activityEvent("ev_new", "RENEWAL", 60'000), QStringLiteral("App")),
        UnifiedActivity::event(activityEvent("ev_tie", "RENEWAL", 100'000), QStringLiteral("App"))};

    std::vector<QString> ids;
    for (const UnifiedActivity& row : UnifiedActivity::merged(stripe, revenueCat)) {
        ids.push_back(row.id);
    }
    // On equal dates: Stripe before RevenueCat, a payment before a refund; duplicates stay.
    EXPECT_EQ(
        ids,
        (std::vector<QString>{
            QStringLiteral("stripe:pi_tie"), QStringLiteral("stripe-refund:txn_tie"),
            QStringLiteral("revenuecat:proj_1:ev_tie"), QStringLiteral("revenuecat:proj_1:ev_tie"),
            QStringLiteral("revenuecat:proj_1:ev_new"), QStringLiteral("stripe-refund:txn_older"),
            QStringLiteral("stripe:pi_old")}));
}

// A neutral outcome has no title of its own, so callers get an empty string, and it takes the
// primary tint rather than a signal colour.
TEST(UnifiedActivityTest, OutcomeDisplayValues) {
    EXPECT_EQ(title(Outcome::succeeded), QStringLiteral("Succeeded"));
    EXPECT_EQ(title(Outcome::failed), QStringLiteral("Failed"));
    EXPECT_EQ(title(Outcome::refund), QStringLiteral("Refund"));
    EXPECT_EQ(title(Outcome::neutral), QString());
    EXPECT_EQ(symbol(Outcome::refund), QStringLiteral("arrow.uturn.backward.circle.fill"));
    EXPECT_EQ(color(Outcome::failed), UnifiedActivity::Tint::red);
    EXPECT_EQ(color(Outcome::neutral), UnifiedActivity::Tint::primary);
}

}  // namespace
}  // namespace vk
