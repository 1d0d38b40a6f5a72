// The binary property lists we read from the keyring: the format itself, the Stripe balance
// history and the two purchase baselines. A value that decodes must encode, and its encoding must
// decode (under the same limits) to an equal value and encode to the same bytes.

#include "FuzzSupport.h"

#include "platform/BinaryPropertyList.h"
#include "reporting/PurchaseBaselineCoding.h"
#include "stripe/KeychainStripeBalanceHistoryStore.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <map>

namespace {

using Plist = vk::BinaryPropertyList;
using vk::fuzz::check;

// NaN is not equal to itself, so such a value is compared by its bytes only.
bool holdsNaN(const Plist::Value& value) {
    // A value that holds some other type gives a null pointer here, so each test falls through to
    // the next; integers, text, booleans and data reach the final false.
    if (const double* real = value.as<double>()) {
        return std::isnan(*real);
    }
    if (const Plist::Date* date = value.as<Plist::Date>()) {
        return std::isnan(date->referenceSeconds);
    }
    // One NaN at any depth makes the containers around it compare unequal, so the search recurses:
    // for [1, [NaN]] the inner call returns true and the outer loop passes it on.
    if (const Plist::Array* array = value.as<Plist::Array>()) {
        for (const Plist::Value& element : *array) {
            if (holdsNaN(element)) {
                return true;
            }
        }
    }
    if (const Plist::Dictionary* dictionary = value.as<Plist::Dictionary>()) {
        for (const auto& entry : *dictionary) {
            if (holdsNaN(entry.value)) {
                return true;
            }
        }
    }
    return false;
}

// Input that does not decode is no finding and ends this step quietly; the rules bind only values
// the decoder accepted.
void plistRoundTrip(QByteArrayView data) {
    const Plist::Limits limits;
    const auto decoded = Plist::decode(data, limits);
    if (!decoded) {
        return;
    }
    const QByteArray encoded = Plist::encode(*decoded);
    // Decoding under the same limits also catches an encoding that outgrew what its own input was
    // allowed.
    const auto again = Plist::decode(encoded, limits);
    check(again.has_value(), "an encoded property list decodes");
    // The second encoding is compared with the first, not with the input, because a binary
    // property list can lay out one value in several ways.
    check(Plist::encode(*again) == encoded, "property list bytes of the second round");
    if (!holdsNaN(*decoded)) {
        check(*again == *decoded, "property list round trip");
    }
}

void historyRoundTrip(QByteArrayView data) {
    using Store = vk::KeychainStripeBalanceHistoryStore;
    const auto history = Store::decode(data);
    if (!history) {
        return;
    }
    const std::optional<QByteArray> encoded = Store::encode(*history);
    // This has to come before *encoded is read, as encoding returns an optional here, unlike the
    // plain property list.
    check(encoded.has_value(), "a decoded balance history encodes");
    const auto again = Store::decode(*encoded);
    check(again.has_value(), "an encoded balance history decodes");
    check(*again == *history, "balance history round trip");
}

// The same bytes are tried as both baselines independently, so being refused as one does not skip
// the other.
void baselineRoundTrip(const QByteArray& data) {
    namespace baseline = vk::purchasebaseline;
    if (const auto payments = baseline::decodeStripeSnapshots(data)) {
        const auto encoded = baseline::encodeStripeSnapshots(*payments);
        check(encoded.has_value(), "a decoded Stripe baseline encodes");
        const auto again = baseline::decodeStripeSnapshots(*encoded);
        // The && keeps *again from being read when the second decode gave nothing.
        check(again.has_value() && *again == *payments, "Stripe baseline round trip");
    }
    if (const auto events = baseline::decodeRevenueCatEvents(data)) {
        const auto encoded = baseline::encodeRevenueCatEvents(*events);
        check(encoded.has_value(), "a decoded RevenueCat baseline encodes");
        const auto again = baseline::decodeRevenueCatEvents(*encoded);
        check(again.has_value() && *again == *events, "RevenueCat baseline round trip");
    }
}

// Covers a fraction of a second (250 ms), a negative amount and the largest signed 64-bit amount.
// The second snapshot starts as a copy, so it keeps the first one's pending USD 4,200.
QByteArray sampleHistory() {
    vk::StripeBalanceSnapshot first;
    first.date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, QTimeZone::utc());
    first.livemode = true;
    first.available = {{QStringLiteral("USD"), 125'000}, {QStringLiteral("EUR"), -300}};
    first.pending = {{QStringLiteral("USD"), 4'200}};
    vk::StripeBalanceSnapshot second = first;
    second.date = first.date.addSecs(7200);
    second.livemode = false;
    second.available = {{QStringLiteral("JPY"), 9'223'372'036'854'775'807}};
    return vk::KeychainStripeBalanceHistoryStore::encode({first, second}).value_or(QByteArray());
}

QByteArray sampleValue() {
    // The data entry passes its length of 3 explicitly: its first byte is zero, and a length found
    // by searching for the terminator would be 0.
    Plist::Dictionary inner{{QStringLiteral("flag"), {true}},
                            {QStringLiteral("real"), {2.5}},
                            {QStringLiteral("date"), {Plist::Date{721692800.5}}},
                            {QStringLiteral("data"), {QByteArray("\x00\x01\x02", 3)}},
                            {QStringLiteral("text \u00e9\u4e2d"), {QStringLiteral("\u00fcber")}}};
    // The integers cover a negative number and one too wide for 32 bits (2 to the power 40); the
    // empty array covers a container without elements.
    Plist::Array top{
        {std::int64_t{-1}}, {std::int64_t{1} << 40}, {false}, {std::move(inner)}, {Plist::Array{}}};
    return Plist::encode({std::move(top)});
}

}  // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    namespace baseline = vk::purchasebaseline;
    // The second payment's negative time, like the zero in the second event below, puts an edge
    // value in the seeds.
    const auto payments = baseline::encodeStripeSnapshots(
        {{QStringLiteral("pi_1"), QStringLiteral("succeeded"), 1'700'000'000},
         {QStringLiteral("pi_2"), QStringLiteral("processing"), -5}});
    const auto events = baseline::encodeRevenueCatEvents(
        {{QStringLiteral("evt_1"), 1'700'000'000'000}, {QStringLiteral("evt_2"), 0}});
    // An encoder that returns nothing yields an empty seed here instead of a read of an empty
    // optional.
    vk::fuzz::writeSeedsIfAsked({
        {QStringLiteral("balance-history.bplist"), sampleHistory()},
        {QStringLiteral("stripe-baseline.bplist"), payments.value_or(QByteArray())},
        {QStringLiteral("revenuecat-baseline.bplist"), events.value_or(QByteArray())},
        {QStringLiteral("every-type.bplist"), sampleValue()},
    });
    return 0;
}

// Each step returns normally on input it cannot decode, so every input reaches all three decoders.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes = vk::fuzz::input(data, size);
    plistRoundTrip(bytes);
    historyRoundTrip(bytes);
    baselineRoundTrip(bytes.toByteArray());
    return 0;
}
