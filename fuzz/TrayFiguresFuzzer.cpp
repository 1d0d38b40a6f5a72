// The saved tray figures (the small record start-up reads ahead of the Stripe report, as the
// archive decrypts it). What decodes must encode back to itself, as stored text and read again,
// and the archive's re-encoding (export and maintenance) must agree with it; what the tray then
// reads from it (its reporting period, each account's summary and the sales total in every
// currency it names) must answer for whatever the record holds.

#include "FuzzSupport.h"

#include "storage/CachedStripeTrayFigures.h"
#include "storage/EncryptedReportingArchive.h"
#include "stripe/StripeReportingPeriod.h"

#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <utility>

namespace {

using vk::CachedStripeTrayFigures;
using vk::fuzz::check;

QByteArray stored(const CachedStripeTrayFigures& figures) {
    return QByteArray::fromStdString(figures.toJson().dump());
}

void readAsTheTrayDoes(const CachedStripeTrayFigures& figures) {
    static_cast<void>(vk::stripeReportingPeriodFromRawValue(figures.reportingPeriod));
    for (const auto& [accountID, sales] : figures.salesByAccount) {
        const vk::SharedTransactions::Summary summary = CachedStripeTrayFigures::summaryOf(sales);
        check(summary.currencies == sales.currencies, "summary currencies");
        for (const QString& currency : sales.currencies) {
            static_cast<void>(summary.salesAmount(currency));
        }
        for (const auto& [currency, amount] : sales.salesAmounts) {
            static_cast<void>(summary.salesAmount(currency));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    CachedStripeTrayFigures figures;
    figures.reportingPeriod = QStringLiteral("thisMonth");
    figures.lastUpdated = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, QTimeZone::utc());
    figures.salesByAccount[QStringLiteral("acct_1")] = {
        {QStringLiteral("EUR"), QStringLiteral("USD")},
        {{QStringLiteral("eur"), -500}, {QStringLiteral("usd"), 12'000}},
        false};
    CachedStripeTrayFigures partial = figures;
    partial.reportingPeriod = QStringLiteral("last30Days");
    partial.wasPartial = true;
    partial.salesByAccount[QStringLiteral("acct_2")] = {
        {QStringLiteral("USD")}, {{QStringLiteral("usd"), std::nullopt}}, true};
    partial.salesByAccount[QStringLiteral("acct_3")] = {
        {QStringLiteral("JPY")},
        {{QStringLiteral("jpy"), std::numeric_limits<qint64>::min()}},
        false};
    CachedStripeTrayFigures empty;
    empty.reportingPeriod = QStringLiteral("allTime");
    empty.lastUpdated = figures.lastUpdated;
    vk::fuzz::writeSeedsIfAsked({
        {QStringLiteral("one-account.json"), stored(figures)},
        {QStringLiteral("partial-three-accounts.json"), stored(partial)},
        {QStringLiteral("no-account.json"), stored(empty)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray plaintext = vk::fuzz::input(data, size).toByteArray();
    const nlohmann::json json = nlohmann::json::parse(plaintext.begin(), plaintext.end(), nullptr,
                                                      /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        return 0;
    }
    // Read as the archive reads a record: a JSON error inside the decoder is a failure to decode.
    std::optional<CachedStripeTrayFigures> decoded;
    try {
        if (auto record = CachedStripeTrayFigures::fromJson(json)) {
            decoded = std::move(*record);
        }
    } catch (const nlohmann::json::exception&) {
    }
    const auto reencoded = vk::EncryptedReportingArchive::reencoderFor<CachedStripeTrayFigures>()(
        QStringLiteral("record"), plaintext);
    check(decoded.has_value() == reencoded.has_value(), "the archive reads the figures alike");
    if (!decoded) {
        return 0;
    }
    const nlohmann::json encoded = decoded->toJson();
    check(*reencoded == encoded, "the archive re-encodes the figures alike");
    const auto again = CachedStripeTrayFigures::fromJson(nlohmann::json::parse(encoded.dump()));
    check(again.has_value(), "saved tray figures decode again");
    check(*again == *decoded, "saved tray figures round trip");
    readAsTheTrayDoes(*decoded);
    return 0;
}
