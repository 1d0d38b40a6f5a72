/*
 * Checks the storable form of a Stripe report and of the smaller tray figures derived from it. A
 * model goes through fromModel into a record, through toJson and fromJson or an encrypted archive
 * in a temporary directory, and back through the model conversions. Two things are lost on the way
 * by design of the record: subscription identifiers, which also cost a sale its classification,
 * and the deduplication flag of the metrics. The expected values are adjusted for both before they
 * are compared. Other tests feed hand-written or damaged JSON to fix which keys are required,
 * which versions are read and which numbers are accepted.
 */
#include "storage/CachedStripeReport.h"
#include "storage/CachedStripeTrayFigures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "common/UtcTime.h"
#include "platform/Clock.h"
#include "platform/InMemoryKeychain.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ReportingArchiveKeyStore.h"

namespace vk::test {
namespace {

using Json = nlohmann::json;
using Kind = ReportingArchiveError::Kind;

// Fills every optional except, if the caller wishes, the subscription, and is marked as
// classified. Whether a subscription is given decides what comes back: with "sub_1" the restored
// copy is unclassified, with nullopt it equals the original.
StripeBalanceTransaction charge(const QString& id, std::optional<QString> subscriptionID) {
    return StripeBalanceTransaction{
        .id = id,
        .livemode = true,
        .amount = 2000,
        .net = 1912,
        .currency = QStringLiteral("usd"),
        .type = QStringLiteral("charge"),
        .reporting_category = QStringLiteral("charge"),
        .created = 1700000000,
        .sourceID = QStringLiteral("ch_") + id,
        .subscriptionID = std::move(subscriptionID),
        .sourceClassificationComplete = true,
    };
}

// The counterpart of charge: the optionals are absent, the amounts negative and the classification
// incomplete. It has no subscription to lose, so it must come back unchanged.
StripeBalanceTransaction refund(const QString& id) {
    return StripeBalanceTransaction{
        .id = id,
        .livemode = std::nullopt,
        .amount = -500,
        .net = -500,
        .currency = QStringLiteral("eur"),
        .type = QStringLiteral("refund"),
        .reporting_category = std::nullopt,
        .created = 1700000100,
        .sourceID = std::nullopt,
        .subscriptionID = std::nullopt,
        .sourceClassificationComplete = false,
    };
}

// The deduplicated argument is not stored and reads back as true. Metrics made with true can
// therefore be compared directly after a round trip, while those made with false need their
// expected value changed first.
StripeSubscriptionMetrics metrics(StripeReportingPeriod period, bool deduplicated) {
    StripeSubscriptionMetrics value;
    value.monthlyRecurringRevenue = {{QStringLiteral("USD"), 12000}};
    value.annualRecurringRevenue = {{QStringLiteral("USD"), 144000}};
    value.activeSubscribers = 12;
    value.activeTrials = 3;
    value.newSubscriptions = 2;
    value.churnedSubscriptions = 1;
    value.activeSubscribersMovement = 1;
    value.mrrMovement = {{QStringLiteral("USD"), -300}};
    value.churnRate = 0.125;
    value.newCustomers = 4;
    value.activeCustomers = 11;
    value.activeCustomersAreDeduplicated = deduplicated;
    value.customerConversionRate = 0.5;
    value.lifetimeRevenueByCurrency = {{QStringLiteral("USD"), 9900}};
    value.lifetimeCustomerCount = 4;
    value.lifetimePayingCustomerCountByCurrency = {{QStringLiteral("USD"), 2}};
    value.metricsPeriod = period;
    return value;
}

// A model that has loaded something of every kind, with the lists in a non-sorted order.
CachedStripeReport::Source fullModel() {
    CachedStripeReport::Source model;
    // The record has no balance object of its own: these three fields become its livemode,
    // available and pending. The -20 shows that a negative balance is kept.
    model.balance = StripeBalanceResponse{
        .livemode = true,
        .available = {{500, QStringLiteral("usd")}, {-20, QStringLiteral("eur")}},
        .pending = {{70, QStringLiteral("usd")}},
    };
    model.balanceHistory = {StripeBalanceSnapshot{.date = atMSecs(1700000000250),
                                                  .livemode = true,
                                                  .available = {{QStringLiteral("USD"), 500}},
                                                  .pending = {}}};
    model.transactions = {charge(QStringLiteral("txn_b"), QStringLiteral("sub_1")),
                          refund(QStringLiteral("txn_a"))};
    // The two intents differ in mode, status and currency case, and the later id comes first. A
    // reader that sorted them or changed "JPY" to lower case would fail the comparison.
    model.paymentIntents = {StripePaymentIntent{.id = QStringLiteral("pi_2"),
                                                .livemode = false,
                                                .amount_received = 4200,
                                                .currency = QStringLiteral("usd"),
                                                .status = QStringLiteral("requires_action"),
                                                .created = 1700000200},
                            StripePaymentIntent{.id = QStringLiteral("pi_1"),
                                                .livemode = true,
                                                .amount_received = 0,
                                                .currency = QStringLiteral("JPY"),
                                                .status = QStringLiteral("succeeded"),
                                                .created = 1700000300}};
    // acct_2 has loaded an empty list, which is not the same as an account without an entry; its
    // key must survive storage. The damage table relies on acct_1 holding the refund at position
    // 1.
    model.reportingTransactionsByAccount = {
        {QStringLiteral("acct_1"),
         {charge(QStringLiteral("txn_z"), std::nullopt), refund(QStringLiteral("txn_y"))}},
        {QStringLiteral("acct_2"), {}},
    };
    model.reportingComparisonTransactions = {refund(QStringLiteral("txn_c"))};
    model.subscriptionMetrics = metrics(StripeReportingPeriod::thisMonth, false);
    // The account's metrics carry the flag as true and the overall ones as false, so one model
    // covers both outcomes of the flag not being stored.
    model.subscriptionMetricsByAccountID = {
        {QStringLiteral("acct_1"), metrics(StripeReportingPeriod::thisMonth, true)}};
    model.menuBarPeriod = StripeReportingPeriod::thisMonth;
    model.loadedReportingComparisonPeriod = StripeReportingPeriod::thisMonth;
    model.hasMore = true;
    model.paymentHasMore = false;
    model.lastUpdated = atMSecs(1700000400125);
    return model;
}

// Computes by hand what the record should give back, so expected values do not come from the
// conversion under test. The list is taken by value, which leaves the caller's model intact. For
// fullModel, txn_b loses "sub_1" and its classification, while txn_a is unchanged.
std::vector<StripeBalanceTransaction> withoutSubscriptionIDs(
    std::vector<StripeBalanceTransaction> transactions) {
    for (StripeBalanceTransaction& transaction : transactions) {
        // This test must come before the reset below. Afterwards no transaction would have a
        // subscription, and each classified sale would wrongly keep its flag in the expected list.
        if (transaction.subscriptionID) {
            transaction.sourceClassificationComplete = false;
        }
        transaction.subscriptionID.reset();
    }
    return transactions;
}

// The text must be well-formed JSON, because parse throws on a syntax error. What comes back as an
// error here is a record of the wrong shape or version.
std::expected<CachedStripeReport, ReportingArchiveError> decodeText(const char* text) {
    return CachedStripeReport::fromJson(Json::parse(text));
}

TEST(CachedStripeReportTest, AnEmptyModelGivesAnEmptyReportStampedWithTheClock) {
    const FakeClock clock(atMSecs(1710000000000));
    // With only a period set, the model has no balance and no time of its own. Live mode then
    // falls back to false and the time comes from the clock.
    CachedStripeReport::Source model;
    model.menuBarPeriod = StripeReportingPeriod::last7Days;

    const CachedStripeReport report = CachedStripeReport::fromModel(model, clock);

    EXPECT_EQ(report.schemaVersion, 2);
    EXPECT_FALSE(report.livemode);
    EXPECT_TRUE(report.available.empty() && report.pending.empty());
    EXPECT_TRUE(report.balanceHistory.empty() && report.transactions.empty());
    EXPECT_TRUE(report.payments.empty() && report.salesByAccount.empty());
    EXPECT_TRUE(report.comparisonTransactions.empty());
    EXPECT_TRUE(report.subscriptionMetricsByAccountID.empty());
    EXPECT_FALSE(report.subscriptionMetrics);
    EXPECT_EQ(report.reportingPeriod, QStringLiteral("last7Days"));
    EXPECT_FALSE(report.comparisonPeriod);
    EXPECT_FALSE(report.wasPartial);
    EXPECT_EQ(report.lastUpdated, clock.now());

    // Absent optionals are left out, never written as null.
    const Json json = report.toJson();
    EXPECT_FALSE(json.contains("comparisonPeriod"));
    EXPECT_FALSE(json.contains("subscriptionMetrics"));
    EXPECT_EQ(json.at("schemaVersion"), 2);
}

TEST(CachedStripeReportTest, AnyFailureOfTheModelMarksTheReportPartial) {
    const FakeClock clock(atMSecs(0));
    // Builds a fresh model for each call and applies one change, so a true result can come only
    // from that change. The first call below changes nothing and gives the false to compare with.
    const auto partial = [&](auto&& change) {
        CachedStripeReport::Source model;
        change(model);
        return CachedStripeReport::fromModel(model, clock).wasPartial;
    };
    const QString text = QStringLiteral("failed");
    EXPECT_FALSE(partial([](auto&) {}));
    EXPECT_TRUE(partial([&](auto& model) { model.message = text; }));
    EXPECT_TRUE(partial([&](auto& model) { model.reportingMessage = text; }));
    EXPECT_TRUE(partial([&](auto& model) { model.reportingComparisonMessage = text; }));
    EXPECT_TRUE(partial([&](auto& model) { model.subscriptionMetricsMessage = text; }));
    EXPECT_TRUE(
        partial([&](auto& model) { model.accountSalesFailures[QStringLiteral("a")] = text; }));
    // An empty message is still a message.
    EXPECT_TRUE(partial([](auto& model) { model.message = QString(); }));
}

TEST(CachedStripeReportTest, BuildEncodeDecodeAndThawKeepEveryValueAndOrder) {
    // The clock stands at 0 while the model has its own lastUpdated. Finding the model's time in
    // the decoded record shows that the clock is used only when the model has none.
    const FakeClock clock(atMSecs(0));
    const CachedStripeReport::Source model = fullModel();
    const CachedStripeReport report = CachedStripeReport::fromModel(model, clock);

    // The record is dumped to text and parsed again, so the comparison covers what would be stored
    // and not merely the Json value in memory.
    const auto decoded = CachedStripeReport::fromJson(Json::parse(report.toJson().dump()));
    ASSERT_TRUE(decoded) << decoded.error().description().toStdString();
    EXPECT_EQ(*decoded, report);

    EXPECT_TRUE(decoded->livemode);
    EXPECT_EQ(decoded->available, model.balance->available);
    EXPECT_EQ(decoded->pending, model.balance->pending);
    EXPECT_EQ(decoded->balanceHistory, model.balanceHistory);
    EXPECT_EQ(decoded->comparisonPeriod, QStringLiteral("thisMonth"));
    EXPECT_TRUE(decoded->hasMore);
    EXPECT_FALSE(decoded->paymentHasMore);
    // The model's time ends in 125 milliseconds, so storing whole seconds would break this
    // equality.
    EXPECT_EQ(decoded->lastUpdated, *model.lastUpdated);

    // The back-conversions give the model's records again, minus the subscription identifiers.
    EXPECT_EQ(decoded->transactionModels(), withoutSubscriptionIDs(*model.transactions));
    EXPECT_EQ(decoded->paymentModels(), model.paymentIntents);
    EXPECT_EQ(decoded->comparisonModels(), *model.reportingComparisonTransactions);
    const auto sales = decoded->salesModelsByAccount();
    // Both accounts must be present, including acct_2 with its empty list. Asserting the count
    // first stops the test before at() could throw on a missing account.
    ASSERT_EQ(sales.size(), 2u);
    EXPECT_EQ(
        sales.at(QStringLiteral("acct_1")),
        withoutSubscriptionIDs(*model.reportingTransactionsByAccount.at(QStringLiteral("acct_1"))));
    EXPECT_TRUE(sales.at(QStringLiteral("acct_2")).empty());

    // Metrics come back whole, the deduplication flag always set since it is not stored.
    StripeSubscriptionMetrics expected = *model.subscriptionMetrics;
    // The model held false here. Without this change the comparison would fail, although every
    // stored value is right.
    expected.activeCustomersAreDeduplicated = true;
    ASSERT_TRUE(decoded->subscriptionMetrics);
    EXPECT_EQ(decoded->subscriptionMetrics->model(), expected);
    EXPECT_EQ(decoded->subscriptionMetricsByAccountID.at(QStringLiteral("acct_1")).model(),
              model.subscriptionMetricsByAccountID.at(QStringLiteral("acct_1")));
    // Checked on the JSON as well, since a flag that was written but ignored by the reader would
    // pass the comparisons above.
    EXPECT_FALSE(
        report.toJson().at("subscriptionMetrics").contains("activeCustomersAreDeduplicated"));
}

TEST(CachedStripeReportTest, SchemaVersionTable) {
    struct Case {
        const char* version;  // JSON text of "schemaVersion", or nullptr for no key
        std::optional<Kind> failure;
        std::int64_t carried = 0;
    };
    // A number counts as a version if it is whole and fits a signed 64-bit integer: 3.0 is carried
    // as 3 and -1 as -1, both unsupported. The last two cases are too large, 18446744073709551615
    // being 2^64 - 1, so they fail as damaged instead of wrapping round to some other version. The
    // text "2" is not converted to a number either.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"null", std::nullopt},
        {"1", std::nullopt},
        {"2", std::nullopt},
        {"2.0", std::nullopt},
        {"0", Kind::unsupportedVersion, 0},
        {"3", Kind::unsupportedVersion, 3},
        {"-1", Kind::unsupportedVersion, -1},
        {"3.0", Kind::unsupportedVersion, 3},
        {"1.5", Kind::decodingFailed},
        {"\"2\"", Kind::decodingFailed},
        {"1e30", Kind::decodingFailed},
        {"18446744073709551615", Kind::decodingFailed},
    };
    for (const Case& c : cases) {
        Json json = Json::parse(R"({"reportingPeriod": "today"})");
        if (c.version != nullptr) {
            json["schemaVersion"] = Json::parse(c.version);
        }
        const auto decoded = CachedStripeReport::fromJson(json);
        SCOPED_TRACE(c.version == nullptr ? "absent" : c.version);
        if (!c.failure) {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->schemaVersion, 2);
            // A record read as version 1, or without a version, is written again as version 2.
            EXPECT_EQ(decoded->toJson().at("schemaVersion"), 2);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().kind, *c.failure);
            // The carried version has a meaning only for an unsupported one, so it is not compared
            // for damaged records.
            if (*c.failure == Kind::unsupportedVersion) {
                EXPECT_EQ(decoded.error().version, c.carried);
            }
        }
    }
}

