/*
 * Freezes the reporting model's state into a stored record, turns that record into JSON and back,
 * and hands its lists out as client records again. Saving runs fromModel() and then toJson().
 * Loading runs fromJson(), which checks shape and version before it reads any field, and then the
 * getters that rebuild models. Single payments, transactions and subscription metrics convert
 * themselves, and one that fails to decode fails the whole report. Keys in toJson() and in the
 * readers must match: a renamed key that is not required would read back as its default without an
 * error.
 */
#include "storage/CachedStripeReport.h"

#include <algorithm>

#include "platform/Clock.h"
#include "storage/CachedRecordJson.h"

namespace vk {

using namespace cachedjson;

namespace {

constexpr const char* reportRecord = "CachedStripeReport";

// Converts one for one and keeps the order, so an empty list gives an empty list.
std::vector<CachedStripeTransaction> cachedTransactions(
    const std::vector<StripeBalanceTransaction>& transactions) {
    std::vector<CachedStripeTransaction> cached;
    cached.reserve(transactions.size());
    std::ranges::transform(transactions, std::back_inserter(cached),
                           [](const StripeBalanceTransaction& transaction) {
                               return CachedStripeTransaction::from(transaction);
                           });
    return cached;
}

// The way back from cachedTransactions(), again one for one and in stored order.
std::vector<StripeBalanceTransaction> transactionModelsOf(
    const std::vector<CachedStripeTransaction>& transactions) {
    std::vector<StripeBalanceTransaction> models;
    models.reserve(transactions.size());
    std::ranges::transform(
        transactions, std::back_inserter(models),
        [](const CachedStripeTransaction& transaction) { return transaction.model(); });
    return models;
}

// The shared Stripe records decode with the client's own decoders; their failures become the
// archive's decoding failure.
Result<StripeMoney> decodeMoney(const Json& value) {
    // The client's own error is dropped here; the archive error carries only the type name, and
    // the list reader that calls this decides what is added to it.
    auto money = StripeMoney::fromJson(value);
    if (!money) {
        return std::unexpected(
            ReportingArchiveError::decodingFailed(QStringLiteral("StripeMoney")));
    }
    return *money;
}

Result<StripeBalanceSnapshot> decodeSnapshot(const Json& value) {
    auto snapshot = StripeBalanceSnapshot::fromJson(value);
    if (!snapshot) {
        return std::unexpected(
            ReportingArchiveError::decodingFailed(QStringLiteral("StripeBalanceSnapshot")));
    }
    return *snapshot;
}

// Decodes one value of the salesByAccount map, which is itself a list, so that readMapOr can treat
// an account's sales as a single element.
Result<std::vector<CachedStripeTransaction>> decodeTransactionList(const Json& value) {
    return decodeList<CachedStripeTransaction>(value, &CachedStripeTransaction::fromJson);
}

Json transactionsJson(const std::vector<CachedStripeTransaction>& transactions) {
    return encodeList(transactions, [](const CachedStripeTransaction& transaction) {
        return transaction.toJson();
    });
}

}  // namespace

// The shared sales lists are dereferenced without a test, so the source must supply a list for the
// transactions, the comparison and each account, even when there are no sales.
CachedStripeReport CachedStripeReport::fromModel(const Source& model, const Clock& clock) {
    CachedStripeReport report;
    report.schemaVersion = currentSchemaVersion;
    // Without a balance, livemode stays false and both money lists stay empty, so a false livemode
    // in a record can also mean that no balance was loaded.
    if (model.balance) {
        report.livemode = model.balance->livemode;
        report.available = model.balance->available;
        report.pending = model.balance->pending;
    }
    report.balanceHistory = model.balanceHistory;
    report.transactions = cachedTransactions(*model.transactions);
    report.payments.reserve(model.paymentIntents.size());
    for (const StripePaymentIntent& payment : model.paymentIntents) {
        report.payments.push_back(CachedStripePayment::from(payment));
    }
    // An account with no sales still gets its entry, so "loaded, but empty" stays distinct from
    // "not loaded".
    for (const auto& [accountID, sales] : model.reportingTransactionsByAccount) {
        report.salesByAccount.emplace(accountID, cachedTransactions(*sales));
    }
    report.comparisonTransactions = cachedTransactions(*model.reportingComparisonTransactions);
    // Picks the overload for an optional, which passes absence through; the loop below uses the
    // one for plain metrics.
    report.subscriptionMetrics = CachedStripeSubscriptionMetrics::from(model.subscriptionMetrics);
    for (const auto& [accountID, metrics] : model.subscriptionMetricsByAccountID) {
        report.subscriptionMetricsByAccountID.emplace(
            accountID, CachedStripeSubscriptionMetrics::from(metrics));
    }
    // Periods are stored as their raw text. The comparison period stays unset when no comparison
    // was loaded.
    report.reportingPeriod = rawValue(model.menuBarPeriod);
    if (model.loadedReportingComparisonPeriod) {
        report.comparisonPeriod = rawValue(*model.loadedReportingComparisonPeriod);
    }
    report.hasMore = model.hasMore;
    report.paymentHasMore = model.paymentHasMore;
    // Tests whether a message is present, not what it says, so even an empty text counts. With no
    // messages and one entry in accountSalesFailures the result is true. hasMore and
    // paymentHasMore play no part: further pages alone do not make a report partial.
    report.wasPartial = model.message.has_value() || model.reportingMessage.has_value() ||
                        model.reportingComparisonMessage.has_value() ||
                        !model.accountSalesFailures.empty() ||
                        model.subscriptionMetricsMessage.has_value();
    report.lastUpdated = model.lastUpdated ? *model.lastUpdated : clock.now();
    return report;
}

std::vector<StripeBalanceTransaction> CachedStripeReport::transactionModels() const {
    return transactionModelsOf(transactions);
}

std::vector<StripePaymentIntent> CachedStripeReport::paymentModels() const {
    std::vector<StripePaymentIntent> models;
    models.reserve(payments.size());
    for (const CachedStripePayment& payment : payments) {
        models.push_back(payment.model());
    }
    return models;
}

// Keeps each account key, including those whose list is empty.
std::map<QString, std::vector<StripeBalanceTransaction>> CachedStripeReport::salesModelsByAccount()
    const {
    std::map<QString, std::vector<StripeBalanceTransaction>> models;
    for (const auto& [accountID, sales] : salesByAccount) {
        models.emplace(accountID, transactionModelsOf(sales));
    }
    return models;
}

std::vector<StripeBalanceTransaction> CachedStripeReport::comparisonModels() const {
    return transactionModelsOf(comparisonTransactions);
}

// The record's lists and maps. Each step either leaves its field at the default or fails the
// whole record.
namespace {

// Fills the report in place and stops at the first failure, so fields read before it may already
// be set. The caller must then drop the report, as fromJson() does.
std::expected<void, ReportingArchiveError> readListsAndMaps(const nlohmann::json& object,
                                                            CachedStripeReport& report) {
    if (auto read = readListOr(object, reportRecord, "available", decodeMoney, report.available);
        !read) {
        return std::unexpected(read.error());
    }
    if (auto read = readListOr(object, reportRecord, "pending", decodeMoney, report.pending);
        !read) {
        return std::unexpected(read.error());
    }
    if (auto read = readListOr(object, reportRecord, "balanceHistory", decodeSnapshot,
                               report.balanceHistory);
        !read) {
        return std::unexpected(read.error());
    }
    if (auto read = readListOr(object, reportRecord, "transactions",
                               &CachedStripeTransaction::fromJson, report.transactions);
        !read) {
        return std::unexpected(read.error());
    }
    if (auto read = readListOr(object, reportRecord, "payments", &CachedStripePayment::fromJson,
                               report.payments);
        !read) {
        return std::unexpected(read.error());
    }
    // Two levels deep: readMapOr walks the accounts and decodeTransactionList decodes the sales of
    // each.
    if (auto read = readMapOr(object, reportRecord, "salesByAccount", decodeTransactionList,
                              report.salesByAccount);
        !read) {
        return std::unexpected(read.error());
    }
    if (auto read = readListOr(object, reportRecord, "comparisonTransactions",
                               &CachedStripeTransaction::fromJson, report.comparisonTransactions);
        !read) {
        return std::unexpected(read.error());
    }
    // A single object rather than a list or map, so it is read by hand. When the key is absent the
    // optional stays empty; when decoding fails, nested() builds the error from this key and the
    // inner error.
    if (const Json* metrics = present(object, "subscriptionMetrics")) {
        auto decoded = CachedStripeSubscriptionMetrics::fromJson(*metrics);
        if (!decoded) {
            return std::unexpected(nested(reportRecord, "subscriptionMetrics", decoded.error()));
        }
        report.subscriptionMetrics = std::move(*decoded);
    }
    if (auto read = readMapOr(object, reportRecord, "subscriptionMetricsByAccountID",
                              &CachedStripeSubscriptionMetrics::fromJson,
                              report.subscriptionMetricsByAccountID);
        !read) {
        return std::unexpected(read.error());
    }
    return {};
}

}  // namespace

std::expected<CachedStripeReport, ReportingArchiveError> CachedStripeReport::fromJson(
    const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::unexpected(invalid(reportRecord, "(object)"));
    }
    // Checked before the other keys, so that a record of an unknown version is reported as such
    // and not as a decoding failure of some field.
    if (auto version = checkCachedReportVersion(object, reportRecord); !version) {
        return std::unexpected(version.error());
    }

