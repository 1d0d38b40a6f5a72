/*
 * Checks that Stripe's JSON bodies become typed records, and that a missing required key or a
 * wrong type refuses the whole body. Bytes pass through decodeStripeObject or decodeStripeList,
 * while parsed JSON goes straight to a type's fromJson. A decoded balance can then go on to
 * fromBalance, which sums it per currency into a snapshot with its own JSON form. Objects loaded
 * from fixtures cover the full shapes, and short inline texts cover the edge cases. The only data
 * the tests share is a constant subscription text, which each user parses into its own copy.
 */
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/ExpectedError.h"
#include "stripe/StripeAccountProfile.h"
#include "stripe/StripeBalanceResponse.h"
#include "stripe/StripeBalanceSnapshot.h"
#include "stripe/StripeCustomer.h"
#include "stripe/StripeFixtures.h"
#include "stripe/StripeList.h"
#include "stripe/StripePaidInvoice.h"
#include "stripe/StripePaymentIntent.h"
#include "stripe/StripePaymentStatus.h"
#include "stripe/StripeSubscription.h"

namespace vk::test {
namespace {

using nlohmann::json;
using test::stripeListBody;

// Copies up to the first zero byte, so it suits only texts without embedded zeros.
QByteArray bytes(const char* text) {
    return QByteArray(text);
}

// --- Real objects as Stripe publishes them ---

TEST(StripeRecordsTest, RealAccountDecodesWithNoDisplayName) {
    // The macro declares the parsed object under the name given first. Dumping it back to text
    // below makes the test run the byte parser as well as the field mapping.
    VK_LOAD_STRIPE_FIXTURE(account, "account.json");
    const auto profile =
        decodeStripeObject<StripeAccountProfile>(QByteArray::fromStdString(account.dump()));
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->id, "acct_1PgafTB7WZ01zgkW");
    ASSERT_TRUE(profile->businessProfile.has_value());
    EXPECT_FALSE(profile->businessProfile->name.has_value());
    // The order matters: settings is tested before it is dereferenced for dashboard, and stopping
    // here keeps the next line from reading through an empty optional.
    ASSERT_TRUE(profile->settings && profile->settings->dashboard);
    EXPECT_FALSE(profile->settings->dashboard->display_name.has_value());
    EXPECT_EQ(profile->displayName(), std::nullopt);
}

TEST(StripeRecordsTest, RealBalanceDecodesAndBecomesASnapshot) {
    VK_LOAD_STRIPE_FIXTURE(object, "balance.json");
    const auto balance =
        decodeStripeObject<StripeBalanceResponse>(QByteArray::fromStdString(object.dump()));
    ASSERT_TRUE(balance.has_value());
    EXPECT_FALSE(balance->livemode);
    // The response keeps Stripe's list form and lower-case code. The snapshot further down holds
    // the same amount under "USD", so the upper-casing belongs to fromBalance and not to decoding.
    EXPECT_EQ(balance->available, (std::vector<StripeMoney>{{0, "usd"}}));
    EXPECT_EQ(balance->pending, (std::vector<StripeMoney>{{0, "usd"}}));

    // A fixed UTC moment keeps the test independent of the clock and the local time zone.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    const auto snapshot = StripeBalanceSnapshot::fromBalance(now, *balance);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->available, (StripeBalanceSnapshot::Totals{{"USD", 0}}));
    // The lookup accepts "usd" although the totals are keyed by "USD". The 0 here is a stored
    // total, which is different from the empty result for a currency that is not in the bucket.
    EXPECT_EQ(snapshot->amount(StripeBalanceBucket::pending, u"usd"), 0);
}

TEST(StripeRecordsTest, RealPaymentIntentSubscriptionCustomerAndInvoiceDecodeInListPages) {
    VK_LOAD_STRIPE_FIXTURE(paymentIntent, "payment_intent.json");
    VK_LOAD_STRIPE_FIXTURE(subscription, "subscription.json");
    VK_LOAD_STRIPE_FIXTURE(customer, "customer.json");
    VK_LOAD_STRIPE_FIXTURE(invoice, "invoice.json");

    // stripeListBody wraps the single object in a list page, whose has_more is false unless the
    // second argument says otherwise, as it does for the subscription below.
    const auto payments = decodeStripeList<StripePaymentIntent>(stripeListBody(paymentIntent));
    ASSERT_TRUE(payments.has_value());
    ASSERT_EQ(payments->data.size(), 1u);
    EXPECT_FALSE(payments->has_more);
    // The values follow the field order id, livemode, amount received, currency, status, created.
    // Inserting or reordering fields in the struct shifts them, so this list has to change with
    // it.
    EXPECT_EQ(payments->data[0],
              (StripePaymentIntent{"pi_1PgafyB7WZ01zgkWSjxsAJo3", false, 0, "usd",
                                   "requires_payment_method", 1234567890}));
    EXPECT_EQ(payments->data[0].date().toSecsSinceEpoch(), 1234567890);
    EXPECT_EQ(payments->data[0].receivedMoney(), (StripeMoney{0, "usd"}));

    const auto subscriptions =
        decodeStripeList<StripeSubscription>(stripeListBody(subscription, true));
    ASSERT_TRUE(subscriptions.has_value());
    EXPECT_TRUE(subscriptions->has_more);
    ASSERT_EQ(subscriptions->data.size(), 1u);
    const StripeSubscription& sub = subscriptions->data[0];
    EXPECT_EQ(sub.id, "sub_1Pgc6rB7WZ01zgkWNy0Cn5nw");
    EXPECT_EQ(sub.customer, "cus_QXg1o8vcGmoR32");
    EXPECT_EQ(sub.status, "active");
    EXPECT_EQ(sub.trial_start, 1234567890);
    EXPECT_EQ(sub.ended_at, 1234567890);
    ASSERT_EQ(sub.items.data.size(), 1u);
    const StripeSubscription::Item& item = sub.items.data[0];
    EXPECT_EQ(item.id, "si_QXhVnC2h0Jczwc");
    EXPECT_EQ(item.quantity, 1);
    EXPECT_EQ(item.price.unit_amount, 2000);
    EXPECT_EQ(item.price.currency, "usd");
    ASSERT_TRUE(item.price.recurring.has_value());
    EXPECT_EQ(item.price.recurring->interval, "month");
    EXPECT_EQ(item.price.recurring->interval_count, 1);
    // The set joins the subscription's own id with the ids of its items, so a store identifier
    // that names either one can be matched to this subscription.
    EXPECT_EQ(sub.revenueCatStoreIdentifiers(),
              (QSet<QString>{"sub_1Pgc6rB7WZ01zgkWNy0Cn5nw", "si_QXhVnC2h0Jczwc"}));

    const auto customers = decodeStripeList<StripeCustomer>(stripeListBody(customer));
    ASSERT_TRUE(customers.has_value());
    ASSERT_EQ(customers->data.size(), 1u);
    EXPECT_EQ(customers->data[0].id, "cus_QXg1o8vcGmoR32");
    EXPECT_EQ(customers->data[0].created, 1234567890);

    const auto invoices = decodeStripeList<StripePaidInvoice>(stripeListBody(invoice));
    ASSERT_TRUE(invoices.has_value());
    ASSERT_EQ(invoices->data.size(), 1u);
    const StripePaidInvoice& paid = invoices->data[0];
    EXPECT_EQ(paid.id, "in_1Pgc6tB7WZ01zgkWu9fdqL6I");
    EXPECT_EQ(paid.customer, "cus_QXg1o8vcGmoR32");
    EXPECT_EQ(paid.amount_paid, 0);
    EXPECT_EQ(paid.currency, "usd");
    EXPECT_EQ(paid.status, "draft");
    // livemode is optional on an invoice, so this compares an optional with false: it passes only
    // when the key was present and false, and an absent key would fail.
    EXPECT_EQ(paid.livemode, false);
}

// --- Account profile ---

TEST(StripeRecordsTest, DisplayNamePrefersTheTrimmedBusinessNameThenTheDashboardName) {
    struct Case {
        const char* json;
        std::optional<QString> expected;
    };
    // Each candidate is trimmed, and one that is blank after trimming counts as absent. The name "
    // " therefore gives way to the dashboard's "Acme", and when both are blank the result is
    // nullopt and not an empty text. Missing objects and explicit nulls are accepted at every
    // level below the id.
    const Case cases[] = {
        {R"({"id":"acct_1","business_profile":{"name":"   "},
             "settings":{"dashboard":{"display_name":"Acme"}}})",
         "Acme"},
        {R"({"id":"acct_1","business_profile":{"name":"  Acme Ltd \n"}})", "Acme Ltd"},
        {R"({"id":"acct_1","business_profile":{"name":"Acme Ltd"},
             "settings":{"dashboard":{"display_name":"Acme"}}})",
         "Acme Ltd"},
        {R"({"id":"acct_1"})", std::nullopt},
        {R"({"id":"acct_1","business_profile":null,"settings":null})", std::nullopt},
        {R"({"id":"acct_1","business_profile":{"name":null},
             "settings":{"dashboard":null}})",
         std::nullopt},
        {R"({"id":"acct_1","business_profile":{"name":" "},
             "settings":{"dashboard":{"display_name":"\t"}}})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto profile = StripeAccountProfile::fromJson(json::parse(c.json));
        ASSERT_TRUE(profile.has_value()) << c.json;
        EXPECT_EQ(profile->displayName(), c.expected) << c.json;
    }
}

