// Charges and refunds tied to their subscriptions through the account's invoice payments, so that
// the combined total can leave out what RevenueCat already reports: against a loopback Stripe
// shaped like the API version the client sends.
#include "models/stripe/StripeModelFixture.h"

#include "stripe/StripeInvoicePaymentIndex.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using json = nlohmann::json;

// The fixture's clock stands at 2026-03-10 12:00 UTC; this month began on 2026-03-01.
constexpr long long periodStart = 1772323200;
constexpr long long now = 1773144000;
constexpr long long inPeriod = 1772900000;
// A charge of last month, refunded this month.
constexpr long long lastMonth = periodStart - 20LL * 24 * 60 * 60;
// The newest of the seller's sales below (the refund).
constexpr long long newestSale = inPeriod + 240;

json charge(const std::string& id, const std::string& intent, long long created) {
    return {{"id", id},
            {"object", "charge"},
            {"amount", 0},
            {"currency", "usd"},
            {"created", created},
            {"livemode", false},
            {"payment_intent", intent},
            {"status", "succeeded"}};
}

json saleOf(const std::string& id, std::int64_t amount, json source) {
    const bool refund = amount < 0;
    return {{"id", id},
            {"object", "balance_transaction"},
            {"amount", amount},
            {"net", amount},
            {"currency", "usd"},
            {"type", refund ? "refund" : "charge"},
            {"reporting_category", refund ? "refund" : "charge"},
            {"created", source.value("created", inPeriod)},
            {"source", std::move(source)}};
}

// An invoice payment with its invoice expanded as this API version shapes it: the subscription
// under "parent.subscription_details", none for an invoice of no subscription.
json invoicePayment(const std::string& intent, const std::string& subscription, long long created,
                    const std::string& status = "paid") {
    json invoice = {{"id", "in_" + intent}, {"object", "invoice"}, {"parent", nullptr}};
    if (!subscription.empty()) {
        invoice["parent"] = {{"type", "subscription_details"},
                             {"subscription_details", {{"subscription", subscription}}}};
    }
    return {{"id", "inpay_" + intent},
            {"object", "invoice_payment"},
            {"created", created},
            {"livemode", false},
            {"status", status},
            {"is_default", true},
            {"payment", {{"type", "payment_intent"}, {"payment_intent", intent}}},
            {"invoice", std::move(invoice)}};
}

json subscription(const std::string& id) {
    return {
        {"id", id},
        {"object", "subscription"},
        {"customer", "cus_1"},
        {"livemode", false},
        {"status", "active"},
        {"created", lastMonth},
        {"items",
         {{"object", "list"},
          {"data", json::array({{{"id", "si_" + id},
                                 {"price",
                                  {{"currency", "usd"},
                                   {"unit_amount", 1000},
                                   {"recurring", {{"interval", "month"}, {"interval_count", 1}}}}},
                                 {"quantity", 1}}})},
          {"has_more", false}}}};
}

// Three subscription charges (sub_1 and sub_2 are also sold through RevenueCat, sub_3 only
// here), one charge that pays no invoice, and a refund of last month's sub_1 charge.
FakeStripeAccount sellerOfBoth() {
    FakeStripeAccount account{.name = "Main Store", .tag = "a"};
    account.periodSales = json::array({
        saleOf("txn_1", 1000, charge("ch_1", "pi_1", inPeriod)),
        saleOf("txn_2", 2000, charge("ch_2", "pi_2", inPeriod + 60)),
        saleOf("txn_3", 4000, charge("ch_3", "pi_3", inPeriod + 120)),
        saleOf("txn_4", 8000, charge("ch_4", "pi_4", inPeriod + 180)),
        saleOf("txn_5", -500,
               {{"id", "re_1"},
                {"object", "refund"},
                {"amount", 500},
                {"created", inPeriod + 240},
                {"payment_intent", "pi_0"},
                {"charge", charge("ch_0", "pi_0", lastMonth)}}),
    });
    account.invoicePayments = json::array({
        invoicePayment("pi_0", "sub_1", lastMonth - 3600),
        invoicePayment("pi_1", "sub_1", inPeriod - 3600),
        invoicePayment("pi_2", "sub_2", inPeriod - 3600),
        invoicePayment("pi_3", "sub_3", inPeriod - 3600),
        // A one-off invoice that was never paid; its payment intent is not ch_4's.
        invoicePayment("pi_9", "", inPeriod - 3600, "open"),
    });
    account.subscriptions =
        json::array({subscription("sub_1"), subscription("sub_2"), subscription("sub_3")});
    return account;
}

