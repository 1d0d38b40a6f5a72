/*
 * Checks how a Stripe balance transaction is decoded from JSON and what is derived from it. The
 * tests start from a small valid object, change one thing and compare the result, mostly through
 * tables of cases; one test uses whole fixture objects instead. The central question is whether
 * the expanded source is enough to tell if a charge or refund belongs to a subscription. A source
 * that cannot be understood lowers that answer to incomplete but leaves the transaction valid,
 * whereas a bad plain field fails the transaction and the page that holds it.
 */
#include "stripe/StripeBalanceTransaction.h"

#include <QTimeZone>

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "stripe/StripeFixtures.h"

namespace vk::test {
namespace {

using nlohmann::json;

// Holds each field the decoder insists on, and leaves out "livemode" and "source". Every call
// returns a new object, so a test can erase or overwrite keys without affecting the next one.
json baseTransaction() {
    return json::parse(R"({"id":"txn_1","object":"balance_transaction","amount":1000,"net":941,
        "currency":"usd","type":"charge","reporting_category":"charge","created":1700000000,
        "status":"available"})");
}

// Passing nullopt leaves the key out, while the text "null" stores a JSON null, so the two can be
// tested apart. Decoding is expected to succeed for every source, however malformed. If it does
// not, the failure is recorded and a default transaction is returned, so the remaining cases still
// run.
StripeBalanceTransaction decodeWithSource(const std::optional<std::string>& sourceJson) {
    json object = baseTransaction();
    if (sourceJson) {
        object["source"] = json::parse(*sourceJson);
    }
    auto decoded = StripeBalanceTransaction::fromJson(object);
    EXPECT_TRUE(decoded.has_value()) << sourceJson.value_or("<absent>");
    return decoded.value_or(StripeBalanceTransaction{});
}

TEST(StripeBalanceTransactionTest, SourceClassification) {
    struct Case {
        const char* name;
        std::optional<std::string> source;  // the JSON of "source"; nullopt = key absent
        // Stays empty when the source itself does not decode, for example when "id" is missing or
        // "object" is a number. A fault deeper down, such as a mistyped subscription inside the
        // invoice, does not take the id away.
        std::optional<QString> sourceID;
        // The first one found wins: the source's own invoice, then the charge's invoice, then the
        // charge. With sub_A, sub_B and sub_C in those places the result is sub_A. Within an
        // invoice, a null "subscription" falls through to the one under "parent".
        std::optional<QString> subscriptionID;
        // True when the source is exactly a "charge" or "refund" and the invoice that decides the
        // matter is known: either an object that decodes or an explicit null. A bare invoice id or
        // an absent key leaves the question open. It is independent of subscriptionID: a known
        // invoice without a subscription is complete, and a transfer with sub_3 is not.
        bool complete;
    };
    // For a refund the deciding invoice is the one inside its expanded charge. If that charge has
    // a mistyped field, such as "subscription": 3, the whole charge is discarded, so its null
    // invoice no longer counts and the result is incomplete. "Charge" in capitals still yields
    // sub_1 but is not complete, because the object name is matched exactly.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt, std::nullopt, false},
        {"null", "null", std::nullopt, std::nullopt, false},
        {"bare id", R"("ch_1")", "ch_1", std::nullopt, false},
        {"number", "42", std::nullopt, std::nullopt, false},
        {"object without id", R"({"object":"charge","invoice":null})", std::nullopt, std::nullopt,
         false},
        {"non-string object", R"({"id":"ch_1","object":5,"invoice":null})", std::nullopt,
         std::nullopt, false},
        {"charge, invoice with subscription",
         R"({"id":"ch_1","object":"charge","invoice":{"id":"in_1","subscription":"sub_1"}})",
         "ch_1", "sub_1", true},
        {"charge, invoice without subscription",
         R"({"id":"ch_1","object":"charge","invoice":{"id":"in_1"}})", "ch_1", std::nullopt, true},
        {"charge, invoice subscription null",
         R"({"id":"ch_1","object":"charge","invoice":{"id":"in_1","subscription":null}})", "ch_1",
         std::nullopt, true},
        {"charge, invoice null", R"({"id":"ch_1","object":"charge","invoice":null})", "ch_1",
         std::nullopt, true},
        {"charge, invoice id", R"({"id":"ch_1","object":"charge","invoice":"in_1"})", "ch_1",
         std::nullopt, false},
        {"charge, invoice absent", R"({"id":"ch_1","object":"charge"})", "ch_1", std::nullopt,
         false},
        {"charge, invoice subscription is an object",
         R"({"id":"ch_1","object":"charge","invoice":{"subscription":{"id":"sub_1"}}})", "ch_1",
         std::nullopt, false},
        {"Charge in capitals",
         R"({"id":"ch_1","object":"Charge","invoice":{"subscription":"sub_1"}})", "ch_1", "sub_1",
         false},
        {"charge, subscription only in the invoice's parent",
         R"({"id":"ch_1","object":"charge","invoice":{"subscription":null,
             "parent":{"type":"subscription_details",
                       "subscription_details":{"subscription":"sub_9"}}}})",
         "ch_1", "sub_9", true},
        {"charge, invoice parent without subscription details",
         R"({"id":"ch_1","object":"charge","invoice":{"parent":{"type":"quote_details",
             "quote_details":{"quote":"qt_1"},"subscription_details":null}}})",
         "ch_1", std::nullopt, true},
        {"charge, invoice parent subscription mistyped",
         R"({"id":"ch_1","object":"charge","invoice":{"parent":{
             "subscription_details":{"subscription":7}}}})",
         "ch_1", std::nullopt, false},
        {"refund, charge invoice with subscription",
         R"({"id":"re_1","object":"refund","charge":{"id":"ch_1","object":"charge",
             "invoice":{"subscription":"sub_1"}}})",
         "re_1", "sub_1", true},
        {"refund, charge invoice null, charge subscription",
         R"({"id":"re_1","object":"refund","charge":{"invoice":null,"subscription":"sub_2"}})",
         "re_1", "sub_2", true},
        {"refund, charge invoice without subscription",
         R"({"id":"re_1","object":"refund","charge":{"invoice":{"id":"in_1"}}})", "re_1",
         std::nullopt, true},
        {"refund, charge invoice id, charge subscription",
         R"({"id":"re_1","object":"refund","charge":{"invoice":"in_1","subscription":"sub_2"}})",
         "re_1", "sub_2", false},
        {"refund, charge without invoice key",
         R"({"id":"re_1","object":"refund","charge":{"id":"ch_1"}})", "re_1", std::nullopt, false},
        {"refund, charge id", R"({"id":"re_1","object":"refund","charge":"ch_1"})", "re_1",
         std::nullopt, false},
        {"refund, charge null", R"({"id":"re_1","object":"refund","charge":null})", "re_1",
         std::nullopt, false},
        {"refund, charge absent", R"({"id":"re_1","object":"refund"})", "re_1", std::nullopt,
         false},
        {"refund, charge does not decode",
         R"({"id":"re_1","object":"refund","charge":{"invoice":null,"subscription":3}})", "re_1",
         std::nullopt, false},
        {"subscription order: own invoice, then charge invoice, then charge",
         R"({"id":"re_1","object":"refund","invoice":{"subscription":"sub_A"},
             "charge":{"invoice":{"subscription":"sub_B"},"subscription":"sub_C"}})",
         "re_1", "sub_A", true},
        {"charge invoice before charge subscription",
         R"({"id":"re_1","object":"refund",
             "charge":{"invoice":{"subscription":"sub_B"},"subscription":"sub_C"}})",
         "re_1", "sub_B", true},
        {"payout", R"({"id":"po_1","object":"payout","amount":-500})", "po_1", std::nullopt, false},
        {"other object with an invoice",
         R"({"id":"tr_1","object":"transfer","invoice":{"subscription":"sub_3"}})", "tr_1", "sub_3",
         false},
        {"no object key", R"({"id":"x_1","invoice":null})", "x_1", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StripeBalanceTransaction transaction = decodeWithSource(c.source);
        EXPECT_EQ(transaction.sourceID, c.sourceID);
        EXPECT_EQ(transaction.subscriptionID, c.subscriptionID);
        EXPECT_EQ(transaction.sourceClassificationComplete, c.complete);
    }
}