TEST(StripeRecordsTest, ProfileWithAWrongTypeInAnyNamedPlaceFails) {
    // Being optional covers absence and null only. A value of the wrong type fails the whole
    // profile, even in a field that displayName could do without. The id itself is required and
    // must be text, so 42 is refused.
    for (const char* bad : {
             R"({"business_profile":{"name":"Acme"}})",
             R"({"id":42})",
             R"({"id":"acct_1","business_profile":[]})",
             R"({"id":"acct_1","business_profile":{"name":["Acme"]}})",
             R"({"id":"acct_1","settings":"none"})",
             R"({"id":"acct_1","settings":{"dashboard":[]}})",
             R"({"id":"acct_1","settings":{"dashboard":{"display_name":7}}})",
             R"("acct_1")",
         }) {
        const auto profile = StripeAccountProfile::fromJson(json::parse(bad));
        ASSERT_FALSE(profile.has_value()) << bad;
        EXPECT_EQ(profile.error(), StripeSandboxError::invalidResponse);
    }
}

// --- Balance and snapshots ---

TEST(StripeRecordsTest, SnapshotSumsPerUpperCaseCurrencyAndLooksAmountsUp) {
    // "usd" and "USD" are mixed on purpose: 100 and 50 have to meet in one "USD" total of 150. The
    // euro entry shows that a negative balance is kept, and the zero gbp entry that a zero total
    // still gets its key.
    const auto balance = StripeBalanceResponse::fromJson(json::parse(R"({
        "livemode": true,
        "available": [{"amount": 100, "currency": "usd"}, {"amount": 50, "currency": "USD"},
                      {"amount": -20, "currency": "eur"}],
        "pending": [{"amount": 0, "currency": "gbp"}]})"));
    ASSERT_TRUE(balance.has_value());
    const QDateTime readAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    const auto snapshot = StripeBalanceSnapshot::fromBalance(readAt, *balance);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->date, readAt);
    EXPECT_TRUE(snapshot->livemode);
    EXPECT_EQ(snapshot->available, (StripeBalanceSnapshot::Totals{{"USD", 150}, {"EUR", -20}}));
    EXPECT_EQ(snapshot->pending, (StripeBalanceSnapshot::Totals{{"GBP", 0}}));
    EXPECT_EQ(snapshot->amount(StripeBalanceBucket::available, u"usd"), 150);
    EXPECT_EQ(snapshot->amount(StripeBalanceBucket::pending, u"gbp"), 0);
    // The pending bucket holds only GBP, so USD gives nullopt there even though the available
    // bucket has a USD total. Callers can tell "no such currency" from a balance of zero.
    EXPECT_EQ(snapshot->amount(StripeBalanceBucket::pending, u"usd"), std::nullopt);

    // A response with no entries is a valid balance and yields two empty totals, not an error.
    const auto empty = StripeBalanceSnapshot::fromBalance(readAt, StripeBalanceResponse{});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->available.empty());
    EXPECT_TRUE(empty->pending.empty());
}

