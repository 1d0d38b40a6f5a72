/*
 * Turns failure entries into a line of text for people and into JSON bytes for storage, and reads
 * those bytes back. Writing goes through toReferenceSeconds and the rawValue functions, reading
 * through their inverses, so the two directions have to change together. Reading is all or
 * nothing: one element refused by decodeEntry discards the whole list. The support line and
 * diagnosticsDateText share one ICU formatter, so their dates look the same.
 */
#include "reporting/ProviderFailureEntry.h"

#include "platform/Clock.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

namespace vk {

namespace {

// Both classes hold UTF-16, so the code units are copied as they are; the QString owns its copy
// and outlives the ICU string.
QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString formattedDate(const QDateTime& date, const QLocale& locale, const QTimeZone& zone) {
    const icu::Locale icuLocale(locale.name().toUtf8().constData());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icuLocale));
    // Without an ICU formatter the text is ISO 8601 in UTC, whatever the locale and zone asked
    // for.
    if (!format) {
        return date.toUTC().toString(Qt::ISODate);
    }
    // An invalid zone is shown as UTC. The formatter takes ownership of the time zone object
    // handed to adoptTimeZone, so it is not deleted here.
    const QByteArray zoneId = zone.isValid() ? zone.id() : QByteArray("UTC");
    format->adoptTimeZone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(zoneId.constData(), zoneId.size()))));
    icu::UnicodeString out;
    // UDate counts milliseconds since 1970 as a double, so the value needs a cast but no scaling.
    format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), out);
    return toQString(out);
}

std::string text(const QString& value) {
    return value.toStdString();
}

// A UUID in its canonical 36-character form, either case.
std::optional<QUuid> parseUuid(const std::string& value) {
    // Refuses the 38-character form in braces, which QUuid would also read.
    if (value.size() != 36) {
        return std::nullopt;
    }
    const QUuid uuid = QUuid::fromString(QLatin1StringView(value.data(), value.size()));
    // fromString reports unreadable text as the null UUID, so a null result is accepted only if
    // the text spelled that UUID out.
    if (uuid.isNull() && value != "00000000-0000-0000-0000-000000000000") {
        return std::nullopt;
    }
    return uuid;
}

std::optional<ProviderFailureEntry> decodeEntry(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    // Types are checked before any get, which would throw on a mismatch. Keys beyond the required
    // ones are ignored.
    for (const char* key : {"id", "provider", "area", "reason", "appVersion"}) {
        if (!object.contains(key) || !object.at(key).is_string()) {
            return std::nullopt;
        }
    }
    if (!object.contains("date") || !object.at("date").is_number()) {
        return std::nullopt;
    }
    const auto id = parseUuid(object.at("id").get<std::string>());
    const QDateTime date = fromReferenceSeconds(object.at("date").get<double>());
    const auto provider = providerFailureSourceFromRawValue(
        QString::fromStdString(object.at("provider").get<std::string>()));
    const auto area = providerFailureAreaFromRawValue(
        QString::fromStdString(object.at("area").get<std::string>()));
    const auto reason = providerFailureReasonFromRawValue(
        QString::fromStdString(object.at("reason").get<std::string>()));
    if (!id || !date.isValid() || !provider || !area || !reason) {
        return std::nullopt;
    }
    return ProviderFailureEntry{
        *id,   date,    *provider,
        *area, *reason, QString::fromStdString(object.at("appVersion").get<std::string>())};
}

}  // namespace

QString diagnosticsDateText(const QDateTime& date, const QLocale& locale, const QTimeZone& zone) {
    return formattedDate(date, locale, zone);
}

// Only the date follows the locale; the codes are the stored raw values, untranslated, so a line
// reads the same to support in any language.
QString ProviderFailureEntry::supportLine(const QLocale& locale, const QTimeZone& zone) const {
    const QString separator = QStringLiteral(" \u00B7 ");
    return formattedDate(date, locale, zone) + separator + rawValue(provider) + separator +
           rawValue(area) + separator + rawValue(reason);
}

QByteArray encodeProviderFailureEntries(const QList<ProviderFailureEntry>& entries) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& entry : entries) {
        // The JSON library takes a list of pairs that each begin with a string as an object, so
        // this appends one object, not an array of arrays.
        array.push_back({
            {"id", text(entry.id.toString(QUuid::WithoutBraces).toUpper())},
            {"date", toReferenceSeconds(entry.date)},
            {"provider", text(rawValue(entry.provider))},
            {"area", text(rawValue(entry.area))},
            {"reason", text(rawValue(entry.reason))},
            {"appVersion", text(entry.appVersion)},
        });
    }
    // Replacing rather than throwing on text that is not UTF-8 keeps encoding total.
    return QByteArray::fromStdString(
        array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<QList<ProviderFailureEntry>> decodeProviderFailureEntries(const QByteArray& data) {
    // Malformed text makes parse throw, and so do empty bytes: they give nothing, whereas "[]"
    // gives an empty list.
    try {
        const auto array = nlohmann::json::parse(data.constBegin(), data.constEnd());
        if (!array.is_array()) {
            return std::nullopt;
        }
        QList<ProviderFailureEntry> entries;
        entries.reserve(static_cast<qsizetype>(array.size()));
        for (const auto& object : array) {
            auto entry = decodeEntry(object);
            if (!entry) {
                return std::nullopt;
            }
            entries.push_back(std::move(*entry));
        }
        return entries;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace vk
