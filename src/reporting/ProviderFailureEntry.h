#pragma once

#include "reporting/ProviderFailureArea.h"
#include "reporting/ProviderFailureReason.h"
#include "reporting/ProviderFailureSource.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>

namespace vk {

// One recorded provider failure: codes, a date and the application version, nothing else. No
// message text, amount, identifier of an account or project, key or token ever enters it, so
// the list can be shown, copied and uploaded as it stands.
struct ProviderFailureEntry {
    QUuid id;
    QDateTime date;
    ProviderFailureSource provider = ProviderFailureSource::stripe;
    ProviderFailureArea area = ProviderFailureArea::account;
    ProviderFailureReason reason = ProviderFailureReason::network;
    QString appVersion;

    // "<date> · <provider> · <area> · <reason>": the date in the given locale (abbreviated date,
    // short time) and zone, then the three raw values. The app version is left out.
    QString supportLine(const QLocale& locale, const QTimeZone& zone) const;

    friend bool operator==(const ProviderFailureEntry&, const ProviderFailureEntry&) = default;
};

// The stored form: a JSON array of objects with the keys "id" (upper-case UUID text), "date"
// (seconds since 2001-01-01 00:00:00 UTC), "provider", "area", "reason" (raw values) and
// "appVersion". Every key is required; a value that names no case fails the whole list.
// A date as the support lines show it: the locale's medium date and short time in `zone`.
QString diagnosticsDateText(const QDateTime& date, const QLocale& locale, const QTimeZone& zone);

QByteArray encodeProviderFailureEntries(const QList<ProviderFailureEntry>& entries);
std::optional<QList<ProviderFailureEntry>> decodeProviderFailureEntries(const QByteArray& data);

}  // namespace vk
