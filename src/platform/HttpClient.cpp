#include "platform/HttpClient.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace vk {

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (qstrnicmp(key.constData(), key.size(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<qint64> HttpResponse::date() const {
    const std::optional<QByteArray> value = header("Date");
    return value ? parseHttpDate(*value) : std::nullopt;
}

std::optional<qint64> parseHttpDate(QByteArrayView text) {
    if (text.size() > 64) {
        return std::nullopt;
    }
    // The asctime form pads a one-digit day with a space.
    const QString simplified = QString::fromLatin1(text).simplified();
    const QLocale c = QLocale::c();
    // The day's name is left out: Qt checks it against the date, and it would check the 19yy
    // that Qt makes of a two-digit year.
    const qsizetype comma = simplified.indexOf(QLatin1Char(','));
    const QString dated =
        comma >= 0 ? simplified.mid(comma + 1).trimmed() : simplified.section(QLatin1Char(' '), 1);
    static constexpr const char* formats[] = {
        "dd MMM yyyy HH:mm:ss 'GMT'",
        "dd-MMM-yy HH:mm:ss 'GMT'",
        "MMM d HH:mm:ss yyyy",
    };
    for (const char* format : formats) {
        QDateTime parsed = c.toDateTime(dated, QString::fromLatin1(format));
        if (!parsed.isValid()) {
            continue;
        }
        parsed = QDateTime(parsed.date(), parsed.time(), QTimeZone::utc());
        // Qt reads a two-digit year as 19yy; one before 1970 is of this century.
        if (parsed.date().year() < 1970) {
            parsed = parsed.addYears(100);
        }
        return parsed.toMSecsSinceEpoch();
    }
    return std::nullopt;
}

}  // namespace vk