TEST(CachedStripeReportTest, OnlyTheReportingPeriodIsRequired) {
    const auto decoded = decodeText(R"({"reportingPeriod": "today"})");
    ASSERT_TRUE(decoded);
    CachedStripeReport expected;
    expected.reportingPeriod = QStringLiteral("today");
    // A missing date gives the distant past rather than the time of reading, so the record does
    // not look freshly updated. The date must still be valid, which is checked below.
    expected.lastUpdated = fromReferenceSeconds(distantPastReferenceSeconds);
    EXPECT_EQ(*decoded, expected);
    EXPECT_TRUE(decoded->lastUpdated.isValid());

    // Null counts as missing for every key that may be missing.
    const auto nulls = decodeText(
        R"({"reportingPeriod": "thisYear", "livemode": null, "available": null,
            "subscriptionMetrics": null, "comparisonPeriod": null, "lastUpdated": null})");
    ASSERT_TRUE(nulls);
    // A null object is taken as no metrics at all, not as metrics whose own required period is
    // missing, which would fail the record.
    EXPECT_FALSE(nulls->subscriptionMetrics);
    EXPECT_FALSE(nulls->comparisonPeriod);
    EXPECT_EQ(nulls->lastUpdated, expected.lastUpdated);
}

TEST(CachedStripeReportTest, ARecordOfAnOlderVersionDecodesAndIsReencodedCurrent) {
    // As an older version stored it: schema 1, a subscription identifier kept with each
    // transaction, metrics with the deduplication flag and a period this version does not know.
    const char* stored = R"({
        "schemaVersion": 1, "livemode": false,
        "available": [{"amount": 1250, "currency": "usd"}], "pending": [],
        "balanceHistory": [{"date": 721692800.5, "livemode": false,
                            "available": {"USD": 1250}, "pending": {}}],
        "transactions": [{"id": "txn_1", "amount": 1250, "net": 1180, "currency": "usd",
                          "type": "charge", "created": 1700000000,
                          "sourceClassificationComplete": true, "subscriptionID": "sub_9"}],
        "payments": [],
        "salesByAccount": {"acct_1": [{"id": "txn_1", "amount": 1250, "net": 1180,
                                       "currency": "usd", "type": "charge",
                                       "created": 1700000000, "subscriptionID": "sub_9",
                                       "sourceClassificationComplete": false}]},
        "comparisonTransactions": [],
        "subscriptionMetrics": {"metricsPeriod": "lastQuarter", "activeSubscribers": 4,
                                "activeCustomersAreDeduplicated": false},
        "subscriptionMetricsByAccountID": {"acct_1": {"metricsPeriod": "thisMonth"}},
        "reportingPeriod": "thisMonth", "hasMore": false, "paymentHasMore": true,
        "wasPartial": true, "lastUpdated": 721692800.25, "somethingNew": [1, 2]
    })";
    const auto decoded = decodeText(stored);
    ASSERT_TRUE(decoded) << decoded.error().description().toStdString();
    EXPECT_EQ(decoded->schemaVersion, 2);
    // The lower-case currency comes back as it was stored.
    EXPECT_EQ(decoded->available, (std::vector<StripeMoney>{{1250, QStringLiteral("usd")}}));
    EXPECT_EQ(decoded->balanceHistory.at(0).date, fromReferenceSeconds(721692800.5));
    EXPECT_EQ(decoded->lastUpdated, fromReferenceSeconds(721692800.25));
    EXPECT_TRUE(decoded->paymentHasMore);
    EXPECT_TRUE(decoded->wasPartial);
    // The stored JSON had "sub_9" here, so the reader has to drop the identifier itself; the
    // writer dropping it would not cover records that are already on disk.
    EXPECT_FALSE(decoded->transactionModels().at(0).subscriptionID);
    // Its subscription gone, a sale that had one no longer counts as classified.
    EXPECT_FALSE(decoded->transactionModels().at(0).sourceClassificationComplete);
    EXPECT_EQ(decoded->transactionModels().at(0).net, 1180);

    // Lenient metrics: everything but the period defaults; an unknown period gives no metrics.
    ASSERT_TRUE(decoded->subscriptionMetrics);
    // The unknown period "lastQuarter" does not fail the decoding: the figures are still read, and
    // only model() gives nothing. One odd period therefore does not cost the rest of the report.
    EXPECT_EQ(decoded->subscriptionMetrics->activeSubscribers, 4);
    EXPECT_FALSE(decoded->subscriptionMetrics->model());
    const auto accountMetrics =
        decoded->subscriptionMetricsByAccountID.at(QStringLiteral("acct_1")).model();
    ASSERT_TRUE(accountMetrics);
    // The stored metrics held nothing but their period, so each other field must equal that of a
    // fresh object. The flag is set by hand because it reads back as true.
    StripeSubscriptionMetrics defaults;
    defaults.metricsPeriod = StripeReportingPeriod::thisMonth;
    defaults.activeCustomersAreDeduplicated = true;
    EXPECT_EQ(*accountMetrics, defaults);

    // Saved again, it is version 2 and undeclared keys are gone.
    const std::string reencoded = decoded->toJson().dump();
    EXPECT_EQ(Json::parse(reencoded).at("schemaVersion"), 2);
    // Searching the whole text finds the key at any depth, in the transactions as well as in the
    // sales of an account.
    EXPECT_EQ(reencoded.find("subscriptionID"), std::string::npos);
    EXPECT_EQ(reencoded.find("somethingNew"), std::string::npos);
    EXPECT_EQ(reencoded.find("activeCustomersAreDeduplicated"), std::string::npos);
}