TEST(StripeRecordsTest, BalanceWhoseCurrencySumOverflowsIsRefusedNotWrapped) {
    const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
    const std::string min = std::to_string(std::numeric_limits<std::int64_t>::min());
    // One entry sits at the limit and the next steps past it: the maximum plus 1, and the minimum
    // plus -1. The first pair spells its currency in two cases, so the check has to sum by the
    // same upper-case key that the snapshot uses.
    for (const std::string& list : {
             R"([{"amount":)" + max + R"(,"currency":"usd"},{"amount":1,"currency":"USD"}])",
             R"([{"amount":)" + min + R"(,"currency":"eur"},{"amount":-1,"currency":"eur"}])",
         }) {
        // Each list is tried in both buckets, with the other left empty, so a check that covers
        // only one of them is caught. The refusal already comes from decoding, before a snapshot
        // is attempted.
        for (const char* bucket : {"available", "pending"}) {
            json object = json::parse(R"({"livemode":false,"available":[],"pending":[]})");
            object[bucket] = json::parse(list);
            const auto balance = StripeBalanceResponse::fromJson(object);
            ASSERT_FALSE(balance.has_value()) << bucket << " " << list;
            EXPECT_EQ(balance.error(), StripeSandboxError::invalidResponse);
        }
    }
    // A balance built by hand cannot overflow a snapshot either.
    const StripeBalanceResponse handMade{
        false, {{std::numeric_limits<std::int64_t>::max(), "usd"}, {1, "usd"}}, {}};
    // Filling the struct directly bypasses fromJson and its overflow check, so fromBalance needs a
    // check of its own. Signed overflow is undefined behaviour in C++, which means the sum must be
    // tested before or during the addition and not afterwards.
    EXPECT_EQ(
        errorOf(StripeBalanceSnapshot::fromBalance(QDateTime::currentDateTimeUtc(), handMade)),
        StripeSandboxError::invalidResponse);
    // Sums that return into range in list order stay exact.
    const StripeBalanceResponse backInRange{
        false, {{std::numeric_limits<std::int64_t>::max(), "usd"}, {-5, "usd"}}, {}};
    // The running total starts at 9223372036854775807 and the -5 brings it to 9223372036854775802.
    // That number is above 2^53, so a sum taken through a double would lose its last digits.
    EXPECT_EQ(StripeBalanceSnapshot::fromBalance(QDateTime::currentDateTimeUtc(), backInRange)
                  ->amount(StripeBalanceBucket::available, u"USD"),
              std::numeric_limits<std::int64_t>::max() - 5);
}