    CachedStripeReport report;
    // Set to the current version whatever the input said: a record read as version 1 holds 2 here,
    // and toJson() then writes 2.
    report.schemaVersion = currentSchemaVersion;
    // The default for a record without lastUpdated. It makes such a report look very old instead
    // of leaving an invalid date or passing for a fresh one.
    report.lastUpdated = distantPast();
    const auto fail = [](const char* key) { return std::unexpected(invalid(reportRecord, key)); };

    if (!readOr(object, "livemode", report.livemode)) {
        return fail("livemode");
    }
    if (auto lists = readListsAndMaps(object, report); !lists) {
        return std::unexpected(lists.error());
    }
    // The one key this function insists on. The other fields have a usable default, but a report
    // without its period could not be matched to anything.
    if (!readRequired(object, "reportingPeriod", report.reportingPeriod)) {
        return fail("reportingPeriod");
    }
    if (!readOptional(object, "comparisonPeriod", report.comparisonPeriod)) {
        return fail("comparisonPeriod");
    }
    if (!readOr(object, "hasMore", report.hasMore)) {
        return fail("hasMore");
    }
    if (!readOr(object, "paymentHasMore", report.paymentHasMore)) {
        return fail("paymentHasMore");
    }
    if (!readOr(object, "wasPartial", report.wasPartial)) {
        return fail("wasPartial");
    }
    if (!readOr(object, "lastUpdated", report.lastUpdated)) {
        return fail("lastUpdated");
    }
    return report;
}