TEST(CachedStripeReportTest, DamagedRecordsFailAsAWhole) {
    const Json base = CachedStripeReport::fromModel(fullModel(), FakeClock(atMSecs(0))).toJson();
    // Shows that the undamaged record decodes, so each failure below follows from the one change
    // its case makes.
    ASSERT_TRUE(CachedStripeReport::fromJson(base));

    struct Case {
        const char* name;
        Json::json_pointer pointer;
        std::optional<Json> value;  // none: remove the key
    };
    // The positions depend on the order in fullModel: /transactions/0 is txn_b and /payments/1 is
    // pi_1. The number cases sit at the limits: 9223372036854775808 is one more than the largest
    // signed 64-bit integer, 1e19 is above it as well, and 42.5 would have to be rounded. They
    // must fail rather than wrap or lose a part.
    const Case cases[] = {
        {"no reportingPeriod", Json::json_pointer("/reportingPeriod"), std::nullopt},
        {"null reportingPeriod", Json::json_pointer("/reportingPeriod"), Json()},
        {"numeric reportingPeriod", Json::json_pointer("/reportingPeriod"), Json(1)},
        {"text for a flag", Json::json_pointer("/hasMore"), Json("yes")},
        {"text for a date", Json::json_pointer("/lastUpdated"), Json("2024-01-01")},
        {"transaction without net", Json::json_pointer("/transactions/0/net"), std::nullopt},
        {"transaction without classification",
         Json::json_pointer("/comparisonTransactions/0/sourceClassificationComplete"),
         std::nullopt},
        {"sale without id", Json::json_pointer("/salesByAccount/acct_1/1/id"), std::nullopt},
        {"payment without status", Json::json_pointer("/payments/1/status"), std::nullopt},
        {"money without currency", Json::json_pointer("/available/1/currency"), std::nullopt},
        {"snapshot without pending", Json::json_pointer("/balanceHistory/0/pending"), std::nullopt},
        {"metrics without period", Json::json_pointer("/subscriptionMetrics/metricsPeriod"),
         std::nullopt},
        {"account metrics without period",
         Json::json_pointer("/subscriptionMetricsByAccountID/acct_1/metricsPeriod"), std::nullopt},
        {"list is an object", Json::json_pointer("/transactions"), Json::object()},
        {"amount beyond 64 bits", Json::json_pointer("/transactions/0/amount"),
         Json(std::uint64_t{9223372036854775808ULL})},
        {"fractional amount", Json::json_pointer("/payments/0/amountReceived"), Json(42.5)},
        {"huge floating amount", Json::json_pointer("/transactions/1/net"), Json(1e19)},
        {"fractional metric count", Json::json_pointer("/subscriptionMetrics/activeTrials"),
         Json(1.5)},
        {"metric map of texts", Json::json_pointer("/subscriptionMetrics/mrrMovement/USD"),
         Json("-300")},
        {"date beyond any calendar", Json::json_pointer("/lastUpdated"), Json(1e300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each case keeps the damage of one from reaching the next.
        Json json = base;
        if (c.value) {
            json[c.pointer] = *c.value;
        } else {
            // The last part of the path is erased from the object that holds it:
            // /transactions/0/net erases "net" in /transactions/0.
            json[c.pointer.parent_pointer()].erase(c.pointer.back());
        }
        const auto decoded = CachedStripeReport::fromJson(json);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, Kind::decodingFailed);
    }
    // A record must be an object at the top; a list or a text is refused with an error and not
    // with an exception.
    EXPECT_FALSE(CachedStripeReport::fromJson(Json::array()));
    EXPECT_FALSE(CachedStripeReport::fromJson(Json("report")));
}

TEST(CachedStripeReportTest, IntegralFloatingPointAmountsAreAccepted) {
    // Another writer may store a whole number as 1250.0; it is still that integer.
    const auto decoded = decodeText(
        R"({"reportingPeriod": "today",
            "payments": [{"id": "pi", "livemode": true, "amountReceived": 1250.0,
                          "currency": "usd", "status": "succeeded", "created": -5.0}]})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->payments.at(0).amountReceived, 1250);
    // A whole negative number is accepted as well, so -5.0 becomes -5 with no check that the
    // creation time is plausible.
    EXPECT_EQ(decoded->payments.at(0).created, -5);
}