TEST(StripeRecordsTest, BalanceRequiresItsThreeKeysAndWellFormedAmounts) {
    // Empty arrays are accepted, but a missing array is not, so an incomplete body cannot pass for
    // an empty balance. livemode has no default either. One malformed amount inside either list
    // fails the whole balance.
    for (const char* bad : {
             R"({"available":[],"pending":[]})",
             R"({"livemode":false,"pending":[]})",
             R"({"livemode":false,"available":[]})",
             R"({"livemode":null,"available":[],"pending":[]})",
             R"({"livemode":false,"available":{},"pending":[]})",
             R"({"livemode":false,"available":[{"amount":1}],"pending":[]})",
             R"({"livemode":false,"available":[],"pending":[{"amount":"1","currency":"usd"}]})",
         }) {
        EXPECT_FALSE(StripeBalanceResponse::fromJson(json::parse(bad)).has_value()) << bad;
    }
}

TEST(StripeRecordsTest, ResponseEncodesWithTheSameKeysItDecodes) {
    // The mixed-case codes must come back exactly as they went in. Equality compares the currency
    // text as it stands, so upper-casing at this stage would break the round trip.
    const StripeBalanceResponse balance{true, {{100, "usd"}, {5, "jpy"}}, {{-3, "EUR"}}};
    const json encoded = balance.toJson();
    EXPECT_EQ(encoded, json::parse(R"({"livemode":true,
        "available":[{"amount":100,"currency":"usd"},{"amount":5,"currency":"jpy"}],
        "pending":[{"amount":-3,"currency":"EUR"}]})"));
    EXPECT_EQ(StripeBalanceResponse::fromJson(encoded), balance);
    EXPECT_EQ(toString(StripeBalanceBucket::pending), "pending");
    EXPECT_EQ(stripeBalanceBucketFromString("available"), StripeBalanceBucket::available);
    // Bucket names are matched exactly, unlike currency lookups and payment statuses, which ignore
    // case.
    EXPECT_EQ(stripeBalanceBucketFromString("Available"), std::nullopt);
}

