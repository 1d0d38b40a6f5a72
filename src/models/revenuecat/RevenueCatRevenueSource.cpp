/*
 * Reads a project's revenue from the endpoint first and turns to the chart only on `notFound`,
 * which marks the endpoint missing for that calendar day. Chart results then pass through two maps
 * under one key: totals still fresh enough to reuse, and pauses after failures. The request counts
 * read the same marks and pauses, so they follow what earlier fetches learned. `self` is held by
 * shared pointer, which keeps this state alive while a fetch is suspended.
 */
#include "models/revenuecat/RevenueCatRevenueSource.h"

#include "revenuecat/RevenueCatCurrency.h"

#include <algorithm>
#include <utility>

namespace vk {

bool RevenueCatRevenueSource::endpointMissing(const QDateTime& now, const QTimeZone& zone) const {
    // The mark lapses by itself once `now` falls on another date in `zone`; nothing has to reset
    // it.
    return endpointMissingOn_ && *endpointMissingOn_ == now.toTimeZone(zone).date();
}

qint64 RevenueCatRevenueSource::chartRetryPauseMilliseconds(int failures) {
    constexpr qint64 first = 60'000;
    constexpr qint64 longest = 1'800'000;
    qint64 pause = first;
    // Three failures give 240,000 ms; the sixth would give 1,920,000 and is cut to `longest`.
    // Stopping at the limit also keeps a large count from overflowing.
    for (int i = 1; i < failures && pause < longest; ++i) {
        pause *= 2;
    }
    return std::min(pause, longest);
}

int RevenueCatRevenueSource::requestsPerProject(const QDateTime& now, const QTimeZone& zone) const {
    return endpointAnswered_ || endpointMissing(now, zone) ? 1 : 2;
}

int RevenueCatRevenueSource::requestsFor(const QString& projectID, const QDateTime& from,
                                         const QDateTime& now, const QString& currency,
                                         const QTimeZone& zone) const {
    // A pause spares the request only while the endpoint is missing; otherwise the endpoint is
    // still asked first.
    if (endpointMissing(now, zone) &&
        pauseAt(totalKey(projectID, from, now, currency, zone), now) != nullptr) {
        return 0;
    }
    return requestsPerProject(now, zone);
}

void RevenueCatRevenueSource::forgetAccount() {
    endpointAnswered_ = false;
    endpointMissingOn_.reset();
    totals_.clear();
    pauses_.clear();
}

QString RevenueCatRevenueSource::totalKey(const QString& projectID, const QDateTime& from,
                                          const QDateTime& now, const QString& currency,
                                          const QTimeZone& zone) {
    // Days instead of instants let later refreshes of the same day find the same entry, and upper
    // case makes "usd" and "USD" one key.
    return projectID + QLatin1Char('|') + from.toTimeZone(zone).date().toString(Qt::ISODate) +
           QLatin1Char('|') + now.toTimeZone(zone).date().toString(Qt::ISODate) + QLatin1Char('|') +
           currency.toUpper();
}

const RevenueCatRevenueSource::ChartPause* RevenueCatRevenueSource::pauseAt(
    const QString& key, const QDateTime& now) const {
    const auto pause = pauses_.find(key);
    // An expired pause stays in the map, so the next failure continues its count.
    return pause != pauses_.end() && now < pause->second.notBefore ? &pause->second : nullptr;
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
        // Other errors go straight to the caller, without trying the chart.
        if (revenue || revenue.error() != RevenueCatReportingError::notFound) {
            co_return revenue;
        }
        self->endpointMissingOn_ = now.toTimeZone(zone).date();
        self->endpointAnswered_ = false;
    }

    const QString key = totalKey(projectID, from, now, currency, zone);
    const auto cached = self->totals_.find(key);
    if (cached != self->totals_.end() &&
        cached->second.fetchedAt.msecsTo(now) < chartKeepMilliseconds) {
        // A copy: GCC 12 moves from the operand of co_return even when it names a kept value.
        Result hit = cached->second.revenue;
        co_return hit;
    }
    // A chart that failed waits at the back like the other charts, instead of taking a slot of
    // the chart budget every minute; until it is asked again its last failure stands.
    if (const ChartPause* pause = self->pauseAt(key, now)) {
        co_return std::unexpected(pause->error);
    }
    Result total =
        co_await client.fetchRevenueChart(projectID, from, now, currency, accessToken, zone);
    if (total) {
        self->totals_.insert_or_assign(key, CachedTotal{*total, now});
        self->pauses_.erase(key);
        co_return total;
    }
    // Not asked this minute: the last total of the same days stays until the chart is read again.
    const auto kept = self->totals_.find(key);
    // Looked up again because other fetches may have changed the map during the await. A deferral
    // is not a failure, so it starts no pause.
    if (total.error() == RevenueCatReportingError::deferred) {
        if (kept != self->totals_.end()) {
            Result stale = kept->second.revenue;
            co_return stale;
        }
        co_return total;
    }
    // The first failure creates the entry with a count of zero; only a successful chart read or
    // `forgetAccount` removes it.
    ChartPause& pause = self->pauses_[key];
    pause.failures += 1;
    pause.notBefore = now.addMSecs(chartRetryPauseMilliseconds(pause.failures));
    pause.error = total.error();
    co_return total;
}

}  // namespace vk
