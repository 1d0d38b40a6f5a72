// Invoice payments and the subscription ties they give charges and refunds, on Stripe's own
// objects of the API version the client sends.
#include "stripe/StripeInvoicePayment.h"
#include "stripe/StripeInvoicePaymentIndex.h"

#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vk {
namespace {

using nlohmann::json;
using Window = StripeInvoicePaymentIndex::Window;

json fixture(const char* name) {
    QFile file(QStringLiteral(VK_TEST_FIXTURES "/stripe/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return json::object();
    }
    const QByteArray bytes = file.readAll();
    return json::parse(bytes.begin(), bytes.end());
}

// A balance transaction around an expanded source.
StripeBalanceTransaction transactionWith(json source, std::int64_t amount = 100) {
    const json object = {{"id", "txn_1"},
                         {"amount", amount},
                         {"net", amount},
                         {"currency", "usd"},
                         {"type", amount < 0 ? "refund" : "charge"},
                         {"created", 1234567890},
                         {"source", std::move(source)}};
    auto decoded = StripeBalanceTransaction::fromJson(object);
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(StripeBalanceTransaction{});
}

TEST(StripeInvoicePaymentTest, RealObjectsDecode) {
    const json published = fixture("invoice_payment.json");
    // As published: no payment intent, and the invoice as a bare id, so nothing to tie yet.
    auto decoded = StripeInvoicePayment::fromJson(published);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->id, "obj_123");
    EXPECT_EQ(decoded->created, 1028554472);
    EXPECT_EQ(decoded->livemode, true);
    EXPECT_EQ(decoded->status, "status");
    EXPECT_EQ(decoded->paymentIntentID, std::nullopt);
    EXPECT_EQ(decoded->invoiceID, "invoice");
    EXPECT_FALSE(decoded->invoiceExpanded);

    // As a listing with expand[]=data.invoice answers: the payment intent, and the invoice whose
    // subscription sits under parent.subscription_details.
    json listed = published;
    listed["payment"]["payment_intent"] = "pi_1";
    listed["invoice"] = fixture("invoice.json");
    decoded = StripeInvoicePayment::fromJson(listed);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->paymentIntentID, "pi_1");
    EXPECT_TRUE(decoded->invoiceExpanded);
    EXPECT_EQ(decoded->subscriptionID, "subscription");
    EXPECT_EQ(decoded->invoiceID, listed["invoice"]["id"].get<std::string>().c_str());

    // A charge made without a payment intent is named by the charge, expanded or not.
    json byCharge = listed;
    byCharge["payment"] = {{"type", "charge"}, {"charge", {{"id", "ch_9"}, {"object", "charge"}}}};
    decoded = StripeInvoicePayment::fromJson(byCharge);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->chargeID, "ch_9");
    EXPECT_EQ(decoded->paymentIntentID, std::nullopt);
}

TEST(StripeInvoicePaymentTest, MalformedPaymentsFail) {
    json base = fixture("invoice_payment.json");
    base["payment"]["payment_intent"] = "pi_1";
    base["invoice"] = {{"id", "in_1"}, {"object", "invoice"}};
    ASSERT_TRUE(StripeInvoicePayment::fromJson(base).has_value());
    const std::vector<std::pair<std::string, json>> broken = {
        {"/payment", nullptr},
        {"/payment", "pi_1"},
        {"/payment/payment_intent", 5},
        {"/payment/payment_intent", {{"object", "payment_intent"}}},
        {"/invoice", nullptr},
        {"/invoice/id", nullptr},
        {"/invoice/parent", "sub_1"},
        {"/invoice/parent", {{"subscription_details", {{"subscription", {{"id", "sub_1"}}}}}}},
        {"/invoice/subscription", 7},
        {"/created", "1028554472"},
    };
    for (const auto& [pointer, value] : broken) {
        json object = base;
        object[json::json_pointer(pointer)] = value;
        EXPECT_FALSE(StripeInvoicePayment::fromJson(object).has_value()) << pointer;
    }
    json withoutInvoice = base;
    withoutInvoice.erase("invoice");
    EXPECT_FALSE(StripeInvoicePayment::fromJson(withoutInvoice).has_value());
}