TEST(StripeRecordsTest, SnapshotJsonUsesReferenceSecondsAndRoundTrips) {
    const StripeBalanceSnapshot snapshot{
        QDateTime::fromMSecsSinceEpoch(978'307'260'250,
                                       QTimeZone::utc()),  // 2001-01-01 00:01:00.25
        true,
        {{"USD", 150}, {"EUR", std::numeric_limits<std::int64_t>::min()}},
        {}};
    const json encoded = snapshot.toJson();
    // Dates are stored as seconds since 2001-01-01 00:00 UTC, which is 978307200 in Unix time.
    // 978307260.250 - 978307200 gives 60.25, so the fraction of a second survives as well. Writing
    // Unix seconds instead would shift stored snapshots by 31 years.
    EXPECT_DOUBLE_EQ(encoded.at("date").get<double>(), 60.25);
    EXPECT_EQ(encoded.at("available"), json::parse(R"({"USD":150,"EUR":-9223372036854775808})"));
    // Empty totals are written as an empty object, because the decoder refuses both null and a
    // missing key.
    EXPECT_EQ(encoded.at("pending"), json::object());
    const auto decoded = StripeBalanceSnapshot::fromJson(encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, snapshot);
    // The date doubles as the snapshot's identity, so two snapshots with the same moment share an
    // id.
    EXPECT_EQ(decoded->id(), snapshot.date);
}

TEST(StripeRecordsTest, SnapshotMissingOrMistypedKeyFailsToDecode) {
    const json good =
        json::parse(R"({"date":60.0,"livemode":false,"available":{"USD":1},"pending":{}})");
    ASSERT_TRUE(StripeBalanceSnapshot::fromJson(good).has_value());
    // Each pass changes a fresh copy of the good object, so exactly one key is wrong at a time and
    // a failure points at that key.
    for (const char* key : {"date", "livemode", "available", "pending"}) {
        json missing = good;
        missing.erase(key);
        EXPECT_FALSE(StripeBalanceSnapshot::fromJson(missing).has_value()) << "without " << key;
        json null = good;
        null[key] = nullptr;
        EXPECT_FALSE(StripeBalanceSnapshot::fromJson(null).has_value()) << "null " << key;
    }
    // Number types are not converted: 0 does not stand for false, and 1.5 is not cut down to 1.
    // The date 1e300 is a valid JSON number but far beyond what a 64-bit millisecond count can
    // hold, so the range has to be checked before converting.
    for (const char* bad : {
             R"({"date":"2001-01-01","livemode":false,"available":{},"pending":{}})",
             R"({"date":0,"livemode":0,"available":{},"pending":{}})",
             R"({"date":0,"livemode":false,"available":{"USD":1.5},"pending":{}})",
             R"({"date":0,"livemode":false,"available":{"USD":"1"},"pending":{}})",
             R"({"date":0,"livemode":false,"available":[],"pending":{}})",
             R"({"date":1e300,"livemode":false,"available":{},"pending":{}})",
         }) {
        EXPECT_FALSE(StripeBalanceSnapshot::fromJson(json::parse(bad)).has_value()) << bad;
    }
}