TEST(CachedStripeReportTest, ArchiveRoundTripAndMaintenanceReencoding) {
    // Declared before the archive because the directory is deleted when this object is destroyed,
    // and it must last as long as the archive uses it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The key is kept in an in-memory keychain, so the test neither needs nor touches the keychain
    // of the system.
    const EncryptedReportingArchive archive(
        dir.path(),
        ReportingArchiveKeyStore(std::make_shared<InMemoryKeychain>(),
                                 QStringLiteral("test.service"), QStringLiteral("test.account")));
    const CachedStripeReport report =
        CachedStripeReport::fromModel(fullModel(), FakeClock(atMSecs(0)));
    const QString key = QStringLiteral("stripe.account.acct_1.thisMonth");
    ASSERT_TRUE(archive.save(report, key));
    const auto loaded = archive.load<CachedStripeReport>(key);
    // The result has two layers: the outer one is empty on an error, the inner one when nothing is
    // stored under the key. Both must be checked before the double dereference below.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, report);

    // The maintenance pass and the export re-encode through this record: an older record's
    // subscription identifiers do not survive.
    const QByteArray older = R"({"schemaVersion": 1, "reportingPeriod": "today",
        "transactions": [{"id": "t", "amount": 1, "net": 1, "currency": "usd", "type": "charge",
                          "created": 0, "sourceClassificationComplete": true,
                          "subscriptionID": "sub_secret"}]})";
    // The re-encoder takes the key and the plain JSON bytes and gives the new JSON or an error.
    // This record says "today" while the key says thisMonth, and it is still accepted: the two are
    // not compared.
    const auto reencoded =
        EncryptedReportingArchive::reencoderFor<CachedStripeReport>()(key, older);
    ASSERT_TRUE(reencoded);
    EXPECT_EQ(reencoded->at("schemaVersion"), 2);
    EXPECT_FALSE(reencoded->at("transactions").at(0).contains("subscriptionID"));

    // A record of a later version is refused, and the error names that version. Rewriting it as
    // version 2 would discard whatever this version does not know.
    const auto rejected = EncryptedReportingArchive::reencoderFor<CachedStripeReport>()(
        key, QByteArray(R"({"schemaVersion": 3, "reportingPeriod": "today"})"));
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), ReportingArchiveError::unsupportedVersion(3));
}