TEST(StripeBalanceTransactionTest, RealObjectsDecodeAsTransactionsAndSources) {
    VK_LOAD_STRIPE_FIXTURE(transaction, "balance_transaction.json");
    VK_LOAD_STRIPE_FIXTURE(charge, "charge.json");
    VK_LOAD_STRIPE_FIXTURE(refund, "refund.json");
    VK_LOAD_STRIPE_FIXTURE(invoice, "invoice.json");

    // The unexpanded listing: no "livemode", a bare source id.
    const auto page = decodeStripeList<StripeBalanceTransaction>(test::stripeListBody(transaction));
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->data.size(), 1u);
    // The whole value is compared. The missing "livemode" must come out as nullopt and not as
    // false, since false would claim test mode.
    EXPECT_EQ(page->data[0],
              (StripeBalanceTransaction{"txn_1PgaxNB7WZ01zgkWEV3TLf40", std::nullopt, 100, 100,
                                        "usd", "charge", "charge", 1234567890,
                                        "ch_1PgafuB7WZ01zgkWXYmPNZs8", std::nullopt, false}));

    // Expanded sources as this API version shapes them: a charge has no "invoice" key, and a
    // refund names its charge by id, so neither can be classified.
    json expanded = transaction;
    // The fixtures are put in unchanged. The id is still taken from the expanded object, although
    // the classification stays open.
    expanded["source"] = charge;
    auto decoded = StripeBalanceTransaction::fromJson(expanded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->sourceID, "ch_1PgafuB7WZ01zgkWXYmPNZs8");
    EXPECT_FALSE(decoded->sourceClassificationComplete);

    expanded["source"] = refund;
    decoded = StripeBalanceTransaction::fromJson(expanded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->sourceID, "re_1Pgc72B7WZ01zgkWqPvrRrPE");
    EXPECT_FALSE(decoded->sourceClassificationComplete);

    // A real invoice names its subscription under parent.subscription_details while its
    // top-level "subscription" is null; the charge must still be tied to that subscription.
    json chargeWithInvoice = charge;
    // The charge fixture has no "invoice" key, so the expanded invoice is added to obtain a source
    // that can be classified.
    chargeWithInvoice["invoice"] = invoice;
    expanded["source"] = chargeWithInvoice;
    decoded = StripeBalanceTransaction::fromJson(expanded);
    ASSERT_TRUE(decoded.has_value());
    // The expected id really is the word "subscription": that is the value in the invoice fixture,
    // not the name of a key.
    EXPECT_EQ(decoded->subscriptionID, "subscription");
    EXPECT_TRUE(decoded->sourceClassificationComplete);
}