nlohmann::json CachedStripeReport::toJson() const {
    // Each inner pair starts with a string, which makes nlohmann build an object and not an array.
    // The two optional fields are missing from this list because they are added below only when
    // set.
    Json object{
        {"schemaVersion", schemaVersion},
        {"livemode", livemode},
        {"available",
         encodeList(available, [](const StripeMoney& money) { return money.toJson(); })},
        {"pending", encodeList(pending, [](const StripeMoney& money) { return money.toJson(); })},
        {"balanceHistory",
         encodeList(balanceHistory,
                    [](const StripeBalanceSnapshot& snapshot) { return snapshot.toJson(); })},
        {"transactions", transactionsJson(transactions)},
        {"payments",
         encodeList(payments, [](const CachedStripePayment& payment) { return payment.toJson(); })},
        {"salesByAccount", encodeMap(salesByAccount, transactionsJson)},
        {"comparisonTransactions", transactionsJson(comparisonTransactions)},
        {"subscriptionMetricsByAccountID",
         encodeMap(
             subscriptionMetricsByAccountID,
             [](const CachedStripeSubscriptionMetrics& metrics) { return metrics.toJson(); })},
        {"reportingPeriod", cachedjson::toJson(reportingPeriod)},
        {"hasMore", hasMore},
        {"paymentHasMore", paymentHasMore},
        {"wasPartial", wasPartial},
        {"lastUpdated", cachedjson::toJson(lastUpdated)},
    };
    // Left out when unset, which fromJson() reads back as an empty optional; comparisonPeriod
    // below follows the same rule.
    if (subscriptionMetrics) {
        object["subscriptionMetrics"] = subscriptionMetrics->toJson();
    }
    if (comparisonPeriod) {
        object["comparisonPeriod"] = cachedjson::toJson(*comparisonPeriod);
    }
    return object;
}

}  // namespace vk