// --- Payments ---

TEST(StripeRecordsTest, PaymentStatusParsesKnownTextsInAnyCaseAndTitlesTheRest) {
    using Kind = StripePaymentStatus::Kind;
    struct Case {
        const char16_t* raw;
        Kind kind;
        const char16_t* title;
    };
    // Known statuses match as whole texts in any case, and both spellings of cancelled map to one
    // kind. The trailing space in "requires_capture " is enough to make it unknown. Unknown texts
    // get a title built from their words: underscores become spaces and each word is capitalised
    // with the rest in lower case, so "SOME_NEW_state" reads "Some New State".
    const Case cases[] = {
        {u"succeeded", Kind::succeeded, u"Succeeded"},
        {u"SUCCEEDED", Kind::succeeded, u"Succeeded"},
        {u"Succeeded", Kind::succeeded, u"Succeeded"},
        {u"processing", Kind::processing, u"Processing"},
        {u"requires_action", Kind::requiresAction, u"Action needed"},
        {u"requires_confirmation", Kind::requiresConfirmation, u"Awaiting confirmation"},
        {u"requires_capture", Kind::requiresCapture, u"Ready to capture"},
        {u"requires_payment_method", Kind::requiresPaymentMethod, u"Payment method needed"},
        {u"canceled", Kind::canceled, u"Payment canceled"},
        {u"cancelled", Kind::canceled, u"Payment canceled"},
        {u"CANCELED", Kind::canceled, u"Payment canceled"},
        {u"requires_capture ", Kind::other, u"Requires Capture "},
        {u"partially_funded", Kind::other, u"Partially Funded"},
        {u"SOME_NEW_state", Kind::other, u"Some New State"},
        {u"", Kind::other, u""},
    };
    for (const Case& c : cases) {
        const QString raw = QString::fromUtf16(c.raw);
        const StripePaymentStatus status(raw);
        EXPECT_EQ(status.kind(), c.kind) << raw.toStdString();
        EXPECT_EQ(status.title(), QString::fromUtf16(c.title)) << raw.toStdString();
        // otherText is read only for the unknown kind. It returns the text as received, with its
        // case and spaces, so a status that is new to the program is not lost behind its title.
        if (c.kind == Kind::other) {
            EXPECT_EQ(status.otherText(), raw);
        }
    }
}

TEST(StripeRecordsTest, PaymentIntentNeedsEveryKeyWhileAPaidInvoiceDoesNotNeedLivemode) {
    const char* intent =
        R"({"id":"pi_1","livemode":true,"amount_received":1999,"currency":"eur",
            "status":"succeeded","created":1700000000})";
    ASSERT_TRUE(StripePaymentIntent::fromJson(json::parse(intent)).has_value());
    // The intent is parsed again for each change, so the removed keys do not pile up. Null counts
    // as missing here, since none of the six fields is optional.
    for (const char* key : {"id", "livemode", "amount_received", "currency", "status", "created"}) {
        json missing = json::parse(intent);
        missing.erase(key);
        EXPECT_FALSE(StripePaymentIntent::fromJson(missing).has_value()) << "without " << key;
        json null = json::parse(intent);
        null[key] = nullptr;
        EXPECT_FALSE(StripePaymentIntent::fromJson(null).has_value()) << "null " << key;
    }

    // Only id, amount_paid and currency are required. The other three stay empty instead of taking
    // a default, so code that reads livemode must handle the case where the mode is unknown.
    const auto invoice = StripePaidInvoice::fromJson(
        json::parse(R"({"id":"in_1","amount_paid":500,"currency":"usd"})"));
    ASSERT_TRUE(invoice.has_value());
    EXPECT_EQ(invoice->livemode, std::nullopt);
    EXPECT_EQ(invoice->customer, std::nullopt);
    EXPECT_EQ(invoice->status, std::nullopt);
    // An optional field still has to have the right type when it is present. The last text gives
    // customer as an object where a plain id is expected, and that is refused instead of being
    // read as "no customer".
    for (const char* bad : {
             R"({"amount_paid":500,"currency":"usd"})",
             R"({"id":"in_1","currency":"usd"})",
             R"({"id":"in_1","amount_paid":500})",
             R"({"id":"in_1","amount_paid":500,"currency":"usd","livemode":"yes"})",
             R"({"id":"in_1","amount_paid":500,"currency":"usd","customer":{"id":"cus_1"}})",
         }) {
        EXPECT_FALSE(StripePaidInvoice::fromJson(json::parse(bad)).has_value()) << bad;
    }
    EXPECT_FALSE(StripeCustomer::fromJson(json::parse(R"({"id":"cus_1"})")).has_value());
    EXPECT_FALSE(
        StripeCustomer::fromJson(json::parse(R"({"id":"cus_1","created":"1"})")).has_value());
}