std::vector<std::string> invoicePaymentTargets(const std::vector<std::string>& targets) {
    std::vector<std::string> found;
    for (const std::string& target : targets) {
        if (target.rfind("/v1/invoice_payments", 0) == 0) {
            found.push_back(target);
        }
    }
    return found;
}

std::string window(long long from, long long to) {
    return "/v1/invoice_payments?limit=100&created%5Bgte%5D=" + std::to_string(from) +
           "&created%5Blte%5D=" + std::to_string(to) + "&expand%5B%5D=data.invoice";
}

using StripeModelSubscriptionTieTest = StripeModelTest;

TEST_F(StripeModelSubscriptionTieTest,
       TheCombinedExclusionLeavesOutExactlyTheReportedSubscriptions) {
    connect(idA, keyA, sellerOfBoth());
    auto model = makeModel();
    load(*model);
    refresh(*model);
    ASSERT_EQ(model->loadedReportingPeriod(), month)
        << model->reportingMessage().value_or(QString()).toStdString();

    // The period listing asked for no expansion the API version lacks (the loopback answers
    // those with 400), and one invoice-payment listing reached back a lookback before last
    // month's refunded charge, and forward to the newest sale.
    EXPECT_EQ(invoicePaymentTargets(stripe.targets()),
              std::vector<std::string>{
                  window(lastMonth - StripeInvoicePaymentIndex::lookbackSeconds, newestSale)});

    EXPECT_EQ(model->includedSalesTotal(usd, month), 14500);
    const auto overlap = model->revenueCatMatchedStripeSubscriptions(
        {QStringLiteral("sub_1"), QStringLiteral("si_sub_2")});
    ASSERT_TRUE(overlap.has_value());
    EXPECT_EQ(overlap->at(idA), (QSet<QString>{QStringLiteral("sub_1"), QStringLiteral("sub_2")}));
    // sub_3's charge and the charge of no invoice count; sub_1's and sub_2's charges and the
    // refund of sub_1 are RevenueCat's.
    EXPECT_EQ(model->includedSalesTotal(usd, month, *overlap), 12000);
    EXPECT_EQ(model->includedSalesTieUnavailableText(*overlap), std::nullopt);
    EXPECT_TRUE(model->salesTieFailures().empty());
}

TEST_F(StripeModelSubscriptionTieTest, AFailedLookupWithholdsOnlyTheExcludingTotalAndSaysWhy) {
    FakeStripeAccount account = sellerOfBoth();
    account.refusedPath = "/v1/invoice_payments";
    connect(idA, keyA, std::move(account));
    auto model = makeModel();
    load(*model);
    refresh(*model);

    const StripeSandboxDashboardModel::SubscriptionExclusions overlap = {
        {idA, {QStringLiteral("sub_1")}}};
    EXPECT_EQ(model->includedSalesTotal(usd, month, overlap), std::nullopt);
    EXPECT_EQ(model->includedSalesTieUnavailableText(overlap),
              QStringLiteral("The combined total is unavailable: the Stripe sales of Main Store "
                             "couldn\u2019t be matched to their subscriptions. Stripe needs the "
                             "Invoices: Read permission on this restricted key. Enable it in "
                             "Stripe, then refresh."));
    // Nothing to leave out: the sales count in full, and nothing needs saying.
    EXPECT_EQ(model->includedSalesTotal(usd, month), 14500);
    EXPECT_EQ(model->includedSalesTieUnavailableText({}), std::nullopt);
    EXPECT_EQ(model->menuBarDisplayText(), QStringLiteral("$145.00"));
    // The Stripe figures themselves are fine, so the model's own status stays quiet.
    EXPECT_EQ(model->message(), std::nullopt);
}

