// The billing side of the client: every store subscription of a project, condensed into the
// identifiers that let the combined total leave out Stripe charges RevenueCat already reports.

#include "revenuecat/BoundedFanOut.h"
#include "revenuecat/RevenueCatCustomerList.h"
#include "revenuecat/RevenueCatCustomerSubscriptionList.h"
#include "revenuecat/RevenueCatReportingClient.h"
#include "revenuecat/RevenueCatUrlText.h"

#include <QUrl>

#include <utility>

namespace vk {

namespace {

constexpr auto invalidResponse = RevenueCatReportingError::invalidResponse;

constexpr std::size_t maxCustomers = 100'000;
constexpr int maxCustomerPages = 1'000;
constexpr int maxSubscriptionPages = 100;
// Customers whose subscriptions are read at the same time. Each one is a request of RevenueCat's
// customer-information rate limit, which the event lookups of the same project share: four keeps
// a large project's read from taking that budget (and a connection of the host) all for itself.
constexpr std::size_t customerConcurrency = 4;
static_assert(customerConcurrency <= maxRequestsPerHost);

bool isRecognisedStatus(const std::optional<QString>& status) {
    static const QSet<QString> recognised{
        QStringLiteral("active"),           QStringLiteral("trialing"),
        QStringLiteral("expired"),          QStringLiteral("in_grace_period"),
        QStringLiteral("in_billing_retry"), QStringLiteral("paused"),
        QStringLiteral("incomplete")};
    return status && recognised.contains(*status);
}

void classify(const RevenueCatCustomerSubscription& item,
              RevenueCatProjectBillingSubscriptionIDs& record) {
    if (!isRecognisedStatus(item.status)) {
        record.hasUnidentifiableSubscription = true;
        return;
    }
    const QString identifier =
        item.storeSubscriptionIdentifier ? item.storeSubscriptionIdentifier->trimmed() : QString();
    if (identifier.isEmpty()) {
        record.hasUnidentifiableSubscription = true;
        return;
    }
    const QString store = item.store.toLower();
    const QString environment =
        item.environment ? item.environment->toLower() : QStringLiteral("unknown");
    const QString& status = *item.status;
    const bool active = status == u"active";
    const bool trialing = status == u"trialing";
    if (store == u"stripe" && (identifier.startsWith(QLatin1String("sub_")) ||
                               identifier.startsWith(QLatin1String("si_")))) {
        record.stripeSubscriptionIDs.insert(identifier);
        if (active) {
            record.activeStripeSubscriptionIDs.insert(identifier);
        } else if (trialing) {
            record.trialStripeSubscriptionIDs.insert(identifier);
        }
    }
    if (active || trialing) {
        record.stableBillingKeys.insert(store + QLatin1Char('|') + environment + QLatin1Char('|') +
                                        identifier);
    }
}

}  // namespace

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatProjectBillingSubscriptionIDs>>
RevenueCatReportingClient::fetchBillingSubscriptionIDs(QString projectID,
                                                       QString accessToken) const {
    return fetchBillingSubscriptionIDsIn(*this, std::move(projectID), std::move(accessToken));
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatProjectBillingSubscriptionIDs>>
RevenueCatReportingClient::fetchBillingSubscriptionIDsIn(RevenueCatReportingClient self,
                                                         QString projectID, QString accessToken) {
    // Named, not a braced temporary: GCC 12 destroys such a temporary of a co_await twice.
    RevenueCatBillingScan fresh;
    QCoro::Task<Result<RevenueCatBillingScan>> read = self.continueBillingSubscriptionIDs(
        std::move(projectID), std::move(accessToken), std::move(fresh));
    auto scan = co_await std::move(read);
    if (!scan) {
        co_return std::unexpected(scan.error());
    }
    // All or nothing: a read the budget cut short is no record.
    if (!scan->isComplete()) {
        co_return std::unexpected(RevenueCatReportingError::deferred);
    }
    co_return std::move(scan->merged);
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatBillingScan>>
RevenueCatReportingClient::continueBillingSubscriptionIDs(QString projectID, QString accessToken,
                                                          RevenueCatBillingScan scan) const {
    return continueBillingSubscriptionIDsIn(*this, std::move(projectID), std::move(accessToken),
                                            std::move(scan));
}

namespace {

struct CustomerOutcome {
    std::size_t index = 0;
    RevenueCatReportingClient::Result<RevenueCatProjectBillingSubscriptionIDs> result;
    std::optional<qint64> answeredAt;
};

template <typename Read>
QCoro::Task<CustomerOutcome> customerOutcome(std::size_t index, QCoro::Task<Read> read) {
    Read answer = co_await std::move(read);
    co_return CustomerOutcome{index, std::move(answer.result), answer.answeredAt};
}

}  // namespace

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatBillingScan>>
RevenueCatReportingClient::continueBillingSubscriptionIDsIn(RevenueCatReportingClient self,
                                                            QString projectID, QString accessToken,
                                                            RevenueCatBillingScan scan) {
    QCoro::Task<Result<RevenueCatBillingScan>> listing =
        listBillingCustomersIn(self, projectID, accessToken, std::move(scan));
    auto listed = co_await std::move(listing);
    if (!listed) {
        co_return std::unexpected(listed.error());
    }
    if (!listed->listed) {
        co_return std::move(*listed);
    }
    QCoro::Task<Result<RevenueCatBillingScan>> reading = readCustomersIn(
        std::move(self), std::move(projectID), std::move(accessToken), std::move(*listed));
    co_return co_await std::move(reading);
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatBillingScan>>
RevenueCatReportingClient::listBillingCustomers(QString projectID, QString accessToken,
                                                RevenueCatBillingScan scan) const {
    return listBillingCustomersIn(*this, std::move(projectID), std::move(accessToken),
                                  std::move(scan));
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatBillingScan>>
RevenueCatReportingClient::listBillingCustomersIn(RevenueCatReportingClient self, QString projectID,
                                                  QString accessToken, RevenueCatBillingScan scan) {
    if (!isValidProjectID(projectID)) {
        co_return std::unexpected(invalidResponse);
    }
    const QByteArray prefix = revenuecat::projectPath(projectID) + "/customers";
    if (!scan.hasStarted()) {
        const std::optional<int> perStep = scan.listingPagesPerStep;
        scan = RevenueCatBillingScan{};
        scan.listingPagesPerStep = perStep;
        scan.nextListingPage = self.urlFor(prefix + "?limit=100");
        scan.listingTrail = self.pageTrail(QLatin1StringView("customers"));
        if (!scan.nextListingPage || !scan.listingTrail.enter(*scan.nextListingPage)) {
            co_return std::unexpected(invalidResponse);
        }
    }
    QCoro::Task<Result<RevenueCatBillingScan>> listing =
        listCustomersIn(std::move(self), prefix, std::move(accessToken), std::move(scan));
    co_return co_await std::move(listing);
}

// Repeats are kept: a customer listed twice is read twice, which changes no set.
QCoro::Task<RevenueCatReportingClient::Result<RevenueCatBillingScan>>
RevenueCatReportingClient::listCustomersIn(RevenueCatReportingClient self, QByteArray prefix,
                                           QString accessToken, RevenueCatBillingScan scan) {
    for (int step = 0; !scan.listed; ++step) {
        if (!scan.nextListingPage) {
            co_return std::unexpected(invalidResponse);
        }
        if (scan.listingPagesPerStep && step >= *scan.listingPagesPerStep) {
            co_return scan;
        }
        auto list = co_await self.get<RevenueCatCustomerList>(*scan.nextListingPage, accessToken);
        if (!list && list.error() == RevenueCatReportingError::deferred) {
            co_return scan;
        }
        if (!list) {
            co_return std::unexpected(list.error());
        }
        ++scan.listingPages;
        scan.listedCustomers += list->items.size();
        if (scan.listedCustomers > maxCustomers) {
            co_return std::unexpected(invalidResponse);
        }
        for (RevenueCatCustomer& customer : list->items) {
            scan.remainingCustomers.push_back(std::move(customer.id));
        }
        auto next = self.validatedNextPage(list->nextPage, QString::fromLatin1(prefix));
        if (!next) {
            co_return std::unexpected(next.error());
        }
        if (!*next) {
            scan.listed = true;
            scan.nextListingPage.reset();
            break;
        }
        if (scan.listingPages >= maxCustomerPages || !scan.listingTrail.enter(**next)) {
            co_return std::unexpected(invalidResponse);
        }
        scan.nextListingPage = std::move(**next);
    }
    co_return scan;
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatBillingScan>>
RevenueCatReportingClient::readCustomersIn(RevenueCatReportingClient self, QString projectID,
                                           QString accessToken, RevenueCatBillingScan scan) {
    const std::vector<QString> customers(scan.remainingCustomers.begin(),
                                         scan.remainingCustomers.end());
    std::vector<bool> read(customers.size(), false);
    std::optional<RevenueCatReportingError> failure;
    // Named callables: GCC 12 destroys a lambda passed straight into a coroutine twice.
    auto start = [&](std::size_t index) {
        return customerOutcome(
            index, fetchBillingSubscriptions(self, projectID, customers[index], accessToken));
    };
    auto collect = [&](CustomerOutcome&& outcome) {
        const QString& customer = customers[outcome.index];
        if (outcome.result) {
            scan.merged.merge(*outcome.result);
            scan.byCustomer.insert_or_assign(customer, *outcome.result);
            if (outcome.answeredAt) {
                scan.readAt.insert_or_assign(customer, *outcome.answeredAt);
            }
            read[outcome.index] = true;
            return true;
        }
        // Held back by the budget: read next time. The ones after it are held back as well, at
        // no cost, since no request goes out for them.
        if (outcome.result.error() == RevenueCatReportingError::deferred) {
            return true;
        }
        // A customer deleted since it was listed has no subscriptions left to match, as a
        // listing made now would not name it; the others still count. (A large project's read
        // spans minutes, in which customers come and go.)
        if (outcome.result.error() == RevenueCatReportingError::notFound) {
            scan.goneCustomers.push_back(customer);
            read[outcome.index] = true;
            return true;
        }
        // The first failure ends the call; customers still running are awaited and their
        // results dropped.
        failure = outcome.result.error();
        return false;
    };
    co_await boundedFanOut<CustomerOutcome>(customers.size(), customerConcurrency, std::move(start),
                                            std::move(collect));
    if (failure) {
        co_return std::unexpected(*failure);
    }
    scan.remainingCustomers.clear();
    for (std::size_t i = 0; i < customers.size(); ++i) {
        if (!read[i]) {
            scan.remainingCustomers.push_back(customers[i]);
        }
    }
    // Every customer read gone, two or more: the subscriptions path is missing, and an empty
    // record would pass for a project that reports no Stripe subscription. A listing's read is
    // judged once complete; customers handed in from an earlier read on what this call read of
    // them, since that is what counts of it: a missing path fails such a read too, rather than
    // drain the sets kept from earlier. Customers truly deleted leave by the listings.
    const bool judged = scan.customersFromEarlierRead || scan.isComplete();
    if (judged && scan.byCustomer.empty() && scan.goneCustomers.size() >= 2) {
        co_return std::unexpected(RevenueCatReportingError::notFound);
    }
    co_return scan;
}

QCoro::Task<RevenueCatReportingClient::SubscriptionsAnswer>
RevenueCatReportingClient::fetchBillingSubscriptions(RevenueCatReportingClient self,
                                                     QString projectID, QString customerID,
                                                     QString accessToken) {
    const auto failed = [](RevenueCatReportingError error) {
        return SubscriptionsAnswer{std::unexpected(error), std::nullopt};
    };
    const std::optional<QByteArray> segment = revenuecat::encodedPathSegment(customerID);
    if (!segment) {
        // No request can name this customer ("." or ".." would reach another resource), so its
        // subscriptions stay unknown and the project cannot be matched safely; the other
        // customers still count.
        RevenueCatProjectBillingSubscriptionIDs unknown;
        unknown.hasUnidentifiableSubscription = true;
        co_return SubscriptionsAnswer{std::move(unknown), std::nullopt};
    }
    const QByteArray prefix =
        revenuecat::projectPath(projectID) + "/customers/" + *segment + "/subscriptions";
    std::optional<QByteArray> current = self.urlFor(prefix + "?limit=100");
    if (!current || !QUrl::fromEncoded(*current, QUrl::StrictMode).isValid()) {
        co_return failed(invalidResponse);
    }
    RevenueCatProjectBillingSubscriptionIDs record;
    // The first page's answer times the read: what changed after it may be missing from it.
    std::optional<qint64> answeredAt;
    PageTrail trail = self.pageTrail(QLatin1StringView("subscriptions"));
    for (int page = 1;; ++page) {
        if (!trail.enter(*current)) {
            co_return failed(invalidResponse);
        }
        Answer answer = co_await exchangeIn(self, *current, accessToken);
        if (page == 1) {
            answeredAt = answer.date;
        }
        if (!answer.body) {
            co_return failed(answer.body.error());
        }
        auto list = revenuecat::decodeBody<RevenueCatCustomerSubscriptionList>(
            QByteArrayView(answer.body->bytes));
        if (!list) {
            co_return failed(list.error());
        }
        for (const RevenueCatCustomerSubscription& item : list->items) {
            classify(item, record);
        }
        auto next = self.validatedNextPage(list->nextPage, QString::fromLatin1(prefix));
        if (!next) {
            co_return failed(next.error());
        }
        if (!*next) {
            co_return SubscriptionsAnswer{std::move(record), answeredAt};
        }
        if (page >= maxSubscriptionPages) {
            co_return failed(invalidResponse);
        }
        current = std::move(**next);
    }
}

}  // namespace vk