TEST(StripeInvoicePaymentTest, ChargeAndRefundSourcesNameTheirPayment) {
    json charge = fixture("charge.json");
    const json refund = fixture("refund.json");

    // The published charge was made without a payment intent.
    StripeBalanceTransaction transaction = transactionWith(charge);
    EXPECT_FALSE(transaction.sourceClassificationComplete);
    ASSERT_TRUE(transaction.sourcePayment.has_value());
    EXPECT_EQ(transaction.sourcePayment->chargeID, "ch_1PgafuB7WZ01zgkWXYmPNZs8");
    EXPECT_EQ(transaction.sourcePayment->paymentIntentID, std::nullopt);
    EXPECT_EQ(transaction.sourcePayment->chargeCreated, 1234567890);

    charge["payment_intent"] = "pi_1";
    transaction = transactionWith(charge);
    ASSERT_TRUE(transaction.sourcePayment.has_value());
    EXPECT_EQ(transaction.sourcePayment->paymentIntentID, "pi_1");

    // A refund names the payment of its charge once the charge is expanded; by id alone it
    // cannot be placed in time and is never tied.
    json expandedRefund = refund;
    expandedRefund["charge"] = charge;
    transaction = transactionWith(expandedRefund, -100);
    EXPECT_EQ(transaction.sourceID, "re_1Pgc72B7WZ01zgkWqPvrRrPE");
    ASSERT_TRUE(transaction.sourcePayment.has_value());
    EXPECT_EQ(transaction.sourcePayment->paymentIntentID, "pi_1");
    EXPECT_EQ(transaction.sourcePayment->chargeID, "ch_1PgafuB7WZ01zgkWXYmPNZs8");
    EXPECT_EQ(transactionWith(refund, -100).sourcePayment, std::nullopt);

    // A charge without a readable creation time cannot be placed either.
    charge.erase("created");
    EXPECT_EQ(transactionWith(charge).sourcePayment, std::nullopt);
}

// ---- The index ----

constexpr std::int64_t day = 24 * 60 * 60;
constexpr std::int64_t lookback = StripeInvoicePaymentIndex::lookbackSeconds;
constexpr std::int64_t start = 400 * day;  // the period's start
constexpr std::int64_t now = start + 9 * day;

StripeInvoicePayment paymentOf(const char* intent, std::optional<QString> subscription,
                               bool expanded = true) {
    StripeInvoicePayment payment;
    payment.id = QStringLiteral("inpay_") + QLatin1String(intent);
    payment.created = start;
    payment.paymentIntentID = QString::fromLatin1(intent);
    payment.invoiceID = QStringLiteral("in_1");
    payment.invoiceExpanded = expanded;
    payment.subscriptionID = std::move(subscription);
    return payment;
}

StripeBalanceTransaction sale(const char* charge, std::optional<QString> intent,
                              std::int64_t created, std::int64_t amount = 100) {
    StripeBalanceTransaction transaction;
    transaction.id = QStringLiteral("txn_") + QLatin1String(charge);
    transaction.amount = amount;
    transaction.currency = QStringLiteral("usd");
    transaction.type = amount < 0 ? QStringLiteral("refund") : QStringLiteral("charge");
    transaction.created = created;
    transaction.sourceID = QLatin1String(charge);
    transaction.sourcePayment =
        StripeBalanceTransaction::SourcePayment{QLatin1String(charge), std::move(intent), created};
    return transaction;
}

