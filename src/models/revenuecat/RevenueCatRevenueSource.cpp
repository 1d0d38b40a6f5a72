#include "models/revenuecat/RevenueCatRevenueSource.h"

#include "revenuecat/RevenueCatCurrency.h"

#include <utility>

namespace vk {

bool RevenueCatRevenueSource::endpointMissing(const QDateTime& now, const QTimeZone& zone) const {
    return endpointMissingOn_ && *endpointMissingOn_ == now.toTimeZone(zone).date();
}

int RevenueCatRevenueSource::requestsPerProject(const QDateTime& now, const QTimeZone& zone) const {
    return endpointAnswered_ || endpointMissing(now, zone) ? 1 : 2;
}

void RevenueCatRevenueSource::forgetAccount() {
    endpointAnswered_ = false;
    endpointMissingOn_.reset();
    totals_.clear();
}

QCoro::Task<RevenueCatRevenueSource::Result> RevenueCatRevenueSource::fetch(
    std::shared_ptr<RevenueCatRevenueSource> self, RevenueCatReportingClient client,
    QString projectID, QDateTime from, QDateTime now, QString currency, QString accessToken,
    QTimeZone zone) {
    if (!revenuecat::isAcceptedCurrency(currency)) {
        co_return std::unexpected(RevenueCatReportingError::invalidRequest);
    }
    if (!self->endpointMissing(now, zone)) {
        Result revenue =
            co_await client.fetchRevenue(projectID, from, now, currency, accessToken, zone);
        if (revenue) {
            self->endpointAnswered_ = true;
        }
        if (revenue || revenue.error() != RevenueCatReportingError::notFound) {
            co_return revenue;
        }
        self->endpointMissingOn_ = now.toTimeZone(zone).date();
        self->endpointAnswered_ = false;
    }

    const QString key = projectID + QLatin1Char('|') +
                        from.toTimeZone(zone).date().toString(Qt::ISODate) + QLatin1Char('|') +
                        now.toTimeZone(zone).date().toString(Qt::ISODate) + QLatin1Char('|') +
                        currency.toUpper();
    const auto cached = self->totals_.find(key);
    if (cached != self->totals_.end() &&
        cached->second.fetchedAt.msecsTo(now) < chartKeepMilliseconds) {
        // A copy: GCC 12 moves from the operand of co_return even when it names a kept value.
        Result hit = cached->second.revenue;
        co_return hit;
    }
    Result total =
        co_await client.fetchRevenueChart(projectID, from, now, currency, accessToken, zone);
    if (total) {
        self->totals_.insert_or_assign(key, CachedTotal{*total, now});
        co_return total;
    }
    // Not asked this minute: the last total of the same days stays until the chart is read again.
    const auto kept = self->totals_.find(key);
    if (total.error() == RevenueCatReportingError::deferred && kept != self->totals_.end()) {
        Result stale = kept->second.revenue;
        co_return stale;
    }
    co_return total;
}

}  // namespace vk
