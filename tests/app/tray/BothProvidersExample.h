#pragma once

// Both providers connected side by side through the fixtures of the two model suites, and the
// worked example the launch and tray-source tests share: included Stripe sales of $125.00, $20.00
// of them from a subscription that RevenueCat reports, and RevenueCat revenue of $49.99.

#include "models/revenuecat/ModelTestSupport.h"
#include "models/stripe/StripeModelFixture.h"

#include <cstdint>
#include <string>

namespace vk::test {

using json = nlohmann::json;

// The fixtures of the two model suites, used side by side.
struct StripeSide final : StripeModelTest {
    void TestBody() override {}
};
struct RevenueCatSide final : RevenueCatModelTest {
    void TestBody() override {}
    using RevenueCatModelTest::makeModel;
    using RevenueCatModelTest::rc;
    using RevenueCatModelTest::storeTokens;
    // The purchase-alert cycle hands both models one notifier and its alert switch.
    using RevenueCatModelTest::notifier;
    using RevenueCatModelTest::preferences;
    using RevenueCatModelTest::standardDefaults;
    // A test that paces the client itself builds the model from these.
    using RevenueCatModelTest::clock;
    using RevenueCatModelTest::collaborators;
    using RevenueCatModelTest::keychainWorker;
    // The label's launch refresh reads the wall clock: a grant that outlives this test run.
    void storeLastingTokens() const { storeTokens(20LL * 365 * 24 * 3600); }
};

// Balance transactions of this month (the Stripe fixture's clock stands at 2026-03-10), each a
// charge paid through its payment intent.
inline json workedExampleSale(const std::string& id, std::int64_t amount,
                              const std::string& intent) {
    return {{"id", id},
            {"object", "balance_transaction"},
            {"amount", amount},
            {"net", amount},
            {"currency", "usd"},
            {"type", "charge"},
            {"reporting_category", "charge"},
            {"created", 1772900000},
            {"source",
             {{"id", "ch_" + intent},
              {"object", "charge"},
              {"amount", amount},
              {"currency", "usd"},
              {"created", 1772900000},
              {"livemode", false},
              {"payment_intent", intent},
              {"status", "succeeded"}}}};
}

inline FakeStripeAccount workedExampleStripe() {
    FakeStripeAccount account{.name = "Main Store", .tag = "a"};
    account.periodSales = json::array({workedExampleSale("txn_web", 10500, "pi_web"),
                                       workedExampleSale("txn_rc", 2000, "pi_rc")});
    account.invoicePayments =
        json::array({{{"id", "inpay_rc"},
                      {"object", "invoice_payment"},
                      {"created", 1772896400},
                      {"livemode", false},
                      {"status", "paid"},
                      {"is_default", true},
                      {"payment", {{"type", "payment_intent"}, {"payment_intent", "pi_rc"}}},
                      {"invoice",
                       {{"id", "in_rc"},
                        {"object", "invoice"},
                        {"parent",
                         {{"type", "subscription_details"},
                          {"subscription_details", {{"subscription", "sub_rc"}}}}}}}}});
    account.subscriptions = json::array(
        {{{"id", "sub_rc"},
          {"object", "subscription"},
          {"customer", "cus_1"},
          {"livemode", false},
          {"status", "active"},
          {"created", 1770000000},
          {"items",
           {{"object", "list"},
            {"data",
             json::array({{{"id", "si_rc"},
                           {"price",
                            {{"currency", "usd"},
                             {"unit_amount", 2000},
                             {"recurring", {{"interval", "month"}, {"interval_count", 1}}}}},
                           {"quantity", 1}}})},
            {"has_more", false}}}}});
    return account;
}

}  // namespace vk::test
