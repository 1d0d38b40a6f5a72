// Stripe's answers: every object and list shape the client reads, and the account registry the
// client keeps. Balances, money and balance readings encode back and must decode to the same
// record; the other answers are only read by this program, so they must decode or fail cleanly.

#include "FuzzSupport.h"

#include "stripe/StripeAccountProfile.h"
#include "stripe/StripeBalanceResponse.h"
#include "stripe/StripeBalanceSnapshot.h"
#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeConnectedAccount.h"
#include "stripe/StripeCustomer.h"
#include "stripe/StripeInvoicePayment.h"
#include "stripe/StripeList.h"
#include "stripe/StripeMoney.h"
#include "stripe/StripePaidInvoice.h"
#include "stripe/StripePaymentIntent.h"
#include "stripe/StripeSubscription.h"

#include <nlohmann/json.hpp>

namespace {

using vk::fuzz::check;

template <class T>
void roundTrip(const nlohmann::json& json, const char* what) {
    const auto decoded = T::fromJson(json);
    if (!decoded) {
        return;
    }
    const auto again = T::fromJson(decoded->toJson());
    check(again.has_value(), what);
    check(*again == *decoded, what);
}

// Read as one object and as a page of such objects.
template <class T>
void readOnly(const nlohmann::json& json) {
    (void)T::fromJson(json);
    (void)vk::stripeListFromJson<T>(json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView body = vk::fuzz::input(data, size);

    if (const auto registry = vk::StripeConnectedAccount::decodeRegistry(body)) {
        const QByteArray encoded = vk::StripeConnectedAccount::encodeRegistry(*registry);
        const auto again = vk::StripeConnectedAccount::decodeRegistry(encoded);
        check(again.has_value(), "account registry decodes again");
        check(*again == *registry, "account registry round trip");
    }

    const std::optional<nlohmann::json> json = vk::detail::parseStripeBody(body);
    if (!json) {
        return 0;
    }
    roundTrip<vk::StripeBalanceResponse>(*json, "balance round trip");
    roundTrip<vk::StripeMoney>(*json, "money round trip");
    roundTrip<vk::StripeBalanceSnapshot>(*json, "balance reading round trip");
    readOnly<vk::StripeAccountProfile>(*json);
    readOnly<vk::StripeBalanceTransaction>(*json);
    readOnly<vk::StripeCustomer>(*json);
    readOnly<vk::StripeInvoicePayment>(*json);
    readOnly<vk::StripePaidInvoice>(*json);
    readOnly<vk::StripePaymentIntent>(*json);
    readOnly<vk::StripeSubscription>(*json);
    if (const auto profile = vk::StripeAccountProfile::fromJson(*json)) {
        (void)profile->displayName();
    }
    return 0;
}
