/*
 * Converts one payment intent between the client's record, the stored record and JSON. Saving runs
 * from() and then toJson(); loading runs fromJson() and then model(), so a key renamed in one
 * direction must be renamed in the other.
 */
#include "storage/CachedStripePayment.h"

#include "storage/CachedRecordJson.h"

namespace vk {

using namespace cachedjson;

CachedStripePayment CachedStripePayment::from(const StripePaymentIntent& payment) {
    return CachedStripePayment{
        .id = payment.id,
        .livemode = payment.livemode,
        .amountReceived = payment.amount_received,
        .currency = payment.currency,
        .status = payment.status,
        .created = payment.created,
    };
}

StripePaymentIntent CachedStripePayment::model() const {
    return StripePaymentIntent{
        .id = id,
        .livemode = livemode,
        .amount_received = amountReceived,
        .currency = currency,
        .status = status,
        .created = created,
    };
}

std::expected<CachedStripePayment, ReportingArchiveError> CachedStripePayment::fromJson(
    const nlohmann::json& object) {
    constexpr const char* record = "CachedStripePayment";
    // Tested before any key is read; "(object)" stands in the error where a key would otherwise be
    // named.
    if (!object.is_object()) {
        return std::unexpected(invalid(record, "(object)"));
    }
    // Filled key by key. The first key that cannot be read ends the decoding, so a partly filled
    // payment never reaches the caller.
    CachedStripePayment payment;
    const auto fail = [&](const char* key) { return std::unexpected(invalid(record, key)); };
    if (!readRequired(object, "id", payment.id)) {
        return fail("id");
    }
    if (!readRequired(object, "livemode", payment.livemode)) {
        return fail("livemode");
    }
    if (!readRequired(object, "amountReceived", payment.amountReceived)) {
        return fail("amountReceived");
    }
    if (!readRequired(object, "currency", payment.currency)) {
        return fail("currency");
    }
    if (!readRequired(object, "status", payment.status)) {
        return fail("status");
    }
    if (!readRequired(object, "created", payment.created)) {
        return fail("created");
    }
    return payment;
}

nlohmann::json CachedStripePayment::toJson() const {
    // The cachedjson:: prefix is needed: inside this member function a plain toJson would find the
    // member and hide the helper for strings.
    return Json{
        {"id", cachedjson::toJson(id)},         {"livemode", livemode},
        {"amountReceived", amountReceived},     {"currency", cachedjson::toJson(currency)},
        {"status", cachedjson::toJson(status)}, {"created", created},
    };
}

}  // namespace vk