TEST_F(StripeModelSubscriptionTieTest, ALaterRefreshReadsOnlyNewInvoicePaymentsInOneRequest) {
    // A renewal whose invoice was finalised before the first refresh and is paid (by a retry)
    // only after it: its invoice payment was created open, long before the second listing.
    FakeStripeAccount account = sellerOfBoth();
    account.invoicePayments.push_back(invoicePayment("pi_6", "sub_2", now - 7200, "open"));
    connect(idA, keyA, account);
    auto model = makeModel();
    load(*model);
    refresh(*model);
    const std::size_t firstListings = invoicePaymentTargets(stripe.targets()).size();
    ASSERT_EQ(firstListings, 1u);

    clock->advance(3600);
    account.periodSales->push_back(saleOf("txn_6", 16000, charge("ch_6", "pi_6", now + 1800)));
    account.invoicePayments.back()["status"] = "paid";
    stripe.add(keyA, account);
    refresh(*model);

    const std::vector<std::string> listings = invoicePaymentTargets(stripe.targets());
    ASSERT_EQ(listings.size(), 2u);
    // From a little before the last listing's end (the newest sale it saw) to the new sale.
    EXPECT_EQ(listings[1],
              window(newestSale - StripeInvoicePaymentIndex::overlapSeconds, now + 1800));
    const StripeSandboxDashboardModel::SubscriptionExclusions overlap = {
        {idA, {QStringLiteral("sub_1"), QStringLiteral("sub_2")}}};
    EXPECT_EQ(model->includedSalesTotal(usd, month), 30500);
    EXPECT_EQ(model->includedSalesTotal(usd, month, overlap), 12000);
}

// This computer's clock two hours behind Stripe's: the sales of the last hour by Stripe's clock
// lie ahead of the local present. They count in today's figures and are tied to their
// subscriptions; the comparison window, a day that is over, stays bounded.
TEST_F(StripeModelSubscriptionTieTest, AClockBehindStripesCutsOffNoneOfTodaysNewestSales) {
    constexpr auto period = StripeReportingPeriod::today;
    constexpr long long stripeNow = now + 2 * 3600;
    constexpr long long todayStart = now - 12 * 3600;
    FakeStripeAccount account{.name = "Main Store", .tag = "a"};
    account.periodSales = json::array({
        saleOf("txn_morning", 1000, charge("ch_m", "pi_m", now - 3600)),
        saleOf("txn_recent", 2000, charge("ch_r", "pi_r", stripeNow - 3600)),
        saleOf("txn_newest", 4000, charge("ch_n", "pi_n", stripeNow - 60)),
        saleOf("txn_yesterday", 8000, charge("ch_y", "pi_y", todayStart - 3600)),
    });
    account.invoicePayments = json::array({invoicePayment("pi_r", "sub_1", stripeNow - 3660)});
    account.subscriptions = json::array({subscription("sub_1")});
    connect(idA, keyA, std::move(account));
    auto model = makeModel();
    load(*model);
    model->setMenuBarPeriod(period);
    refresh(*model);
    ASSERT_EQ(model->loadedReportingPeriod(), period)
        << model->reportingMessage().value_or(QString()).toStdString();

    EXPECT_EQ(model->includedSalesTotal(usd, period), 7000);
    EXPECT_EQ(model->menuBarDisplayText(), QStringLiteral("$70.00"));
    // The invoice payments were read up to the newest sale, so the hour-old subscription charge
    // is tied and the others are known to be of no subscription.
    const StripeSandboxDashboardModel::SubscriptionExclusions overlap = {
        {idA, {QStringLiteral("sub_1")}}};
    EXPECT_EQ(model->includedSalesTotal(usd, period, overlap), 5000);
    EXPECT_TRUE(model->salesTieFailures().empty());

    // Yesterday's sale is the comparison's, read with both bounds.
    ASSERT_EQ(model->loadedReportingComparisonPeriod(), period);
    ASSERT_EQ(model->reportingComparisonTransactions().size(), 1u);
    EXPECT_EQ(model->reportingComparisonTransactions().front().id, QStringLiteral("txn_yesterday"));
    const std::string comparison = "/v1/balance_transactions?limit=100&created%5Bgte%5D=" +
                                   std::to_string(todayStart - 24 * 3600) +
                                   "&created%5Blte%5D=" + std::to_string(todayStart - 1) + "&";
    const std::vector<std::string> targets = stripe.targets();
    EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [&](const std::string& target) {
        return target.rfind(comparison, 0) == 0;
    })) << "no bounded listing of the previous day";
}

}  // namespace
}  // namespace vk::test