// --- Subscriptions ---

constexpr const char* kSubscription = R"({
    "id": "sub_1", "customer": "cus_1", "livemode": false, "status": "trialing",
    "created": 1700000000, "trial_start": null, "ended_at": 1700086400,
    "items": {"object": "list", "has_more": true, "data": [
        {"id": "si_1", "price": {"unit_amount": 999, "currency": "usd",
                                 "recurring": {"interval": "year", "interval_count": 1}},
         "quantity": 2},
        {"price": {"currency": "usd"}}
    ]}})";

// The text mixes a full item with a bare one. An explicit null (trial_start) and an absent key
// (trial_end) must both decode to an empty optional, and the items' own has_more does not stop
// decoding.
TEST(StripeRecordsTest, SubscriptionDecodesOptionalPartsAndDerivesItsMembers) {
    const auto decoded = StripeSubscription::fromJson(json::parse(kSubscription));
    ASSERT_TRUE(decoded.has_value());
    const StripeSubscription& sub = *decoded;
    EXPECT_TRUE(sub.isTrialing());
    EXPECT_EQ(sub.trial_start, std::nullopt);
    EXPECT_EQ(sub.trial_end, std::nullopt);
    EXPECT_EQ(sub.date().toSecsSinceEpoch(), 1700000000);
    ASSERT_TRUE(sub.endedDate().has_value());
    // 1700086400 is 1700000000 plus 86400, exactly one day after creation, so mixing up the two
    // timestamps would show.
    EXPECT_EQ(sub.endedDate()->toSecsSinceEpoch(), 1700086400);
    ASSERT_EQ(sub.items.data.size(), 2u);
    EXPECT_EQ(sub.items.data[0].price.recurring->interval, "year");
    const StripeSubscription::Item& bare = sub.items.data[1];
    EXPECT_EQ(bare.id, std::nullopt);
    EXPECT_EQ(bare.quantity, std::nullopt);
    EXPECT_EQ(bare.price.unit_amount, std::nullopt);
    EXPECT_EQ(bare.price.recurring.has_value(), false);
    // The second item has no id and adds nothing to the set, not even an empty text.
    EXPECT_EQ(sub.revenueCatStoreIdentifiers(), (QSet<QString>{"sub_1", "si_1"}));

    json capital = json::parse(kSubscription);
    capital["status"] = "Trialing";
    // The status is compared by exact case here, so "Trialing" does not count as a trial, although
    // the payment status type would accept a different case.
    EXPECT_FALSE(StripeSubscription::fromJson(capital)->isTrialing());
    capital.erase("ended_at");
    EXPECT_EQ(StripeSubscription::fromJson(capital)->endedDate(), std::nullopt);
}