TEST(CachedStripeReportTest, ConvertingATransactionDropsItsSubscriptionAndWithItsClassification) {
    const StripeBalanceTransaction original = charge(QStringLiteral("txn"), QStringLiteral("sub"));
    const CachedStripeTransaction cached = CachedStripeTransaction::from(original);
    EXPECT_FALSE(cached.toJson().contains("subscriptionID"));
    // Restored as a classified sale of no subscription, it would be counted beside the provider
    // that already reports its subscription.
    StripeBalanceTransaction expected = original;
    // Both changes belong together. Dropping only the identifier would leave a charge marked as a
    // fully classified sale without a subscription, which it never was.
    expected.subscriptionID.reset();
    expected.sourceClassificationComplete = false;
    EXPECT_EQ(cached.model(), expected);
    // A classified sale of no subscription stays classified.
    const StripeBalanceTransaction oneOff = charge(QStringLiteral("txn_2"), std::nullopt);
    EXPECT_EQ(CachedStripeTransaction::from(oneOff).model(), oneOff);
    // Absent optionals of a transaction are left out.
    const Json json = CachedStripeTransaction::from(refund(QStringLiteral("r"))).toJson();
    // The JSON key is reportingCategory, although the model's field is spelled reporting_category;
    // a test for the model's spelling would pass without proving anything.
    EXPECT_FALSE(json.contains("livemode") || json.contains("reportingCategory") ||
                 json.contains("sourceID"));
}

