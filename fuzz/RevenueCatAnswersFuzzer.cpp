// RevenueCat's answers: the list pages, the overview metrics, the period revenue, the chart
// answers and the OAuth token answer. This program only reads them, so they must decode or fail
// cleanly; a page's "next_page" link, once accepted, must lead to the RevenueCat origin under the
// listing it continues, after the path normalisation on the way out too; a grant read from a token
// answer must survive the token store's stored form, and the stored form read back must encode
// to an equal grant.

#include "FuzzSupport.h"

#include "revenuecat/KeychainRevenueCatTokenStore.h"
#include "revenuecat/RevenueCatChartMetricDecoder.h"
#include "revenuecat/RevenueCatCustomerEventList.h"
#include "revenuecat/RevenueCatCustomerList.h"
#include "revenuecat/RevenueCatCustomerSubscriptionList.h"
#include "revenuecat/RevenueCatJsonFields.h"
#include "revenuecat/RevenueCatOAuthFlow.h"
#include "revenuecat/RevenueCatOverviewMetrics.h"
#include "revenuecat/RevenueCatPeriodRevenue.h"
#include "revenuecat/RevenueCatProjectList.h"
#include "revenuecat/RevenueCatReportingClient.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUrl>

namespace {

using vk::fuzz::check;

void storedGrant(const vk::RevenueCatOAuthTokens& tokens, const char* what) {
    const std::optional<QByteArray> stored = vk::KeychainRevenueCatTokenStore::encode(tokens);
    if (!stored) {
        return;  // an expiry that is not a date; refused before anything is written
    }
    const auto again = vk::KeychainRevenueCatTokenStore::decode(*stored);
    check(again.has_value(), what);
    check(*again == tokens, what);
}

// Nobody is asked over the network: only the link check runs.
const vk::RevenueCatReportingClient& client() {
    static const vk::RevenueCatReportingClient reporting(nullptr);
    return reporting;
}

template <class List>
void nextPage(QByteArrayView body, QStringView prefix) {
    const auto list = vk::revenuecat::decodeBody<List>(body);
    if (!list) {
        return;
    }
    const auto next = client().validatedNextPage(list->nextPage, prefix);
    if (!next || !*next) {
        return;
    }
    const QUrl url = QUrl::fromEncoded(**next, QUrl::StrictMode);
    const QUrl origin(client().origin());
    check(url.isValid() && url.scheme() == origin.scheme() && url.host() == origin.host() &&
              url.port() == origin.port(),
          "a next page stays on the origin");
    const QString path = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
    check(path == prefix || path.startsWith(prefix.toString() + QLatin1Char('/')),
          "a next page stays under the listing it continues");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView body = vk::fuzz::input(data, size);
    const QByteArray bytes = body.toByteArray();

    (void)vk::revenuecat::decodeBody<vk::RevenueCatProjectList>(body);
    nextPage<vk::RevenueCatCustomerList>(body, u"/v2/projects/proj1ab2c3d4/customers");
    nextPage<vk::RevenueCatCustomerSubscriptionList>(
        body, u"/v2/projects/proj1ab2c3d4/customers/cust_1/subscriptions");
    (void)vk::revenuecat::decodeBody<vk::RevenueCatCustomerEventList>(body);
    (void)vk::revenuecat::decodeBody<vk::RevenueCatOverviewMetrics>(body);
    (void)vk::revenuecat::decodeBody<vk::RevenueCatPeriodRevenue>(body);

    static const QDateTime start(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc());
    static const QDateTime end(QDate(2026, 3, 31), QTime(23, 59, 59), QTimeZone::utc());
    // A stock chart, a movement chart, a flow chart and a lifetime-value chart.
    for (const char* chart : {"mrr", "actives_movement", "revenue", "ltv_per_customer"}) {
        const QString id = QString::fromLatin1(chart);
        (void)vk::RevenueCatChartMetricDecoder::decode(body, id, id, start, end,
                                                       QStringLiteral("USD"));
    }

    const QDateTime now(QDate(2026, 3, 15), QTime(12, 0), QTimeZone::utc());
    if (const auto grant = vk::RevenueCatOAuthFlow::decodeTokenResponse(bytes, now)) {
        storedGrant(*grant, "grant from a token answer round trip");
    }
    if (const auto stored = vk::KeychainRevenueCatTokenStore::decode(bytes)) {
        storedGrant(*stored, "stored grant round trip");
    }
    return 0;
}
