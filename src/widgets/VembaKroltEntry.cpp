/*
 * Renders an entry as "name: value" lines of plain text. Amounts stay in raw minor units and dates
 * are put in UTC, so the output depends on neither locale nor time zone.
 */
#include "widgets/VembaKroltEntry.h"

namespace vk {

namespace {

QString describeDate(const QDateTime& date) {
    // 14:00 at UTC+2 comes out as 12:00:00.000Z.
    return date.toUTC().toString(Qt::ISODateWithMs);
}

QString describeAmount(const std::optional<std::int64_t>& amount) {
    // An absent amount reads "none", which keeps it apart from a real zero, printed as "0".
    return amount ? QString::number(*amount) : QStringLiteral("none");
}

}  // namespace

QStringList VembaKroltEntry::describe() const {
    const VembaKroltWidgetSnapshot& s = snapshot_;
    // The empty record's updatedAt marks a record as never synced, so it is tested before
    // formatting. Each line fills a single %1, so a "%1" inside a label stays as written.
    QStringList lines{
        QStringLiteral("date: %1").arg(describeDate(date_)),
        QStringLiteral("schemaVersion: %1").arg(s.schemaVersion),
        QStringLiteral("updatedAt: %1")
            .arg(s.updatedAt == VembaKroltWidgetSnapshot::empty().updatedAt
                     ? QStringLiteral("never")
                     : describeDate(s.updatedAt)),
        QStringLiteral("period: %1").arg(s.period),
        QStringLiteral("currency: %1").arg(s.currency),
        QStringLiteral("totalRevenueMinorUnits: %1").arg(describeAmount(s.totalRevenueMinorUnits)),
        QStringLiteral("stripeRevenueMinorUnits: %1")
            .arg(describeAmount(s.stripeRevenueMinorUnits)),
        QStringLiteral("revenueCatRevenueMinorUnits: %1")
            .arg(describeAmount(s.revenueCatRevenueMinorUnits)),
        QStringLiteral("stripeBalanceMinorUnits: %1")
            .arg(describeAmount(s.stripeBalanceMinorUnits)),
        QStringLiteral("latestActivity: %1")
            .arg(s.latestActivity ? s.latestActivity->label : QStringLiteral("none")),
        QStringLiteral("insights: %1").arg(s.insights.size()),
    };
    return lines;
}

}  // namespace vk
