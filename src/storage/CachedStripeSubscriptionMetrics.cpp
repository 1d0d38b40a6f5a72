/*
 * Converts subscription metrics between the client's record, the stored record and JSON. Saving
 * runs from() and then toJson(); loading runs fromJson() and then model(). The reporting period is
 * kept as raw text, which fromJson() takes as it is and model() has to recognise, so a record can
 * decode well and still give no model. Values that may be unknown are optionals, left out of the
 * JSON when unset so that unknown never turns into zero.
 */
#include "storage/CachedStripeSubscriptionMetrics.h"

#include <cmath>

#include "storage/CachedRecordJson.h"

namespace vk {

using namespace cachedjson;

namespace {

// A map of currency code (or other text) to integer; missing or null keeps it empty.
bool readCounts(const Json& object, const char* key, QMap<QString, std::int64_t>& out) {
    const Json* value = present(object, key);
    if (value == nullptr) {
        return true;
    }
    if (!value->is_object()) {
        return false;
    }
    // Collected in a local map and moved out at the end, so a failure halfway leaves the caller's
    // map untouched.
    QMap<QString, std::int64_t> counts;
    for (const auto& [code, element] : value->items()) {
        std::int64_t number = 0;
        // One value that does not convert rejects the whole map; dropping just that entry would
        // lose a currency's figure without a trace.
        if (!convert(element, number)) {
            return false;
        }
        counts.insert(QString::fromStdString(code), number);
    }
    out = std::move(counts);
    return true;
}

Json countsJson(const QMap<QString, std::int64_t>& counts) {
    return encodeMap(counts, [](std::int64_t number) { return Json(number); });
}

// A rate that is not a finite number has no JSON form; it is left out, as if unknown, rather than
// written as a null that would read back differently from what was meant.
void writeRate(Json& object, const char* key, const std::optional<double>& rate) {
    // The first test asks whether a rate is present, not whether it is nonzero: a rate of 0.0 is
    // written, while an empty optional or a NaN leaves the key out.
    if (rate && std::isfinite(*rate)) {
        object[key] = *rate;
    }
}

}  // namespace

CachedStripeSubscriptionMetrics CachedStripeSubscriptionMetrics::from(
    const StripeSubscriptionMetrics& metrics) {
    // Copies field by field; only the period changes form, from the enum to its raw text. A field
    // added to the record must be added here, in model(), in fromJson() and in toJson(), or it is
    // lost on one of the paths.
    return CachedStripeSubscriptionMetrics{
        .monthlyRecurringRevenue = metrics.monthlyRecurringRevenue,
        .annualRecurringRevenue = metrics.annualRecurringRevenue,
        .activeSubscribers = metrics.activeSubscribers,
        .activeTrials = metrics.activeTrials,
        .newSubscriptions = metrics.newSubscriptions,
        .churnedSubscriptions = metrics.churnedSubscriptions,
        .activeSubscribersMovement = metrics.activeSubscribersMovement,
        .mrrMovement = metrics.mrrMovement,
        .churnRate = metrics.churnRate,
        .newCustomers = metrics.newCustomers,
        .activeCustomers = metrics.activeCustomers,
        .customerConversionRate = metrics.customerConversionRate,
        .lifetimeRevenueByCurrency = metrics.lifetimeRevenueByCurrency,
        .lifetimeCustomerCount = metrics.lifetimeCustomerCount,
        .lifetimePayingCustomerCountByCurrency = metrics.lifetimePayingCustomerCountByCurrency,
        .metricsPeriod = rawValue(metrics.metricsPeriod),
    };
}

// Lets callers pass an optional straight through: no metrics in, no metrics out.
std::optional<CachedStripeSubscriptionMetrics> CachedStripeSubscriptionMetrics::from(
    const std::optional<StripeSubscriptionMetrics>& metrics) {
    if (!metrics) {
        return std::nullopt;
    }
    // The dereferenced value matches the plain overload exactly, so this calls that one and does
    // not recurse.
    return from(*metrics);
}

// Gives nothing when the stored period text is not a known raw value, so callers must handle an
// empty result even for a record that decoded without error.
std::optional<StripeSubscriptionMetrics> CachedStripeSubscriptionMetrics::model() const {
    const std::optional<StripeReportingPeriod> period =
        stripeReportingPeriodFromRawValue(metricsPeriod);
    // Tested before anything is copied, since metrics without a period could not be assigned to a
    // report.
    if (!period) {
        return std::nullopt;
    }
    StripeSubscriptionMetrics metrics;
    metrics.monthlyRecurringRevenue = monthlyRecurringRevenue;
    metrics.annualRecurringRevenue = annualRecurringRevenue;
    metrics.activeSubscribers = activeSubscribers;
    metrics.activeTrials = activeTrials;
    metrics.newSubscriptions = newSubscriptions;
    metrics.churnedSubscriptions = churnedSubscriptions;
    metrics.activeSubscribersMovement = activeSubscribersMovement;
    metrics.mrrMovement = mrrMovement;
    metrics.churnRate = churnRate;
    metrics.newCustomers = newCustomers;
    metrics.activeCustomers = activeCustomers;
    // from() does not carry this flag over and the JSON has no key for it, so it is set here to a
    // fixed value.
    metrics.activeCustomersAreDeduplicated = true;
    metrics.customerConversionRate = customerConversionRate;
    metrics.lifetimeRevenueByCurrency = lifetimeRevenueByCurrency;
    metrics.lifetimeCustomerCount = lifetimeCustomerCount;
    metrics.lifetimePayingCustomerCountByCurrency = lifetimePayingCustomerCountByCurrency;
    metrics.metricsPeriod = *period;
    return metrics;
}

std::expected<CachedStripeSubscriptionMetrics, ReportingArchiveError>
CachedStripeSubscriptionMetrics::fromJson(const nlohmann::json& object) {
    constexpr const char* record = "CachedStripeSubscriptionMetrics";
    if (!object.is_object()) {
        return std::unexpected(invalid(record, "(object)"));
    }
    CachedStripeSubscriptionMetrics metrics;
    // Names the first key that fails; the keys after it are not looked at.
    const auto fail = [&](const char* key) { return std::unexpected(invalid(record, key)); };
    if (!readCounts(object, "monthlyRecurringRevenue", metrics.monthlyRecurringRevenue)) {
        return fail("monthlyRecurringRevenue");
    }
    if (!readCounts(object, "annualRecurringRevenue", metrics.annualRecurringRevenue)) {
        return fail("annualRecurringRevenue");
    }
    // With readOr a missing count keeps the field's default, so the result cannot tell a missing
    // key from a stored default.
    if (!readOr(object, "activeSubscribers", metrics.activeSubscribers)) {
        return fail("activeSubscribers");
    }
    if (!readOr(object, "activeTrials", metrics.activeTrials)) {
        return fail("activeTrials");
    }
    if (!readOr(object, "newSubscriptions", metrics.newSubscriptions)) {
        return fail("newSubscriptions");
    }
    if (!readOr(object, "churnedSubscriptions", metrics.churnedSubscriptions)) {
        return fail("churnedSubscriptions");
    }
    if (!readOr(object, "activeSubscribersMovement", metrics.activeSubscribersMovement)) {
        return fail("activeSubscribersMovement");
    }
    if (!readCounts(object, "mrrMovement", metrics.mrrMovement)) {
        return fail("mrrMovement");
    }
    // With readOptional a missing rate stays unknown. This is the counterpart of toJson(), which
    // leaves out rates that are unset or not finite.
    if (!readOptional(object, "churnRate", metrics.churnRate)) {
        return fail("churnRate");
    }
    if (!readOptional(object, "newCustomers", metrics.newCustomers)) {
        return fail("newCustomers");
    }
    if (!readOr(object, "activeCustomers", metrics.activeCustomers)) {
        return fail("activeCustomers");
    }
    if (!readOptional(object, "customerConversionRate", metrics.customerConversionRate)) {
        return fail("customerConversionRate");
    }
    if (!readCounts(object, "lifetimeRevenueByCurrency", metrics.lifetimeRevenueByCurrency)) {
        return fail("lifetimeRevenueByCurrency");
    }
    if (!readOptional(object, "lifetimeCustomerCount", metrics.lifetimeCustomerCount)) {
        return fail("lifetimeCustomerCount");
    }
    if (!readCounts(object, "lifetimePayingCustomerCountByCurrency",
                    metrics.lifetimePayingCustomerCountByCurrency)) {
        return fail("lifetimePayingCustomerCountByCurrency");
    }
    // The only required key: a record holding nothing but metricsPeriod still decodes, with the
    // other fields at their defaults.
    if (!readRequired(object, "metricsPeriod", metrics.metricsPeriod)) {
        return fail("metricsPeriod");
    }
    return metrics;
}

nlohmann::json CachedStripeSubscriptionMetrics::toJson() const {
    // Holds the fields that always have a value; the four optional ones follow below, each written
    // only when it has something to say.
    Json object{
        {"monthlyRecurringRevenue", countsJson(monthlyRecurringRevenue)},
        {"annualRecurringRevenue", countsJson(annualRecurringRevenue)},
        {"activeSubscribers", activeSubscribers},
        {"activeTrials", activeTrials},
        {"newSubscriptions", newSubscriptions},
        {"churnedSubscriptions", churnedSubscriptions},
        {"activeSubscribersMovement", activeSubscribersMovement},
        {"mrrMovement", countsJson(mrrMovement)},
        {"activeCustomers", activeCustomers},
        {"lifetimeRevenueByCurrency", countsJson(lifetimeRevenueByCurrency)},
        {"lifetimePayingCustomerCountByCurrency",
         countsJson(lifetimePayingCustomerCountByCurrency)},
        {"metricsPeriod", cachedjson::toJson(metricsPeriod)},
    };
    // Goes through writeRate because a double can be NaN or infinite. A record with such a rate
    // therefore reads back with no rate and does not compare equal to the one saved.
    writeRate(object, "churnRate", churnRate);
    // An integer has no such special values, so presence is the only test; a count of 0 is written
    // and stays distinct from unknown.
    if (newCustomers) {
        object["newCustomers"] = *newCustomers;
    }
    writeRate(object, "customerConversionRate", customerConversionRate);
    if (lifetimeCustomerCount) {
        object["lifetimeCustomerCount"] = *lifetimeCustomerCount;
    }
    return object;
}

}  // namespace vk
