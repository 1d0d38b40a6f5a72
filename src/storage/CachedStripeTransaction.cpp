/*
 * Converts one balance transaction between its live form, its stored form and JSON. On the way out
 * from() builds the record and toJson() encodes it; on the way in fromJson() checks and decodes it
 * and model() gives the transaction back. Both from() and fromJson() clear the classification flag
 * when they meet a subscription, so model() need not know that one was dropped.
 */
#include "storage/CachedStripeTransaction.h"

#include "storage/CachedRecordJson.h"

namespace vk {

using namespace cachedjson;

// The flag survives only without a subscription: complete with none stays true, complete with one
// becomes false, and incomplete stays false either way.
CachedStripeTransaction CachedStripeTransaction::from(const StripeBalanceTransaction& transaction) {
    return CachedStripeTransaction{
        .id = transaction.id,
        .livemode = transaction.livemode,
        .amount = transaction.amount,
        .net = transaction.net,
        .currency = transaction.currency,
        .type = transaction.type,
        .reportingCategory = transaction.reporting_category,
        .created = transaction.created,
        .sourceID = transaction.sourceID,
        // The subscription is not kept, so a sale tied to one cannot stay classified: restored
        // as "no subscription" it would be counted again beside the provider that reports its
        // subscription. Restored unclassified, it withholds such a total until the next refresh.
        .sourceClassificationComplete =
            transaction.sourceClassificationComplete && !transaction.subscriptionID,
    };
}

// Feeding the result to from() again gives an equal record: no subscription is set here, so the
// flag passes through unchanged.
StripeBalanceTransaction CachedStripeTransaction::model() const {
    return StripeBalanceTransaction{
        .id = id,
        .livemode = livemode,
        .amount = amount,
        .net = net,
        .currency = currency,
        .type = type,
        .reporting_category = reportingCategory,
        .created = created,
        .sourceID = sourceID,
        .subscriptionID = std::nullopt,
        .sourceClassificationComplete = sourceClassificationComplete,
    };
}

// Keys are read in turn and the first bad one ends the decoding, with its name in the error; a
// partly filled record is not returned.
std::expected<CachedStripeTransaction, ReportingArchiveError> CachedStripeTransaction::fromJson(
    const nlohmann::json& object) {
    constexpr const char* record = "CachedStripeTransaction";
    if (!object.is_object()) {
        return std::unexpected(invalid(record, "(object)"));
    }
    CachedStripeTransaction transaction;
    const auto fail = [&](const char* key) { return std::unexpected(invalid(record, key)); };
    if (!readRequired(object, "id", transaction.id)) {
        return fail("id");
    }
    if (!readOptional(object, "livemode", transaction.livemode)) {
        return fail("livemode");
    }
    if (!readRequired(object, "amount", transaction.amount)) {
        return fail("amount");
    }
    if (!readRequired(object, "net", transaction.net)) {
        return fail("net");
    }
    if (!readRequired(object, "currency", transaction.currency)) {
        return fail("currency");
    }
    if (!readRequired(object, "type", transaction.type)) {
        return fail("type");
    }
    if (!readOptional(object, "reportingCategory", transaction.reportingCategory)) {
        return fail("reportingCategory");
    }
    if (!readRequired(object, "created", transaction.created)) {
        return fail("created");
    }
    if (!readOptional(object, "sourceID", transaction.sourceID)) {
        return fail("sourceID");
    }
    if (!readRequired(object, "sourceClassificationComplete",
                      transaction.sourceClassificationComplete)) {
        return fail("sourceClassificationComplete");
    }
    // Older records kept the subscription; the same rule as when storing applies.
    if (const auto stored = object.find("subscriptionID");
        stored != object.end() && !stored->is_null()) {
        // This has to follow the read of the flag above, which would otherwise overwrite it with a
        // stored true. Whatever its type, a value other than null counts as a subscription.
        transaction.sourceClassificationComplete = false;
    }
    return transaction;
}

// The helper is called as cachedjson::toJson because inside this member the plain name finds the
// member itself, which takes no argument.
nlohmann::json CachedStripeTransaction::toJson() const {
    Json object{
        {"id", cachedjson::toJson(id)},
        {"amount", amount},
        {"net", net},
        {"currency", cachedjson::toJson(currency)},
        {"type", cachedjson::toJson(type)},
        {"created", created},
        {"sourceClassificationComplete", sourceClassificationComplete},
    };
    // The test is for presence, not for the value, so a livemode of false is still written. An
    // absent optional leaves its key out.
    if (livemode) {
        object["livemode"] = *livemode;
    }
    if (reportingCategory) {
        object["reportingCategory"] = cachedjson::toJson(*reportingCategory);
    }
    if (sourceID) {
        object["sourceID"] = cachedjson::toJson(*sourceID);
    }
    return object;
}

}  // namespace vk
