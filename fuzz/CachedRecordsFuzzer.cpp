// The cached reports the encrypted archive keeps (the decrypted record text as the archive reads
// it) and the stored list of provider failures. Every record type encodes back, and what decodes
// must decode again, from its own encoding, to an equal record; the archive's re-encoding (export
// and maintenance) must agree with it.

#include "FuzzSupport.h"

#include "reporting/ProviderFailureEntry.h"
#include "storage/CachedRevenueCatReport.h"
#include "storage/CachedStripePayment.h"
#include "storage/CachedStripeReport.h"
#include "storage/CachedStripeSubscriptionMetrics.h"
#include "storage/CachedStripeTransaction.h"
#include "storage/EncryptedReportingArchive.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace {

using vk::fuzz::check;

template <class T>
void roundTrip(const QByteArray& plaintext, const nlohmann::json& json, const char* what) {
    // Read as the archive reads a record: a JSON error inside the decoder is a failure to decode.
    std::optional<T> decoded;
    try {
        if (auto record = T::fromJson(json)) {
            decoded = std::move(*record);
        }
    } catch (const nlohmann::json::exception&) {
    }
    const auto reencoded =
        vk::EncryptedReportingArchive::reencoderFor<T>()(QStringLiteral("record"), plaintext);
    check(decoded.has_value() == reencoded.has_value(), what);
    if (!decoded) {
        return;
    }
    const nlohmann::json encoded = decoded->toJson();
    check(*reencoded == encoded, what);
    // Our own encoding, as stored text and read back, is the same record.
    const auto again = T::fromJson(nlohmann::json::parse(encoded.dump()));
    check(again.has_value(), what);
    check(*again == *decoded, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray plaintext = vk::fuzz::input(data, size).toByteArray();
    const nlohmann::json json = nlohmann::json::parse(plaintext.begin(), plaintext.end(), nullptr,
                                                      /*allow_exceptions=*/false);
    if (!json.is_discarded()) {
        roundTrip<vk::CachedStripeReport>(plaintext, json, "cached Stripe report round trip");
        roundTrip<vk::CachedRevenueCatReport>(plaintext, json,
                                              "cached RevenueCat report round trip");
        roundTrip<vk::CachedStripePayment>(plaintext, json, "cached payment round trip");
        roundTrip<vk::CachedStripeTransaction>(plaintext, json, "cached transaction round trip");
        roundTrip<vk::CachedStripeSubscriptionMetrics>(plaintext, json,
                                                       "cached subscription metrics round trip");
    }
    if (const auto failures = vk::decodeProviderFailureEntries(plaintext)) {
        const auto again =
            vk::decodeProviderFailureEntries(vk::encodeProviderFailureEntries(*failures));
        check(again.has_value(), "stored provider failures decode again");
        check(*again == *failures, "stored provider failures round trip");
    }
    return 0;
}