TEST(CachedStripeReportTest, RatesThatAreNotNumbersAreLeftOut) {
    StripeSubscriptionMetrics value = metrics(StripeReportingPeriod::today, true);
    // JSON can hold neither NaN nor infinity. Both rates are optional in the record, so they are
    // omitted and read back as absent, and the other metrics stay readable.
    value.churnRate = std::numeric_limits<double>::quiet_NaN();
    value.customerConversionRate = std::numeric_limits<double>::infinity();
    const Json json = CachedStripeSubscriptionMetrics::from(value).toJson();
    EXPECT_FALSE(json.contains("churnRate"));
    EXPECT_FALSE(json.contains("customerConversionRate"));
    const auto decoded = CachedStripeSubscriptionMetrics::fromJson(Json::parse(json.dump()));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->churnRate);
}

// The tray's figures kept beside a report are the ones its sales give once read back (the
// subscription a sale loses on the way makes it unclassified), survive the archive, and a record
// of another version or shape is refused rather than read as figures.
TEST(CachedStripeReportTest, TrayFiguresMatchTheReportAsItReadsBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const EncryptedReportingArchive archive(
        dir.path(),
        ReportingArchiveKeyStore(std::make_shared<InMemoryKeychain>(),
                                 QStringLiteral("test.service"), QStringLiteral("test.account")));
    CachedStripeReport::Source model = fullModel();
    // Adds an account whose only sale has a subscription. The sale is classified in the model but
    // not once restored, so figures taken from the model would differ from those taken from the
    // report.
    model.reportingTransactionsByAccount[QStringLiteral("acct_3")] = {
        charge(QStringLiteral("txn_s"), QStringLiteral("sub_9"))};
    // Any failure message makes the report partial; this one lets the test see that the tray
    // figures take over that state.
    model.reportingMessage = QStringLiteral("partial");
    const CachedStripeReport report = CachedStripeReport::fromModel(model, FakeClock(atMSecs(0)));
    const CachedStripeTrayFigures figures = CachedStripeTrayFigures::of(report);
    EXPECT_EQ(figures.reportingPeriod, QStringLiteral("thisMonth"));
    EXPECT_TRUE(figures.wasPartial);
    EXPECT_EQ(figures.lastUpdated, report.lastUpdated);
    ASSERT_EQ(figures.salesByAccount.size(), 3U);
    for (const auto& [accountID, sales] : report.salesModelsByAccount()) {
        SCOPED_TRACE(accountID.toStdString());
        // One summary is worked out from the full sales as restored, the other from the stored
        // figures alone. Their agreement is what lets the figures be used without reading each
        // sale.
        const SharedTransactions::Summary restored = SharedTransactions::Summary::of(sales);
        const SharedTransactions::Summary kept =
            CachedStripeTrayFigures::summaryOf(figures.salesByAccount.at(accountID));
        EXPECT_EQ(kept.currencies, restored.currencies);
        EXPECT_EQ(kept.salesAmounts, restored.salesAmounts);
        EXPECT_EQ(kept.hasUnclassifiedSales, restored.hasUnclassifiedSales);
    }
    EXPECT_TRUE(figures.salesByAccount.at(QStringLiteral("acct_3")).hasUnclassifiedSales);
    // The amount comes from the refund txn_y, the only sale of acct_1 in euros. The currency key
    // keeps the lower case of the transaction, and the sum stays negative.
    EXPECT_EQ(
        figures.salesByAccount.at(QStringLiteral("acct_1")).salesAmounts.at(QStringLiteral("eur")),
        std::optional<std::int64_t>(-500));

    const QString key = QStringLiteral("stripe.trayFigures.acct_1.thisMonth");
    // Nothing has been saved under this key yet. That counts as a successful load with an empty
    // result, not as an error; value() would throw if it were one.
    EXPECT_FALSE(archive.load<CachedStripeTrayFigures>(key).value().has_value());
    // An amount may be present as a currency without a number. This copy gives acct_2 such an
    // entry, which must come back as it is and become neither 0 nor a missing currency.
    CachedStripeTrayFigures unstated = figures;
    unstated.salesByAccount[QStringLiteral("acct_2")].salesAmounts[QStringLiteral("usd")] =
        std::nullopt;
    ASSERT_TRUE(archive.save(unstated, key));
    const auto loaded = archive.load<CachedStripeTrayFigures>(key);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, unstated);

    const Json stored = figures.toJson();
    Json newer = stored;
    // The figures have a version of their own: 2 is refused here, although it is the current
    // version of the report they are made from.
    newer["schemaVersion"] = 2;
    EXPECT_EQ(CachedStripeTrayFigures::fromJson(newer).error(),
              ReportingArchiveError::unsupportedVersion(2));
    // Unlike the report, where only the period is required, the figures need all four of these. A
    // missing wasPartial, for example, fails the record instead of reading as false.
    for (const char* field : {"reportingPeriod", "salesByAccount", "lastUpdated", "wasPartial"}) {
        SCOPED_TRACE(field);
        Json damaged = stored;
        damaged.erase(field);
        EXPECT_EQ(CachedStripeTrayFigures::fromJson(damaged).error().kind, Kind::decodingFailed);
    }
    Json wrongAmount = stored;
    // The bad value lies three levels down, under one currency of one account, and still causes
    // the whole record to be refused.
    wrongAmount["salesByAccount"]["acct_1"]["salesAmounts"]["usd"] = "a lot";
    EXPECT_FALSE(CachedStripeTrayFigures::fromJson(wrongAmount));
}

}  // namespace
}  // namespace vk::test
