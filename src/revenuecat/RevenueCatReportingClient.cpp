/*
 * Reads projects, overview metrics and revenue from RevenueCat over HTTP and turns answers and
 * failures into typed results. The fetch methods build a URL under the configured origin;
 * exchangeIn() checks it, waits for a slot of the rate budget, sends the request and reports the
 * outcome back to that budget. Links to further pages come from the server, so they are held to
 * the origin before they are followed. The static coroutines whose names end in In take the client
 * by value, so a running request does not depend on the object it was started from.
 */
#include "revenuecat/RevenueCatReportingClient.h"

#include "platform/ProviderOrigin.h"
#include "platform/StringCatalog.h"
#include "revenuecat/RevenueCatCurrency.h"
#include "revenuecat/RevenueCatDateText.h"
#include "revenuecat/RevenueCatProjectList.h"
#include "revenuecat/RevenueCatUrlText.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace vk {

namespace {

using namespace std::chrono_literals;
using revenuecat::projectPath;
using revenuecat::QueryItems;

constexpr auto invalidResponse = RevenueCatReportingError::invalidResponse;

// Projects: the listing fails beyond this many, and follows at most this many pages (one project
// a page at the least), so a server that hands out ever new links cannot keep it going forever.
constexpr std::size_t maxProjects = 9'999;
constexpr int maxProjectPages = 10'000;

// The URL text starts with the origin, and what follows starts the path, the query or the
// fragment: no other host, no port where the origin has none, no user info.
bool isUnderOrigin(QByteArrayView url, const QByteArray& origin) {
    if (!url.startsWith(origin)) {
        return false;
    }
    if (url.size() == origin.size()) {
        return true;
    }
    // Text that goes on with ".", ":" or "@" also starts with the origin, yet it would name a
    // longer host, a port or user info.
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

// An answer too large to read and a request that could not be built count as invalidResponse; what
// may pass with time counts as unavailable. The switch has no default, so a compiler can warn when
// a new kind is not handled.
RevenueCatReportingError errorOf(const HttpError& error) {
    switch (error.kind) {
        case HttpErrorKind::bodyTooLarge:
        case HttpErrorKind::invalidRequest:  // nothing was sent
            return RevenueCatReportingError::invalidResponse;
        case HttpErrorKind::redirectRefused:  // the 3xx answer is the final one
        case HttpErrorKind::transport:
        case HttpErrorKind::timeout:
        case HttpErrorKind::cancelled:
            break;
    }
    return RevenueCatReportingError::unavailable;
}

RevenueCatReportingError errorOfStatus(int status) {
    switch (status) {
        case 400:
            return RevenueCatReportingError::invalidRequest;
        case 401:
            return RevenueCatReportingError::unauthorized;
        case 403:
            return RevenueCatReportingError::accessDenied;
        case 404:
            return RevenueCatReportingError::notFound;
        case 429:
            return RevenueCatReportingError::rateLimited;
        // Server errors and redirects end here alike.
        default:
            return RevenueCatReportingError::unavailable;
    }
}

// An absent header and one that is not a whole number both give none, which
// RevenueCatRateBudget::observe() passes over.
std::optional<qint64> headerNumber(const HttpResponse& response, QByteArrayView name) {
    const std::optional<QByteArray> value = response.header(name);
    if (!value) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 number = value->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// How long a 429 asks to wait: Retry-After in whole seconds, else the body's backoff_ms, else a
// second.
std::chrono::milliseconds retryWait(const HttpResponse& response) {
    // Retry-After may also carry an HTTP date. That does not parse as a number, so the body is
    // asked next, as it is for a value below zero or above a day.
    if (const std::optional<qint64> seconds = headerNumber(response, "Retry-After");
        seconds && *seconds >= 0 && *seconds <= 86'400) {
        return std::chrono::seconds(*seconds);
    }
    // The last argument turns exceptions off: a body that is not JSON gives a discarded value,
    // which is no object, and the wait falls to one second.
    const nlohmann::json body =
        nlohmann::json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
    if (body.is_object()) {
        const auto backoff = body.find("backoff_ms");
        if (backoff != body.end() && backoff->is_number()) {
            const double ms = backoff->get<double>();
            // The range is tested before the cast, because converting a double that does not fit
            // an integer is undefined. Rounding up, 1500.2 to 1501, keeps the wait from being
            // shorter than asked.
            if (std::isfinite(ms) && ms >= 0 && ms <= 86'400'000.0) {
                return std::chrono::milliseconds(static_cast<qint64>(std::ceil(ms)));
            }
        }
    }
    return std::chrono::seconds(1);
}

// Lets fetchOverview() and fetchRevenue(), which are not coroutines themselves, return an error
// found before sending in the same form as any other result.
template <typename T>
QCoro::Task<std::expected<T, RevenueCatReportingError>> failedTask(RevenueCatReportingError error) {
    co_return std::unexpected(error);
}

}  // namespace

const std::array<RevenueCatReportingClient::ChartMetricID, 15>&
RevenueCatReportingClient::chartMetricIDs() {
    // The two identifiers of a pair are equal except for "trials" and "active_trials". The views
    // point at string literals, so they stay valid for the whole run.
    static const std::array<ChartMetricID, 15> pairs{{
        {QLatin1StringView("mrr"), QLatin1StringView("mrr")},
        {QLatin1StringView("arr"), QLatin1StringView("arr")},
        {QLatin1StringView("actives"), QLatin1StringView("actives")},
        {QLatin1StringView("customers_new"), QLatin1StringView("customers_new")},
        {QLatin1StringView("customers_active"), QLatin1StringView("customers_active")},
        {QLatin1StringView("trials"), QLatin1StringView("active_trials")},
        {QLatin1StringView("actives_movement"), QLatin1StringView("actives_movement")},
        {QLatin1StringView("actives_new"), QLatin1StringView("actives_new")},
        {QLatin1StringView("churn"), QLatin1StringView("churn")},
        {QLatin1StringView("conversion_to_paying"), QLatin1StringView("conversion_to_paying")},
        {QLatin1StringView("mrr_movement"), QLatin1StringView("mrr_movement")},
        {QLatin1StringView("ltv_per_customer"), QLatin1StringView("ltv_per_customer")},
        {QLatin1StringView("ltv_per_paying_customer"),
         QLatin1StringView("ltv_per_paying_customer")},
        {QLatin1StringView("trial_conversion_rate"), QLatin1StringView("trial_conversion_rate")},
        {QLatin1StringView("refund_rate"), QLatin1StringView("refund_rate")},
    }};
    return pairs;
}

bool RevenueCatReportingClient::isSupportedChartID(QStringView chartID) {
    for (const ChartMetricID& pair : chartMetricIDs()) {
        // The comparison is exact, case included.
        if (chartID == pair.chartID) {
            return true;
        }
    }
    return false;
}

RevenueCatReportingClient::RevenueCatReportingClient(std::shared_ptr<HttpClient> http,
                                                     QString origin, Options options)
    : http_(std::move(http)), origin_(std::move(origin)), options_(std::move(options)) {
    // Has to come before the clock gets its default below: after that, a client given no clock
    // would look like one with its own and would get a separate budget.
    if (!options_.budget) {
        // On the system clock every client shares the process's budget; a client on a clock of
        // its own (a test's) gets a budget on that clock.
        options_.budget = options_.clock ? std::make_shared<RevenueCatRateBudget>(options_.clock)
                                         : RevenueCatRateBudget::processWide();
    }
    if (!options_.clock) {
        options_.clock = std::make_shared<SystemClock>();
    }
}

PageTrail RevenueCatReportingClient::pageTrail(QLatin1StringView listing) const {
    return PageTrail(listing, SystemLog(QStringLiteral("revenuecat"), options_.logSink));
}

// The copy goes on using the same budget, so its requests still count together with those of this
// client; only the pacing differs.
RevenueCatReportingClient RevenueCatReportingClient::paced(
    RevenueCatRateBudget::Pacing pacing) const {
    RevenueCatReportingClient copy = *this;
    copy.options_.pacing = std::move(pacing);
    return copy;
}

bool RevenueCatReportingClient::isValidProjectID(QStringView projectID) {
    return revenuecat::isValidIdentifier(projectID);
}

QString RevenueCatReportingClient::chartFailureReason(const RevenueCatChartError& error) {
    // The error is a variant, and the other kind of failure it can hold gets the general text.
    const auto* reportingError = std::get_if<RevenueCatReportingError>(&error);
    if (reportingError == nullptr) {
        return uiText("temporarily unavailable");
    }
    switch (*reportingError) {
        case RevenueCatReportingError::invalidRequest:
            return uiText("bad request");
        case RevenueCatReportingError::accessDenied:
            return uiText("access denied");
        case RevenueCatReportingError::invalidResponse:
            return uiText("unreadable response");
        case RevenueCatReportingError::notFound:
            return uiText("not found");
        case RevenueCatReportingError::rateLimited:
            return uiText("rate limited");
        // These share the general text, unauthorized included. They are listed instead of left to
        // a default so that a new error can draw a compiler warning here.
        case RevenueCatReportingError::notConnected:
        case RevenueCatReportingError::noProjects:
        case RevenueCatReportingError::unauthorized:
        case RevenueCatReportingError::unavailable:
        case RevenueCatReportingError::deferred:
            break;
    }
    return uiText("temporarily unavailable");
}

// The origin is checked on each call, and none means that no URL may be built from it.
std::optional<QByteArray> RevenueCatReportingClient::urlFor(QByteArrayView pathAndQuery) const {
    if (!isTrustedProviderOrigin(origin_, apiOrigin)) {
        return std::nullopt;
    }
    return origin_.toLatin1() + pathAndQuery.toByteArray();
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatReportingClient::Body>>
RevenueCatReportingClient::getData(QByteArray url, QString accessToken) const {
    // The client is copied into the coroutine's frame, so this object may be destroyed while the
    // request is still running.
    return getDataIn(*this, std::move(url), std::move(accessToken));
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatReportingClient::Body>>
RevenueCatReportingClient::getDataIn(RevenueCatReportingClient self, QByteArray url,
                                     QString accessToken) {
    Answer answer = co_await exchangeIn(std::move(self), std::move(url), std::move(accessToken));
    // Only the body is passed on; a caller that needs the answer's date has to use exchangeIn().
    co_return std::move(answer.body);
}

QCoro::Task<RevenueCatReportingClient::Answer> RevenueCatReportingClient::exchangeIn(
    RevenueCatReportingClient self, QByteArray url, QString accessToken) {
    // The access token travels with the request, so the URL is checked here whatever its caller
    // has checked before.
    if (!isTrustedProviderOrigin(self.origin_, apiOrigin) ||
        !isUnderOrigin(url, self.origin_.toLatin1())) {
        co_return Answer{std::unexpected(invalidResponse), std::nullopt};
    }
    // Strict mode rejects malformed text instead of repairing it, so the URL sent is the one that
    // was checked.
    const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
    if (!parsed.isValid()) {
        co_return Answer{std::unexpected(invalidResponse), std::nullopt};
    }
    if (!self.http_) {
        co_return Answer{std::unexpected(RevenueCatReportingError::unavailable), std::nullopt};
    }

    // Built once, since the retry after a 429 sends the same request again.
    HttpRequest request;
    request.method = "GET";
    request.url = parsed;
    request.timeout = self.options_.timeout;
    request.maxBodyBytes = maxBodyBytes;
    request.headers.append({QByteArray("Authorization"), "Bearer " + accessToken.toUtf8()});
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});

    // Both references point into self, which lives in the coroutine's frame and so outlasts every
    // wait below.
    RevenueCatRateBudget& budget = *self.options_.budget;
    const RevenueCatRateBudget::Pacing& pacing = self.options_.pacing;
    const RevenueCatRateLimitDomain domain =
        revenueCatRateLimitDomain(parsed.path(QUrl::FullyEncoded).toLatin1());
    // The first answer, and once more after a 429 has been waited out.
    for (int attempt = 0;; ++attempt) {
        // Each attempt takes its own slot, because the server counts the retry as another request.
        const std::optional<qint64> slot = co_await budget.acquireSlot(domain, pacing);
        if (!slot) {
            co_return Answer{std::unexpected(RevenueCatReportingError::deferred), std::nullopt};
        }
        const HttpResult result = co_await self.http_->send(request);
        // Counted from its answer on: it may have left, and arrived, well after its slot.
        budget.settle(domain, *slot, pacing.lane);
        // The slot has been settled by now for failures too: a request that timed out may still
        // have reached the server and been counted.
        if (!result) {
            co_return Answer{std::unexpected(errorOf(result.error())), std::nullopt};
        }
        // Read before the checks, so that error answers carry the server's date as well.
        const std::optional<qint64> date = result->date();
        // The size decides before the status: an oversized answer is unreadable whatever it says.
        if (result->body.size() > maxBodyBytes) {
            co_return Answer{std::unexpected(invalidResponse), date};
        }
        if (result->status == 429) {
            const std::chrono::milliseconds wait = retryWait(*result);
            // Nothing else of the domain goes out meanwhile either: the minute is spent.
            budget.holdOff(domain, wait);
            // The second 429 is final, and so is a first one that asks for too long a wait. The
            // hold set above stays in force for the domain's other requests.
            if (attempt > 0 || wait > self.options_.longestRetryWait) {
                co_return Answer{std::unexpected(RevenueCatReportingError::rateLimited), date};
            }
            // acquireSlot() would refuse a slot that late as well, but the answer would then carry
            // no date.
            if (pacing.deadline && budget.now().addMSecs(wait.count()) > *pacing.deadline) {
                co_return Answer{std::unexpected(RevenueCatReportingError::deferred), date};
            }
            // No sleep is needed here: the hold makes acquireSlot() wait until the time is up.
            continue;
        }
        if (result->status < 200 || result->status > 299) {
            co_return Answer{std::unexpected(errorOfStatus(result->status)), date};
        }
        // Comes after settle(), which has moved this request to the present. The server's count
        // includes it, so it is not added a second time.
        budget.observe(domain, headerNumber(*result, "RevenueCat-Rate-Limit-Current-Usage"),
                       headerNumber(*result, "RevenueCat-Rate-Limit-Current-Limit"));
        co_return Answer{Body{result->body}, date};
    }
}

RevenueCatReportingClient::Result<std::optional<QByteArray>>
RevenueCatReportingClient::validatedNextPage(const std::optional<QString>& link,
                                             QStringView prefix) const {
    // No link is a success without a value and marks the last page; a link that fails a check is
    // an error, so a listing is not quietly cut short.
    if (!link) {
        return std::nullopt;
    }
    // A backslash is refused because some URL parsers read it as a slash, which would give the
    // path other segments than the ones checked here.
    if (!link->startsWith(prefix) || link->contains(QLatin1Char('\\'))) {
        return std::unexpected(invalidResponse);
    }
    // The prefix ends a segment: "/customers" must not let "/customers-other" through.
    if (link->size() > prefix.size() && !QStringView(u"/?#").contains(link->at(prefix.size()))) {
        return std::unexpected(invalidResponse);
    }
    // A dot segment would pass the prefix check as text and then be normalised away on the way
    // out ("/customers/../../x" reaches "/x"), so no link holds one.
    if (revenuecat::hasDotSegment(link->toUtf8())) {
        return std::unexpected(invalidResponse);
    }
    // The link is a path with its query, never a full URL: it is put after the origin as text.
    const std::optional<QByteArray> text = urlFor(link->toUtf8());
    if (!text) {
        return std::unexpected(invalidResponse);
    }
    // The tests above looked at the link as text. This one parses the joined URL and compares the
    // parts that decide where the request goes.
    const QUrl next = QUrl::fromEncoded(*text, QUrl::StrictMode);
    const QUrl base(origin_);
    if (!next.isValid() || next.scheme() != base.scheme() || next.host() != base.host() ||
        next.port() != base.port() || !next.userInfo().isEmpty()) {
        return std::unexpected(invalidResponse);
    }
    return revenuecat::keepingPageSize(*text);
}

// Turns the link to the next page of projects into a full URL, or gives none when it leaves the
// origin or the project list. Unlike validatedNextPage(), it accepts a full URL and one that
// starts with "//" besides a plain path.
std::optional<QByteArray> RevenueCatReportingClient::projectsPageURL(const QString& link) const {
    if (!isTrustedProviderOrigin(origin_, apiOrigin)) {
        return std::nullopt;
    }
    const QByteArray origin = origin_.toLatin1();
    const QByteArray linkText = link.toUtf8();
    const QUrl reference = QUrl::fromEncoded(linkText, QUrl::StrictMode);
    if (!reference.isValid()) {
        return std::nullopt;
    }
    const QUrl base(origin_);
    // QUrl lower-cases what it parses, so a link that names a host is held to the origin as
    // written; a link without one is resolved on the origin.
    if (!reference.scheme().isEmpty() && !isUnderOrigin(linkText, origin)) {
        return std::nullopt;
    }
    // A link that starts with "//" names a host but takes over the scheme. With the origin's
    // scheme and ":" put in front, it can stand the same text test as a full URL.
    if (reference.scheme().isEmpty() && linkText.startsWith("//") &&
        !isUnderOrigin(base.scheme().toLatin1() + ':' + linkText, origin)) {
        return std::nullopt;
    }
    const QUrl absolute = base.resolved(reference);
    // The path is compared whole and after resolving, so "/v2/projects/../x" is refused, and so is
    // any path below the list.
    if (!absolute.isValid() || absolute.scheme() != base.scheme() ||
        absolute.host() != base.host() || absolute.port() != base.port() ||
        !absolute.userInfo().isEmpty() ||
        absolute.path(QUrl::FullyEncoded) != QLatin1String("/v2/projects")) {
        return std::nullopt;
    }
    // A fragment is not sent to a server, so it is dropped. The text is tested once more because
    // encoding has produced it anew.
    QByteArray text = absolute.toEncoded(QUrl::RemoveFragment);
    if (!isUnderOrigin(text, origin)) {
        return std::nullopt;
    }
    return revenuecat::keepingPageSize(std::move(text));
}

QCoro::Task<RevenueCatReportingClient::Result<std::vector<RevenueCatProject>>>
RevenueCatReportingClient::fetchProjects(QString accessToken) const {
    return fetchProjectsIn(*this, std::move(accessToken));
}

QCoro::Task<RevenueCatReportingClient::Result<std::vector<RevenueCatProject>>>
RevenueCatReportingClient::fetchProjectsIn(RevenueCatReportingClient self, QString accessToken) {
    // The first page is asked for with up to 100 projects; later URLs come from the server's
    // links.
    std::optional<QByteArray> current = self.urlFor("/v2/projects?limit=100");
    if (!current) {
        co_return std::unexpected(invalidResponse);
    }
    std::vector<RevenueCatProject> projects;
    PageTrail trail = self.pageTrail(QLatin1StringView("projects"));
    int pages = 0;
    for (;;) {
        // A page the trail refuses fails the whole listing; the projects read so far are not
        // returned as if they were complete.
        if (!trail.enter(*current)) {
            co_return std::unexpected(invalidResponse);
        }
        if (++pages > maxProjectPages) {
            co_return std::unexpected(invalidResponse);
        }
        // The token is copied, not moved, because the next page needs it again.
        auto page = co_await self.get<RevenueCatProjectList>(*current, accessToken);
        if (!page) {
            co_return std::unexpected(page.error());
        }
        projects.insert(projects.end(), std::make_move_iterator(page->items.begin()),
                        std::make_move_iterator(page->items.end()));
        if (!page->nextPage) {
            break;
        }
        current = self.projectsPageURL(*page->nextPage);
        if (!current) {
            co_return std::unexpected(invalidResponse);
        }
        // Stops before another page is requested once the listing is too long. The last page
        // leaves the loop earlier and is covered by the same test below.
        if (projects.size() > maxProjects) {
            co_return std::unexpected(invalidResponse);
        }
    }
    // Duplicates still count here: 9'999 entries pass and 10'000 fail, even if some of them
    // repeat.
    if (projects.size() > maxProjects) {
        co_return std::unexpected(invalidResponse);
    }
    // A project can turn up on two pages when the list changes between requests. The first
    // occurrence is kept, and the order stays that of the server.
    std::vector<RevenueCatProject> distinct;
    distinct.reserve(projects.size());
    QSet<QString> seen;
    for (RevenueCatProject& project : projects) {
        // The identifier is recorded before the project is moved from, since moving may leave it
        // empty.
        if (!seen.contains(project.id)) {
            seen.insert(project.id);
            distinct.push_back(std::move(project));
        }
    }
    co_return distinct;
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatOverviewMetrics>>
RevenueCatReportingClient::fetchOverview(QString projectID, std::optional<QString> currency,
                                         QString accessToken) const {
    if (!isValidProjectID(projectID)) {
        return failedTask<RevenueCatOverviewMetrics>(invalidResponse);
    }
    // RevenueCat answers 400 to a currency it does not report in: such a request is never sent.
    if (currency && !revenuecat::isAcceptedCurrency(*currency)) {
        return failedTask<RevenueCatOverviewMetrics>(RevenueCatReportingError::invalidRequest);
    }
    QByteArray path = projectPath(projectID) + "/metrics/overview";
    if (currency) {
        path += '?' + revenuecat::encodeQuery({{"currency", currency->toUpper()}});
    }
    const std::optional<QByteArray> url = urlFor(path);
    // Without a URL an empty one is passed on, which exchangeIn() answers with invalidResponse,
    // sending nothing.
    return get<RevenueCatOverviewMetrics>(url.value_or(QByteArray()), std::move(accessToken));
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatPeriodRevenue>>
RevenueCatReportingClient::fetchRevenue(QString projectID, QDateTime from, QDateTime through,
                                        QString currency, QString accessToken,
                                        QTimeZone calendarZone) const {
    // The zone decides which day a moment belongs to: 23:30 UTC on 31 May is already 1 June at
    // UTC+2.
    const std::optional<QString> firstDay = revenuecat::dayText(from, calendarZone);
    const std::optional<QString> lastDay = revenuecat::dayText(through, calendarZone);
    // A project identifier or a date that cannot be used gives invalidResponse, while a currency
    // that is not accepted gives invalidRequest, the error a 400 would have given.
    if (!isValidProjectID(projectID) || !firstDay || !lastDay) {
        return failedTask<RevenueCatPeriodRevenue>(invalidResponse);
    }
    if (!revenuecat::isAcceptedCurrency(currency)) {
        return failedTask<RevenueCatPeriodRevenue>(RevenueCatReportingError::invalidRequest);
    }
    const QueryItems query{{"start_date", *firstDay},
                           {"end_date", *lastDay},
                           {"currency", currency.toUpper()},
                           {"revenue_type", QStringLiteral("revenue")}};
    const std::optional<QByteArray> url =
        urlFor(projectPath(projectID) + "/metrics/revenue?" + revenuecat::encodeQuery(query));
    return get<RevenueCatPeriodRevenue>(url.value_or(QByteArray()), std::move(accessToken));
}

}  // namespace vk