TEST(StripeInvoicePaymentIndexTest, TiesWhatItCoversAndLeavesTheRestOpen) {
    StripeInvoicePayment byCharge = paymentOf("pi_unused", QStringLiteral("sub_2"));
    byCharge.paymentIntentID.reset();
    byCharge.chargeID = QStringLiteral("ch_legacy");
    StripeInvoicePaymentIndex index;
    ASSERT_TRUE(index.add({paymentOf("pi_sub", QStringLiteral("sub_1")),
                           paymentOf("pi_oneoff", std::nullopt), byCharge},
                          Window{start - lookback, now}));

    struct Case {
        const char* name;
        StripeBalanceTransaction transaction;
        std::optional<QString> subscription;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"its payment intent pays a subscription invoice", sale("ch_1", u"pi_sub"_qs, start),
         u"sub_1"_qs, true},
        {"a refund of such a charge", sale("ch_1", u"pi_sub"_qs, start, -100), u"sub_1"_qs, true},
        {"an invoice of no subscription", sale("ch_2", u"pi_oneoff"_qs, start), std::nullopt, true},
        {"a charge made without a payment intent", sale("ch_legacy", std::nullopt, start),
         u"sub_2"_qs, true},
        {"in no invoice payment, inside the reach", sale("ch_3", u"pi_x"_qs, start), std::nullopt,
         true},
        {"made before the reach", sale("ch_4", u"pi_x"_qs, start - 1), std::nullopt, false},
        {"made after the span", sale("ch_5", u"pi_x"_qs, now + 1), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tied = index.tie({c.transaction});
        EXPECT_EQ(tied.at(0).subscriptionID, c.subscription);
        EXPECT_EQ(tied.at(0).sourceClassificationComplete, c.complete);
    }

    // What is not a sale, or was already decided, is left alone.
    StripeBalanceTransaction fee = sale("ch_6", u"pi_sub"_qs, start);
    fee.type = QStringLiteral("stripe_fee");
    StripeBalanceTransaction decided = sale("ch_7", u"pi_sub"_qs, start);
    decided.sourceClassificationComplete = true;
    EXPECT_EQ(index.tie({fee, decided}), (std::vector<StripeBalanceTransaction>{fee, decided}));
}

TEST(StripeInvoicePaymentIndexTest, RefusesWhatWouldMakeItUnsound) {
    StripeInvoicePaymentIndex index;
    // An invoice that came as a bare id says nothing about its subscription.
    EXPECT_FALSE(index.add({paymentOf("pi_1", std::nullopt, false)}, Window{0, 100}));
    EXPECT_TRUE(index.isEmpty());
    ASSERT_TRUE(index.add({}, Window{1000, 2000}));
    // A window that leaves a gap, or runs backwards, is refused; touching ones extend the span.
    EXPECT_FALSE(index.add({}, Window{2002, 3000}));
    EXPECT_FALSE(index.add({}, Window{10, 998}));
    EXPECT_FALSE(index.add({}, Window{2500, 2400}));
    EXPECT_TRUE(index.add({}, Window{2001, 3000}));
    EXPECT_TRUE(index.add({}, Window{10, 999}));
    EXPECT_EQ(index.covered(), (Window{10, 3000}));
}

TEST(StripeInvoicePaymentIndexTest, ReadsOnlyWhatItLacks) {
    const std::vector<StripeBalanceTransaction> sales = {sale("ch_1", u"pi_1"_qs, start + day)};
    StripeInvoicePaymentIndex index;
    // First: from a lookback before the period start up to now.
    EXPECT_EQ(index.missingWindows(sales, start, now),
              (std::vector<Window>{{start - lookback, now}}));
    ASSERT_TRUE(index.add({}, Window{start - lookback, now}));
    EXPECT_FALSE(StripeInvoicePaymentIndex::needsTies(index.tie(sales)));

    // Later: one listing from a little before where the last one ended.
    const std::int64_t later = now + 3600;
    EXPECT_EQ(index.missingWindows(sales, start, later),
              (std::vector<Window>{{now - StripeInvoicePaymentIndex::overlapSeconds, later}}));

    // A refund of a charge older than the span reaches back first, then forward.
    std::vector<StripeBalanceTransaction> withRefund = sales;
    withRefund.push_back(sale("ch_0", u"pi_0"_qs, start - 50 * day, -100));
    EXPECT_EQ(index.missingWindows(withRefund, start, later),
              (std::vector<Window>{{start - 50 * day - lookback, start - lookback - 1},
                                   {now - StripeInvoicePaymentIndex::overlapSeconds, later}}));

    // Sales with nothing left to tie need no listing at all.
    StripeBalanceTransaction unexpanded = sale("ch_9", u"pi_9"_qs, start);
    unexpanded.sourcePayment.reset();
    EXPECT_FALSE(StripeInvoicePaymentIndex::needsTies({unexpanded}));
}

}  // namespace
}  // namespace vk