TEST(StripeRecordsTest, SubscriptionWithAWrongTypeAnywhereFails) {
    // Parses the shared text anew, lets the caller break one thing and decodes the result. Each
    // case therefore starts from an object that is known to decode.
    const auto mutate = [](auto change) {
        json object = json::parse(kSubscription);
        change(object);
        return StripeSubscription::fromJson(object);
    };
    // The changes reach every nesting level, from the subscription down to the recurring part of a
    // price, because an error deep inside must travel up and fail the whole subscription.
    // std::function gives the differing lambda types one common type for the vector.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> cases = {
        {"expanded customer",
         [](json& o) {
             // The nested braces make nlohmann build the object {"id":"cus_1"}, the shape Stripe
             // sends for an expanded field. The record expects the plain id.
             o["customer"] = {{"id", "cus_1"}};
         }},
        {"no livemode", [](json& o) { o.erase("livemode"); }},
        {"no items", [](json& o) { o.erase("items"); }},
        {"items without data", [](json& o) { o["items"].erase("data"); }},
        {"trial_end as text", [](json& o) { o["trial_end"] = "1700000000"; }},
        {"item without price", [](json& o) { o["items"]["data"][0].erase("price"); }},
        {"price without currency",
         [](json& o) { o["items"]["data"][0]["price"].erase("currency"); }},
        {"unit_amount as decimal",
         [](json& o) { o["items"]["data"][0]["price"]["unit_amount"] = 9.99; }},
        {"recurring without interval",
         [](json& o) { o["items"]["data"][0]["price"]["recurring"].erase("interval"); }},
        {"quantity as text", [](json& o) { o["items"]["data"][0]["quantity"] = "2"; }},
        {"item id as number", [](json& o) { o["items"]["data"][1]["id"] = 7; }},
    };
    for (const auto& [name, change] : cases) {
        EXPECT_FALSE(mutate(change).has_value()) << name;
    }
}

// --- List envelopes ---

TEST(StripeRecordsTest, OneBadElementOrABadEnvelopeFailsTheWholePage) {
    // The bad customer lacks created, which is required. The first page holds the good one twice
    // and still has two elements, so the list does not merge equal entries.
    const char* good = R"({"id":"cus_1","created":1})";
    const char* bad = R"({"id":"cus_2"})";
    const std::string page =
        std::string(R"({"object":"list","has_more":false,"data":[)") + good + "," + good + "]}";
    const auto decoded = decodeStripeList<StripeCustomer>(QByteArray::fromStdString(page));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->data.size(), 2u);

    // Refusing the whole page keeps a caller from taking a shortened list for a complete one. A
    // missing or null has_more fails too, since guessing false would end paging early. The last
    // texts are not complete JSON at all: a cut-off body, a gateway's HTML page and an empty body
    // must give the same error as a wrong shape, without an exception escaping from the parser.
    for (const std::string& body : {
             std::string(R"({"has_more":false,"data":[)") + good + "," + bad + "]}",
             std::string(R"({"has_more":false,"data":[)") + good + ",null]}",
             std::string(R"({"data":[)") + good + "]}",
             std::string(R"({"has_more":null,"data":[]})"),
             std::string(R"({"has_more":"false","data":[]})"),
             std::string(R"({"has_more":false})"),
             std::string(R"({"has_more":false,"data":{}})"),
             std::string(R"([{"id":"cus_1","created":1}])"),
             std::string(R"({"has_more":false,"data":[)"),
             std::string("<html>502 Bad Gateway</html>"),
             std::string(),
         }) {
        const auto result = decodeStripeList<StripeCustomer>(QByteArray::fromStdString(body));
        ASSERT_FALSE(result.has_value()) << body;
        EXPECT_EQ(result.error(), StripeSandboxError::invalidResponse);
    }
    EXPECT_EQ(errorOf(decodeStripeObject<StripeCustomer>(bytes("not json"))),
              StripeSandboxError::invalidResponse);
    // A default view has a null data pointer and zero length, so the decoder must cope with having
    // no bytes at all.
    EXPECT_EQ(errorOf(decodeStripeObject<StripeCustomer>(QByteArrayView())),
              StripeSandboxError::invalidResponse);
}

}  // namespace
}  // namespace vk::test