TEST(StripeBalanceTransactionTest, PlainFieldsAreStrictWhileLivemodeAndCategoryAreOptional) {
    json object = baseTransaction();
    object.erase("livemode");
    object.erase("reporting_category");
    auto decoded = StripeBalanceTransaction::fromJson(object);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->livemode, std::nullopt);
    EXPECT_EQ(decoded->reporting_category, std::nullopt);
    // An explicit false has to stay distinct from the nullopt of an absent key.
    object["livemode"] = false;
    EXPECT_EQ(StripeBalanceTransaction::fromJson(object)->livemode, false);

    // For these keys a JSON null is refused just like a missing key, so neither can turn into a
    // zero amount or an empty id.
    for (const char* key : {"id", "amount", "net", "currency", "type", "created"}) {
        json missing = baseTransaction();
        missing.erase(key);
        EXPECT_FALSE(StripeBalanceTransaction::fromJson(missing).has_value()) << "without " << key;
        json null = baseTransaction();
        null[key] = nullptr;
        EXPECT_FALSE(StripeBalanceTransaction::fromJson(null).has_value()) << "null " << key;
    }
    // Values are not converted: the text "1000" is no number and 10.5 is not cut to 10. Optional
    // keys may be absent, but when present they must have the right type, as "livemode" and
    // "reporting_category" show.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, json>>{
             {"livemode", "true"},
             {"amount", "1000"},
             {"amount", 10.5},
             {"net", json::array()},
             {"currency", 840},
             {"reporting_category", false},
             {"created", "2023-11-14"},
         }) {
        json bad = baseTransaction();
        bad[key] = value;
        EXPECT_FALSE(StripeBalanceTransaction::fromJson(bad).has_value())
            << key << " = " << value.dump();
    }

    // One bad transaction fails its page, whatever the others are.
    json page{{"object", "list"}, {"has_more", false}, {"data", json::array()}};
    // The valid transaction comes first, so the page must fail even after an element has already
    // been decoded.
    page["data"].push_back(baseTransaction());
    json broken = baseTransaction();
    broken.erase("created");
    page["data"].push_back(broken);
    EXPECT_FALSE(stripeListFromJson<StripeBalanceTransaction>(page).has_value());
}

TEST(StripeBalanceTransactionTest, SalesCategoryCategoryAndDate) {
    struct Case {
        const char* type;
        std::optional<QString> reportingCategory;
        std::optional<StripeSalesCategory> sales;
        const char* category;
    };
    // When present, the reporting category decides and the type is ignored: a "charge" reported as
    // "fee" is no sale. It is compared without regard to case, yet shown as received, hence
    // "CHARGE". Without it the type is used, where "refund" counts but "payment_refund" does not,
    // and the shown text is made from the type: "STRIPE_fee" becomes "Stripe Fee".
    const Case cases[] = {
        {"charge", "charge", StripeSalesCategory::charge, "charge"},
        {"payment", "charge", StripeSalesCategory::charge, "charge"},
        {"charge", "CHARGE", StripeSalesCategory::charge, "CHARGE"},
        {"refund", std::nullopt, StripeSalesCategory::refund, "Refund"},
        {"payment_refund", "refund", StripeSalesCategory::refund, "refund"},
        {"payment_refund", std::nullopt, std::nullopt, "Payment Refund"},
        {"charge", "fee", std::nullopt, "fee"},
        {"adjustment", std::nullopt, std::nullopt, "Adjustment"},
        {"STRIPE_fee", std::nullopt, std::nullopt, "Stripe Fee"},
        {"", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        StripeBalanceTransaction transaction;
        transaction.type = QString::fromLatin1(c.type);
        transaction.reporting_category = c.reportingCategory;
        EXPECT_EQ(transaction.salesCategory(), c.sales) << c.type;
        EXPECT_EQ(transaction.category(), QString::fromLatin1(c.category)) << c.type;
    }
    StripeBalanceTransaction transaction;
    // The field counts seconds, not milliseconds, from the Unix epoch, and the date is expected in
    // UTC.
    transaction.created = 1700000000;
    EXPECT_EQ(transaction.date(), QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()));
    EXPECT_EQ(title(StripeSalesCategory::charge), "Charges");
    EXPECT_EQ(title(StripeSalesCategory::refund), "Refunds");
}

}  // namespace
}  // namespace vk::test
