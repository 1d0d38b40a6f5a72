/*
 * Reduces a cached report to one sales summary per account and moves the result to and from JSON.
 * of() works out the summaries, toJson() writes them, fromJson() reads them back with
 * decodeAccountSales() handling one account at a time, and summaryOf() turns an entry into a
 * summary again. Encoder and decoder rely on one shared convention: a null amount is a currency
 * whose total could not be given, which differs from a currency that is not listed.
 */
#include "storage/CachedStripeTrayFigures.h"

#include "storage/CachedRecordJson.h"

namespace vk {

using namespace cachedjson;

namespace {

constexpr const char* figuresRecord = "CachedStripeTrayFigures";

// One bad value refuses the whole account and, through fromJson(), the whole record. A wrong
// structure is reported under salesByAccount, a bad element under the list it stands in.
Result<CachedStripeTrayFigures::AccountSales> decodeAccountSales(const Json& value) {
    CachedStripeTrayFigures::AccountSales sales;
    if (!value.is_object()) {
        return std::unexpected(invalid(figuresRecord, "salesByAccount"));
    }
    const Json* currencies = present(value, "currencies");
    const Json* amounts = present(value, "salesAmounts");
    // The null tests come first in the chain, so neither pointer is followed unless it is set.
    if (currencies == nullptr || !currencies->is_array() || amounts == nullptr ||
        !amounts->is_object() ||
        !readRequired(value, "hasUnclassifiedSales", sales.hasUnclassifiedSales)) {
        return std::unexpected(invalid(figuresRecord, "salesByAccount"));
    }
    for (const Json& code : *currencies) {
        QString currency;
        if (!convert(code, currency)) {
            return std::unexpected(invalid(figuresRecord, "currencies"));
        }
        sales.currencies.push_back(std::move(currency));
    }
    for (const auto& [code, amount] : amounts->items()) {
        std::optional<std::int64_t> total;
        // With usd at 1250 and eur at null, usd gets a total of 1250 and eur an entry without one;
        // skipping the null would make eur look like a currency with no amount stored.
        if (!amount.is_null()) {
            std::int64_t stated = 0;
            if (!convert(amount, stated)) {
                return std::unexpected(invalid(figuresRecord, "salesAmounts"));
            }
            total = stated;
        }
        sales.salesAmounts.emplace(QString::fromStdString(code), total);
    }
    return sales;
}

}  // namespace

CachedStripeTrayFigures CachedStripeTrayFigures::of(const CachedStripeReport& report) {
    CachedStripeTrayFigures figures;
    figures.reportingPeriod = report.reportingPeriod;
    figures.wasPartial = report.wasPartial;
    figures.lastUpdated = report.lastUpdated;
    for (const auto& [accountID, sales] : report.salesModelsByAccount()) {
        // The summary is a local of this pass, so its lists can be moved into the entry.
        SharedTransactions::Summary summary = SharedTransactions::Summary::of(sales);
        figures.salesByAccount.emplace(
            accountID, AccountSales{std::move(summary.currencies), std::move(summary.salesAmounts),
                                    summary.hasUnclassifiedSales});
    }
    return figures;
}

SharedTransactions::Summary CachedStripeTrayFigures::summaryOf(const AccountSales& sales) {
    SharedTransactions::Summary summary;
    summary.currencies = sales.currencies;
    summary.salesAmounts = sales.salesAmounts;
    summary.hasUnclassifiedSales = sales.hasUnclassifiedSales;
    return summary;
}

std::expected<CachedStripeTrayFigures, ReportingArchiveError> CachedStripeTrayFigures::fromJson(
    const Json& object) {
    if (!object.is_object()) {
        return std::unexpected(invalid(figuresRecord, "root"));
    }
    CachedStripeTrayFigures figures;
    if (!readRequired(object, "schemaVersion", figures.schemaVersion)) {
        return std::unexpected(invalid(figuresRecord, "schemaVersion"));
    }
    // Checked before the other keys are read, so a record of version 2 with another layout is
    // reported as unsupportedVersion(2) and not as a missing key.
    if (figures.schemaVersion != currentSchemaVersion) {
        return std::unexpected(ReportingArchiveError::unsupportedVersion(figures.schemaVersion));
    }
    if (!readRequired(object, "reportingPeriod", figures.reportingPeriod)) {
        return std::unexpected(invalid(figuresRecord, "reportingPeriod"));
    }
    if (!readRequired(object, "wasPartial", figures.wasPartial)) {
        return std::unexpected(invalid(figuresRecord, "wasPartial"));
    }
    if (!readRequired(object, "lastUpdated", figures.lastUpdated)) {
        return std::unexpected(invalid(figuresRecord, "lastUpdated"));
    }
    const Json* sales = present(object, "salesByAccount");
    if (sales == nullptr || !sales->is_object()) {
        return std::unexpected(invalid(figuresRecord, "salesByAccount"));
    }
    for (const auto& [accountID, entry] : sales->items()) {
        Result<AccountSales> decoded = decodeAccountSales(entry);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        figures.salesByAccount.emplace(QString::fromStdString(accountID), std::move(*decoded));
    }
    return figures;
}

Json CachedStripeTrayFigures::toJson() const {
    // Started as an object because a default Json is null: a report without accounts has to be
    // written as {} for fromJson() to accept it. The currencies and amounts below are started
    // explicitly for the same reason, as decodeAccountSales() checks their types.
    Json sales = Json::object();
    for (const auto& [accountID, entry] : salesByAccount) {
        Json currencies = Json::array();
        for (const QString& currency : entry.currencies) {
            currencies.push_back(currency.toStdString());
        }
        Json amounts = Json::object();
        for (const auto& [currency, amount] : entry.salesAmounts) {
            // Both branches are made Json so that they share one type; an absent total becomes
            // null and keeps its currency listed.
            amounts[currency.toStdString()] = amount ? Json(*amount) : Json(nullptr);
        }
        sales[accountID.toStdString()] = {{"currencies", std::move(currencies)},
                                          {"salesAmounts", std::move(amounts)},
                                          {"hasUnclassifiedSales", entry.hasUnclassifiedSales}};
    }
    return {{"schemaVersion", schemaVersion},
            {"reportingPeriod", reportingPeriod.toStdString()},
            {"salesByAccount", std::move(sales)},
            {"wasPartial", wasPartial},
            {"lastUpdated", cachedjson::toJson(lastUpdated)}};
}

}  // namespace vk
