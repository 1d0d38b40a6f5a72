/*
 * Converts the widget record to and from JSON and supplies its empty and sample forms. Writing
 * goes from toJson() to encoded(), which turns the object into bytes; reading goes the other way,
 * from decode() through fromJson() to the decoders of the nested objects. Reading is all or
 * nothing: a failure in a nested object travels up as an empty optional, so a caller never gets a
 * half-filled record. The schema version is read but not compared here, which leaves that check to
 * the caller.
 */
#include "snapshot/VembaKroltWidgetSnapshot.h"

#include "platform/StoredJson.h"
#include "platform/StringCatalog.h"

namespace vk {

using namespace storedjson;

namespace {

// The amount is the one field that may be absent. When its key is present with a value of the
// wrong type, the activity still fails instead of losing its amount.
std::optional<VembaKroltWidgetSnapshot::Activity> decodeActivity(const Json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    VembaKroltWidgetSnapshot::Activity activity;
    if (!readRequired(object, "provider", activity.provider) ||
        !readRequired(object, "date", activity.date) ||
        !readOptional(object, "amount", activity.amount) ||
        !readRequired(object, "label", activity.label)) {
        return std::nullopt;
    }
    return activity;
}

std::optional<VembaKroltWidgetSnapshot::Insight> decodeInsight(const Json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    VembaKroltWidgetSnapshot::Insight insight;
    if (!readRequired(object, "title", insight.title) ||
        !readRequired(object, "value", insight.value) ||
        !readRequired(object, "symbol", insight.symbol)) {
        return std::nullopt;
    }
    return insight;
}

// An absent amount writes no key, while an amount of zero is written as 0. This keeps
// "unavailable" and "nothing earned" apart after a round trip.
void writeAmount(Json& object, const char* key, const std::optional<std::int64_t>& amount) {
    if (amount) {
        object[key] = *amount;
    }
}

}  // namespace

VembaKroltWidgetSnapshot VembaKroltWidgetSnapshot::empty() {
    VembaKroltWidgetSnapshot snapshot;
    snapshot.schemaVersion = currentSchemaVersion;
    // A default-constructed QDateTime is invalid, so a real but very early date stands for "never
    // loaded".
    snapshot.updatedAt = distantPast();
    snapshot.period = uiText("This month");
    snapshot.currency = QStringLiteral("USD");
    return snapshot;
}

const VembaKroltWidgetSnapshot& VembaKroltWidgetSnapshot::preview() {
    // A function-local static: built once, thread-safely, by whichever thread asks first.
    static const VembaKroltWidgetSnapshot sample = [] {
        // The clock is read once, so the activity's date is exactly 3600 seconds before updatedAt.
        const QDateTime created = QDateTime::currentDateTimeUtc();
        VembaKroltWidgetSnapshot snapshot;
        snapshot.schemaVersion = currentSchemaVersion;
        snapshot.updatedAt = created;
        snapshot.period = uiText("This month");
        snapshot.currency = QStringLiteral("USD");
        // The amounts are in cents and must agree with each other: 823500 + 424500 = 1248000. The
        // insights below follow suit, as twelve times $2,900.00 is $34,800.00. Change them
        // together.
        snapshot.totalRevenueMinorUnits = 1248000;
        snapshot.stripeRevenueMinorUnits = 823500;
        snapshot.revenueCatRevenueMinorUnits = 424500;
        snapshot.stripeBalanceMinorUnits = 810000;
        snapshot.latestActivity = Activity{
            .provider = QStringLiteral("Stripe"),
            .date = created.addSecs(-3600),
            .amount = QStringLiteral("$49.00"),
            .label = uiText("Payment received"),
        };
        snapshot.insights = {
            {uiText("Monthly recurring"), QStringLiteral("$2,900.00"),
             QStringLiteral("arrow.clockwise")},
            {uiText("Annual recurring"), QStringLiteral("$34,800.00"), QStringLiteral("calendar")},
            {uiText("Active subscribers"), QStringLiteral("142"), QStringLiteral("person.2")},
        };
        return snapshot;
    }();
    return sample;
}

// Inside the members, the name toJson finds this method first and hides the namespace's functions,
// so those calls have to be written storedjson::toJson.
nlohmann::json VembaKroltWidgetSnapshot::toJson() const {
    Json object{
        {"schemaVersion", schemaVersion},
        {"updatedAt", storedjson::toJson(updatedAt)},
        {"period", storedjson::toJson(period)},
        {"currency", storedjson::toJson(currency)},
        {"insights", encodeList(insights,
                                [](const Insight& insight) {
                                    return Json{{"title", storedjson::toJson(insight.title)},
                                                {"value", storedjson::toJson(insight.value)},
                                                {"symbol", storedjson::toJson(insight.symbol)}};
                                })},
    };
    writeAmount(object, "totalRevenueMinorUnits", totalRevenueMinorUnits);
    writeAmount(object, "stripeRevenueMinorUnits", stripeRevenueMinorUnits);
    writeAmount(object, "revenueCatRevenueMinorUnits", revenueCatRevenueMinorUnits);
    writeAmount(object, "stripeBalanceMinorUnits", stripeBalanceMinorUnits);
    if (latestActivity) {
        Json activity{
            {"provider", storedjson::toJson(latestActivity->provider)},
            {"date", storedjson::toJson(latestActivity->date)},
            {"label", storedjson::toJson(latestActivity->label)},
        };
        if (latestActivity->amount) {
            activity["amount"] = storedjson::toJson(*latestActivity->amount);
        }
        object["latestActivity"] = std::move(activity);
    }
    return object;
}

std::optional<QByteArray> VembaKroltWidgetSnapshot::encoded() const {
    try {
        // dump() throws when a string is not valid UTF-8; the handler turns that into an empty
        // result. The returned array copies the text, so it outlives the local string.
        const std::string text = toJson().dump();
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<VembaKroltWidgetSnapshot> VembaKroltWidgetSnapshot::fromJson(
    const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    VembaKroltWidgetSnapshot snapshot;
    // The chain stops at the first key that fails. The keys read with readOptional may be missing,
    // which leaves the amount absent.
    if (!readRequired(object, "schemaVersion", snapshot.schemaVersion) ||
        !readRequired(object, "updatedAt", snapshot.updatedAt) ||
        !readRequired(object, "period", snapshot.period) ||
        !readRequired(object, "currency", snapshot.currency) ||
        !readOptional(object, "totalRevenueMinorUnits", snapshot.totalRevenueMinorUnits) ||
        !readOptional(object, "stripeRevenueMinorUnits", snapshot.stripeRevenueMinorUnits) ||
        !readOptional(object, "revenueCatRevenueMinorUnits",
                      snapshot.revenueCatRevenueMinorUnits) ||
        !readOptional(object, "stripeBalanceMinorUnits", snapshot.stripeBalanceMinorUnits)) {
        return std::nullopt;
    }
    // No activity is a valid record, but an activity that is there and does not decode fails the
    // record. Keeping the rest would make bad data look like "no activity yet".
    if (const Json* activity = present(object, "latestActivity")) {
        snapshot.latestActivity = decodeActivity(*activity);
        if (!snapshot.latestActivity) {
            return std::nullopt;
        }
    }
    // Unlike the activity, the list itself is required: an empty array decodes to no insights, a
    // missing key fails.
    const Json* insights = present(object, "insights");
    if (insights == nullptr || !insights->is_array()) {
        return std::nullopt;
    }
    for (const Json& element : *insights) {
        std::optional<Insight> insight = decodeInsight(element);
        if (!insight) {
            return std::nullopt;
        }
        snapshot.insights.push_back(std::move(*insight));
    }
    return snapshot;
}

std::optional<VembaKroltWidgetSnapshot> VembaKroltWidgetSnapshot::decode(const QByteArray& bytes) {
    try {
        // The last argument turns off parse exceptions, so malformed text comes back as a
        // discarded value, which has to be tested before use. The handler below covers library
        // exceptions raised while the fields are read.
        const Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (json.is_discarded()) {
            return std::nullopt;
        }
        return fromJson(json);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace vk
