// The activity side of the client: the recent customer events of one project.

#include "revenuecat/BoundedFanOut.h"
#include "revenuecat/RevenueCatCustomerEventList.h"
#include "revenuecat/RevenueCatCustomerList.h"
#include "revenuecat/RevenueCatReportingClient.h"
#include "revenuecat/RevenueCatUrlText.h"

#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vk {

namespace {

constexpr auto invalidResponse = RevenueCatReportingError::invalidResponse;

constexpr std::size_t maxExaminedCustomers = 1'000;
constexpr qsizetype maxCustomerIDBytes = 1'500;
// No more than the connections Qt opens to one host: a request queued behind them would leave
// after its rate-budget slot.
constexpr std::size_t lookupConcurrency = maxRequestsPerHost;
constexpr std::size_t maxEvents = 200;
// How much of a long step's lookups is handed over at a time.
constexpr int handOverMilliseconds = 1'000;
// The listing stops at 1,000 customers, ten pages when pages are full. Pages that keep bringing
// nobody under ever new links would go on for good, so the listing also ends quietly after this
// many pages with the customers it holds.
constexpr int maxListingPages = 1'000;

}  // namespace

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatCustomerEventFetchResult>>
RevenueCatReportingClient::fetchRecentCustomerEvents(QString projectID, QString accessToken) const {
    return fetchRecentCustomerEventsIn(*this, std::move(projectID), std::move(accessToken));
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatEventScanStep>>
RevenueCatReportingClient::continueRecentCustomerEvents(QString projectID, QString accessToken,
                                                        RevenueCatEventScan scan,
                                                        RevenueCatLookHandOver handOver) const {
    return continueRecentCustomerEventsIn(*this, std::move(projectID), std::move(accessToken),
                                          std::move(scan), std::move(handOver));
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatEventScan>>
RevenueCatReportingClient::listEventCustomersIn(RevenueCatReportingClient self, QString projectID,
                                                QString accessToken,
                                                std::optional<QByteArray> from) {
    const QByteArray prefix = revenuecat::projectPath(projectID) + "/customers";
    const bool fromStart = !from.has_value();
    std::optional<QByteArray> current = fromStart ? self.urlFor(prefix + "?limit=100") : from;
    if (!current) {
        co_return std::unexpected(invalidResponse);
    }

    std::vector<QString> customers;
    bool reachedEnd = false;
    std::optional<QByteArray> resumeAt;
    PageTrail trail = self.pageTrail(QLatin1StringView("customers"));
    for (int page = 1; page <= maxListingPages; ++page) {
        // A link back to a page already read ends the listing quietly: the customers it holds
        // are looked up, and the purchases among them still reach the alerts.
        if (!trail.enter(*current)) {
            break;
        }
        auto list = co_await self.get<RevenueCatCustomerList>(*current, accessToken);
        // Out of budget after the first page: the customers listed so far are looked up, and
        // the next pass lists on from here.
        if (!list && list.error() == RevenueCatReportingError::deferred && page > 1) {
            resumeAt = std::move(current);
            break;
        }
        if (!list) {
            co_return std::unexpected(list.error());
        }
        bool cut = false;
        for (RevenueCatCustomer& customer : list->items) {
            if (customers.size() >= maxExaminedCustomers) {
                cut = true;
                break;
            }
            customers.push_back(std::move(customer.id));
        }
        // Checked even when the list is full: an unacceptable link fails the call.
        auto next = self.validatedNextPage(list->nextPage, QString::fromLatin1(prefix));
        if (!next) {
            co_return std::unexpected(next.error());
        }
        if (!*next) {
            reachedEnd = !cut;
            break;
        }
        if (customers.size() >= maxExaminedCustomers) {
            break;
        }
        current = std::move(**next);
    }
    RevenueCatEventScan scan = eventPassFrom(customers);
    scan.listedAll = fromStart && reachedEnd;
    scan.resumeListingAt = std::move(resumeAt);
    co_return scan;
}

namespace {

// One customer's lookup and its place in the scan's listing.
struct EventLookup {
    std::size_t index = 0;
    RevenueCatReportingClient::Result<std::vector<RevenueCatCustomerEvent>> events;
    std::optional<qint64> answeredAt;
};

// While a step goes on, what its lookups found is handed over every second, also while the next
// lookups wait for their budget; until it goes.
class PeriodicHandOver {
public:
    PeriodicHandOver(std::vector<RevenueCatCustomerLook>& looks,
                     const RevenueCatLookHandOver& handOver) {
        if (!handOver) {
            return;
        }
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [&looks, &handOver] {
            if (!looks.empty()) {
                handOver(std::exchange(looks, {}));
            }
        });
        timer_.start(handOverMilliseconds);
    }

private:
    QTimer timer_;
};

template <typename Answer>
QCoro::Task<EventLookup> lookupAt(std::size_t index, QCoro::Task<Answer> lookup) {
    // One await per statement: GCC 12 mishandles an await inside an initializer.
    Answer answer = co_await std::move(lookup);
    co_return EventLookup{index, std::move(answer.events), answer.date};
}

}  // namespace

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatEventScan>>
RevenueCatReportingClient::nextEventPassIn(RevenueCatReportingClient self, QString projectID,
                                           QString accessToken, std::optional<QByteArray> from) {
    co_return co_await listEventCustomersIn(self, std::move(projectID), std::move(accessToken),
                                            std::move(from));
}

RevenueCatEventScan RevenueCatReportingClient::eventPassFrom(const std::vector<QString>& listed) {
    RevenueCatEventScan scan;
    scan.listed = true;
    scan.customers.assign(listed.begin(),
                          listed.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(listed.size(), maxExaminedCustomers)));
    return scan;
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatCustomerEventFetchResult>>
RevenueCatReportingClient::fetchRecentCustomerEventsIn(RevenueCatReportingClient self,
                                                       QString projectID, QString accessToken) {
    auto step = co_await continueRecentCustomerEventsIn(self, std::move(projectID),
                                                        std::move(accessToken), {}, {});
    if (!step) {
        co_return std::unexpected(step.error());
    }
    co_return std::move(step->result);
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatEventScanStep>>
RevenueCatReportingClient::continueRecentCustomerEventsIn(RevenueCatReportingClient self,
                                                          QString projectID, QString accessToken,
                                                          RevenueCatEventScan scan,
                                                          RevenueCatLookHandOver handOver) {
    if (!isValidProjectID(projectID)) {
        co_return std::unexpected(invalidResponse);
    }
    RevenueCatEventScanStep step;
    if (!scan.listed || scan.isComplete()) {
        std::optional<QByteArray> from = scan.listed ? scan.resumeListingAt : std::nullopt;
        auto listed = co_await nextEventPassIn(self, projectID, accessToken, std::move(from));
        if (!listed) {
            co_return std::unexpected(listed.error());
        }
        scan = std::move(*listed);
        step.listedAfresh = true;
    }
    const std::vector<QString>& customers = scan.customers;
    const std::size_t first = scan.next;

    RevenueCatCustomerEventFetchResult& result = step.result;
    std::vector<RevenueCatCustomerEvent> merged;
    // The first customer the budget held back: the next step goes on from there.
    std::size_t heldBack = customers.size();
    // A customer just listed that RevenueCat does not know is rare: the first customer answering
    // 404 means the events path is not there at all. So the first lookup goes alone and decides
    // for the whole round; the others follow, side by side, only when it did not answer 404. A
    // round started beside it would ask the missing path several times over, each time from the
    // project's rate budget.
    const std::size_t probe = std::min<std::size_t>(customers.size() - first, 1);
    std::size_t notFound = 0;
    std::size_t offset = first;
    const PeriodicHandOver periodic(step.looks, handOver);
    // Named callables: GCC 12 destroys a lambda passed straight into a coroutine twice.
    auto start = [&](std::size_t index) {
        return lookupAt(offset + index,
                        fetchEvents(self, projectID, customers[offset + index], accessToken));
    };
    auto collect = [&](EventLookup&& lookup) {
        // A failed lookup never stops the others. One the rate budget held back was not made:
        // that customer is not examined this time, and nothing failed.
        if (!lookup.events && lookup.events.error() == RevenueCatReportingError::deferred) {
            heldBack = std::min(heldBack, lookup.index);
            return true;
        }
        if (!lookup.events && lookup.events.error() != RevenueCatReportingError::notFound) {
            ++result.failedCustomerLookups;
            return true;
        }
        // A customer RevenueCat no longer knows (404) simply has no events.
        ++result.successfulCustomerLookups;
        RevenueCatCustomerLook look{customers[lookup.index], {}, lookup.answeredAt};
        if (!lookup.events) {
            ++notFound;
        } else {
            merged.insert(merged.end(), lookup.events->begin(), lookup.events->end());
            look.events = std::move(*lookup.events);
        }
        step.looks.push_back(std::move(look));
        return true;
    };
    co_await boundedFanOut<EventLookup>(probe, lookupConcurrency, start, collect);
    if (probe > 0 && notFound == probe) {
        result.eventsUnavailable = true;
    } else {
        // The step's first lookup is handed over as soon as it is answered, not at the next
        // second: the alert of the cycle waits for the step's first hand-over.
        if (handOver && !step.looks.empty()) {
            handOver(std::exchange(step.looks, {}));
        }
        offset = first + probe;
        co_await boundedFanOut<EventLookup>(customers.size() - offset, lookupConcurrency, start,
                                            collect);
    }
    result.examinedCustomers = result.successfulCustomerLookups + result.failedCustomerLookups;
    result.events = newestDistinctEvents(std::move(merged), maxEvents);
    // Customers after one held back that were looked up all the same are looked up again next
    // time: harmless, since events and alerts are told apart by their identifiers.
    scan.next = result.eventsUnavailable ? first : heldBack;
    step.scan = std::move(scan);
    co_return step;
}

QCoro::Task<RevenueCatReportingClient::EventsAnswer> RevenueCatReportingClient::fetchEvents(
    RevenueCatReportingClient self, QString projectID, QString customerID, QString accessToken) {
    if (!isValidProjectID(projectID) || customerID.isEmpty() ||
        customerID.toUtf8().size() > maxCustomerIDBytes) {
        co_return EventsAnswer{std::unexpected(invalidResponse), std::nullopt};
    }
    const std::optional<QByteArray> segment = revenuecat::encodedPathSegment(customerID);
    if (!segment) {
        co_return EventsAnswer{std::unexpected(invalidResponse), std::nullopt};
    }
    const std::optional<QByteArray> url = self.urlFor(
        revenuecat::projectPath(projectID) + "/customers/" + *segment + "/events?limit=20");
    if (!url || !QUrl::fromEncoded(*url, QUrl::StrictMode).isValid()) {
        co_return EventsAnswer{std::unexpected(invalidResponse), std::nullopt};
    }
    Answer answer = co_await exchangeIn(self, *url, std::move(accessToken));
    if (!answer.body) {
        // notFound included: the caller tells a customer gone from a path that is not there.
        co_return EventsAnswer{std::unexpected(answer.body.error()), answer.date};
    }
    auto list =
        revenuecat::decodeBody<RevenueCatCustomerEventList>(QByteArrayView(answer.body->bytes));
    if (!list) {
        co_return EventsAnswer{std::unexpected(list.error()), answer.date};
    }
    co_return EventsAnswer{std::move(list->items), answer.date};
}

}  // namespace vk
