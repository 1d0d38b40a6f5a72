#include "stripe/StripeSandboxClient.h"

#include "platform/PageTrail.h"
#include "platform/ProviderOrigin.h"
#include "platform/SerialWorkQueue.h"

#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QUrl>

#include <QCoroFuture>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

namespace vk {

namespace {

// Query items as plain (not yet encoded) name and value, in the order they go out.
using QueryItems = std::vector<std::pair<QByteArray, QByteArray>>;

// The largest page Stripe serves, and how many pages one listing may take.
constexpr int pageLimit = 100;
constexpr int maxPages = 100;

// A listing page this large or larger is decoded on a pool thread. A full page of balance
// transactions with their sources is a few hundred kilobytes and takes milliseconds to decode; a
// refresh of several accounts receives many of them together, and decoded on the main thread they
// would hold up its event loop. Smaller answers decode in place, sparing the two thread hops.
constexpr qsizetype poolDecodeBytes = 16 * 1024;

// Characters with the Unicode White_Space property. All of them lie in the BMP, so a scan over
// UTF-16 code units finds every one.
bool isWhiteSpace(char16_t c) {
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool hasAtLeastGraphemes(QStringView text, int wanted) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count >= wanted) {
            return true;
        }
    }
    return false;
}

QByteArray encodeQuery(const QueryItems& items) {
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) {
            query += '&';
        }
        // Everything but the unreserved characters is escaped, so "[" and "]" travel as %5B, %5D.
        query += name.toPercentEncoding();
        query += '=';
        query += value.toPercentEncoding();
    }
    return query;
}

QByteArray trimmedPath(QByteArrayView path) {
    qsizetype begin = 0;
    qsizetype end = path.size();
    while (begin < end && path[begin] == '/') {
        ++begin;
    }
    while (end > begin && path[end - 1] == '/') {
        --end;
    }
    return path.sliced(begin, end - begin).toByteArray();
}

// Whole seconds since 1970, rounded down (before 1970 too).
std::optional<qint64> wholeSeconds(const QDateTime& instant) {
    if (!instant.isValid()) {
        return std::nullopt;
    }
    const qint64 msecs = instant.toMSecsSinceEpoch();
    qint64 seconds = msecs / 1000;
    if (msecs % 1000 < 0) {
        --seconds;
    }
    return seconds;
}

QByteArray decimal(qint64 value) {
    return QByteArray::number(value);
}

// Records that carry a live flag are compared with the key's mode; customers and account
// profiles have none.
template <typename T>
concept HasLiveFlag = requires(const T& object) { std::optional<bool>(object.livemode); };

template <typename T>
bool modeMatches(QStringView key, const std::vector<T>& objects) {
    if constexpr (HasLiveFlag<T>) {
        if (objects.empty()) {
            return true;
        }
        // Every object is read with the same key: what it accepts is worked out once per page,
        // not once per object.
        const bool acceptsLive = StripeSandboxClient::responseModeMatches(key, true);
        const bool acceptsTest = StripeSandboxClient::responseModeMatches(key, false);
        const bool acceptsUnflagged = StripeSandboxClient::responseModeMatches(key, std::nullopt);
        return std::all_of(objects.begin(), objects.end(), [&](const T& object) {
            const std::optional<bool> live(object.livemode);
            return !live ? acceptsUnflagged : *live ? acceptsLive : acceptsTest;
        });
    } else {
        return true;
    }
}

// The body of a 2xx answer. A struct rather than a bare QByteArray: QByteArray converts from
// nullptr, which sends GCC 12's std::expected comparison into a loop inside QCoro's assertions.
struct Body {
    QByteArray bytes;
};

// The source of each transaction, and a refund's charge: under the API version we send, charges
// no longer name their invoice, so nothing deeper exists to expand (and asking to expand a
// property that does not exist fails the whole request).
const QueryItems& expandedSources() {
    static const QueryItems items{{"expand[]", "data.source"}, {"expand[]", "data.source.charge"}};
    return items;
}

StripeSandboxError errorOf(const HttpError& error) {
    switch (error.kind) {
        case HttpErrorKind::redirectRefused:
            // The refused 3xx is the answer the caller gets: a status outside 2xx.
            return StripeSandboxError::rejected;
        case HttpErrorKind::invalidRequest:
            return StripeSandboxError::invalidResponse;
        case HttpErrorKind::transport:
        case HttpErrorKind::timeout:
        case HttpErrorKind::bodyTooLarge:
        case HttpErrorKind::cancelled:
            break;
    }
    return StripeSandboxError::network;
}

template <typename T>
QCoro::Task<std::expected<T, StripeSandboxError>> failed(StripeSandboxError error) {
    co_return std::unexpected(error);
}

template <typename T>
QCoro::Task<std::expected<T, StripeSandboxError>> succeeded(T value) {
    co_return value;
}

// The key goes to Stripe and nowhere else: the API origin as written, or a loopback address (the
// tests' servers), which never leaves the computer.
bool isStripeOrigin(const QString& origin) {
    return isTrustedProviderOrigin(origin, StripeSandboxClient::apiOrigin);
}

}  // namespace

// The coroutines behind the public operations. Each takes the client by value, so the coroutine
// frame owns what it uses even when the caller's client goes away while a request is in flight.
struct StripeSandboxClientOps {
    using E = StripeSandboxError;
    template <typename T>
    using Result = std::expected<T, E>;
    template <typename T>
    using Keep = std::function<bool(const T&)>;

    static Result<QByteArray> url(const StripeSandboxClient& client, QByteArrayView path,
                                  const QueryItems& items, const std::optional<QString>& cursor) {
        if (!isStripeOrigin(client.origin_)) {
            return std::unexpected(E::invalidResponse);
        }
        QByteArray text = client.origin_.toLatin1();
        text += '/';
        text += trimmedPath(path);
        QueryItems all = items;
        if (cursor) {
            all.emplace_back("starting_after", cursor->toUtf8());
        }
        if (!all.empty()) {
            text += '?';
            text += encodeQuery(all);
        }
        if (!QUrl::fromEncoded(text, QUrl::StrictMode).isValid()) {
            return std::unexpected(E::invalidResponse);
        }
        return text;
    }

    // One GET: the body of a 2xx answer, otherwise the failure. The body of any other answer is
    // never looked at.
    static QCoro::Task<Result<Body>> getBody(StripeSandboxClient self, QByteArray url) {
        auto request =
            StripeSandboxClient::readRequest(url, self.key_, self.origin_, self.options_.timeout);
        if (!request) {
            co_return std::unexpected(request.error());
        }
        if (!self.http_) {
            co_return std::unexpected(E::network);
        }
        const HttpResult result = co_await self.http_->send(std::move(*request));
        if (!result) {
            co_return std::unexpected(errorOf(result.error()));
        }
        // 403 before the rest: the key lacks a read permission, which the user can mend.
        if (result->status == 403) {
            co_return std::unexpected(E::permissionDenied);
        }
        // Rate limiting and server failures pass by themselves; they say nothing about the key.
        if (result->status == 429) {
            co_return std::unexpected(E::rateLimited);
        }
        if (result->status >= 500 && result->status <= 599) {
            co_return std::unexpected(E::unavailable);
        }
        if (result->status < 200 || result->status > 299) {
            co_return std::unexpected(E::rejected);
        }
        co_return Body{result->body};
    }

    template <typename T>
    static QCoro::Task<Result<T>> getObject(StripeSandboxClient self, QByteArray path) {
        const auto address = url(self, path, {}, std::nullopt);
        if (!address) {
            co_return std::unexpected(address.error());
        }
        const auto body = co_await getBody(self, *address);
        if (!body) {
            co_return std::unexpected(body.error());
        }
        auto decoded = decodeStripeObject<T>(QByteArrayView(body->bytes));
        if (!decoded) {
            co_return std::unexpected(E::invalidResponse);
        }
        co_return std::move(*decoded);
    }

    static QCoro::Task<Result<StripeAccountProfile>> fetchAccountProfile(StripeSandboxClient self) {
        co_return co_await getObject<StripeAccountProfile>(self, "/v1/account");
    }

    static QCoro::Task<Result<StripeBalanceResponse>> fetchBalance(StripeSandboxClient self) {
        auto balance = co_await getObject<StripeBalanceResponse>(self, "/v1/balance");
        if (balance && !StripeSandboxClient::responseModeMatches(self.key_, balance->livemode)) {
            co_return std::unexpected(E::modeMismatch);
        }
        co_return balance;
    }

    template <typename T>
    static QCoro::Task<std::expected<StripeList<T>, StripeSandboxError>> decodePage(
        QByteArray bytes) {
        using Decoded = std::expected<StripeList<T>, StripeSandboxError>;
        if (bytes.size() < poolDecodeBytes) {
            co_return decodeStripeList<T>(QByteArrayView(bytes));
        }
        // The page comes back behind a pointer: the future hands out copies of its result.
        QFuture<std::shared_ptr<Decoded>> decoding =
            startOnPool(*QThreadPool::globalInstance(), [bytes = std::move(bytes)] {
                return std::make_shared<Decoded>(decodeStripeList<T>(QByteArrayView(bytes)));
            });
        const std::shared_ptr<Decoded> decoded = co_await decoding;
        co_return std::move(*decoded);
    }

    template <typename T>
    static QCoro::Task<Result<StripeList<T>>> fetchPage(StripeSandboxClient self, QByteArray path,
                                                        std::optional<QString> after, int limit) {
        const QueryItems items{{"limit", decimal(std::clamp(limit, 1, pageLimit))}};
        const auto address = url(self, path, items, after);
        if (!address) {
            co_return std::unexpected(address.error());
        }
        const auto body = co_await getBody(self, *address);
        if (!body) {
            co_return std::unexpected(body.error());
        }
        auto page = co_await decodePage<T>(body->bytes);
        if (!page) {
            co_return std::unexpected(E::invalidResponse);
        }
        if (!modeMatches(self.key_, page->data)) {
            co_return std::unexpected(E::modeMismatch);
        }
        co_return std::move(*page);
    }

    // Leaves in `page` only what `keep` keeps, in order.
    template <typename T>
    static void appendKept(std::vector<std::vector<T>>& pages, std::vector<T>& page,
                           const Keep<T>& keep) {
        if (keep) {
            page.erase(std::remove_if(page.begin(), page.end(),
                                      [&keep](const T& object) { return !keep(object); }),
                       page.end());
        }
        if (!page.empty()) {
            pages.push_back(std::move(page));
        }
    }

    // The pages joined into one list, in order, each object moved once into a list sized for
    // all of them.
    template <typename T>
    static std::vector<T> joined(std::vector<std::vector<T>>& pages) {
        if (pages.size() == 1) {
            return std::move(pages.front());
        }
        std::size_t total = 0;
        for (const std::vector<T>& page : pages) {
            total += page.size();
        }
        std::vector<T> list;
        list.reserve(total);
        for (std::vector<T>& page : pages) {
            std::move(page.begin(), page.end(), std::back_inserter(list));
        }
        return list;
    }

    // Reads a listing page by page with the same query, chained by "starting_after". Nothing of
    // what was gathered is returned when any page fails. The pages are kept as they came and
    // joined once at the end: a listing of a hundred pages grows no list a hundred times over,
    // and handling an answer costs the same on its last page as on its first.
    template <typename T>
    static QCoro::Task<Result<std::vector<T>>> listAll(StripeSandboxClient self, QByteArray path,
                                                       QueryItems items, Keep<T> keep) {
        std::vector<std::vector<T>> pages;
        std::optional<QString> cursor;
        PageTrail trail(QLatin1StringView(path),
                        SystemLog(QStringLiteral("stripe"), self.options_.logSink));
        for (int page = 1;; ++page) {
            const auto address = url(self, path, items, cursor);
            if (!address) {
                co_return std::unexpected(address.error());
            }
            // A page whose last object is the cursor of a page already read would start the same
            // page again.
            if (!trail.enter(*address)) {
                co_return std::unexpected(E::invalidResponse);
            }
            const auto body = co_await getBody(self, *address);
            if (!body) {
                co_return std::unexpected(body.error());
            }
            auto list = co_await decodePage<T>(body->bytes);
            if (!list) {
                co_return std::unexpected(E::invalidResponse);
            }
            if (!modeMatches(self.key_, list->data)) {
                co_return std::unexpected(E::modeMismatch);
            }
            if (!list->has_more) {
                appendKept(pages, list->data, keep);
                if (pages.size() <= 1) {
                    co_return joined(pages);
                }
                // A long listing is joined on a pool thread: the main thread gets a turn before
                // the whole list is handed over, so several accounts that end together are
                // handed over one per turn instead of all in one.
                auto held = std::make_shared<std::vector<std::vector<T>>>(std::move(pages));
                // The pages' emptied objects are let go there too, not on the main thread.
                QFuture<std::shared_ptr<std::vector<T>>> joining =
                    startOnPool(*QThreadPool::globalInstance(), [held] {
                        auto all = std::make_shared<std::vector<T>>(joined(*held));
                        held->clear();
                        return all;
                    });
                const std::shared_ptr<std::vector<T>> all = co_await joining;
                co_return std::move(*all);
            }
            // A page that claims more but offers no cursor would repeat the same request forever.
            if (list->data.empty()) {
                co_return std::unexpected(E::invalidResponse);
            }
            if (page == maxPages) {
                co_return std::unexpected(E::tooManyTransactions);
            }
            // The cursor is the last object Stripe sent, whether or not it is kept.
            cursor = list->data.back().id;
            appendKept(pages, list->data, keep);
        }
    }

    // The transactions created from `from` on, up to `to` when given; without it, up to
    // whatever Stripe holds when it answers.
    static QCoro::Task<Result<std::vector<StripeBalanceTransaction>>> listTransactions(
        StripeSandboxClient self, qint64 from, std::optional<qint64> to) {
        QueryItems items{{"limit", decimal(pageLimit)}, {"created[gte]", decimal(from)}};
        if (to) {
            items.emplace_back("created[lte]", decimal(*to));
        }
        // Sources with a refund's charge, so that each charge and refund names the payment
        // that ties it to an invoice.
        const auto& expand = expandedSources();
        items.insert(items.end(), expand.begin(), expand.end());
        co_return co_await listAll<StripeBalanceTransaction>(self, "v1/balance_transactions",
                                                             std::move(items), {});
    }
};

StripeSandboxClient::StripeSandboxClient(QString key, std::shared_ptr<HttpClient> http,
                                         QString origin, Options options)
    : key_(std::move(key)), http_(std::move(http)), origin_(std::move(origin)), options_(options) {}

bool StripeSandboxClient::isRestrictedKey(QStringView key) {
    if (!key.startsWith(testPrefix) && !key.startsWith(livePrefix)) {
        return false;
    }
    // The prefix is ASCII, so nine user-perceived characters means at least one follows it (a
    // combining mark right after the underscore joins the underscore and does not count).
    if (!hasAtLeastGraphemes(key, static_cast<int>(livePrefix.size()) + 1)) {
        return false;
    }
    return std::none_of(key.begin(), key.end(), [](QChar c) { return isWhiteSpace(c.unicode()); });
}

bool StripeSandboxClient::responseModeMatches(QStringView key, std::optional<bool> livemode) {
    if (!isRestrictedKey(key)) {
        return false;
    }
    if (!livemode) {
        return true;
    }
    return *livemode == key.startsWith(livePrefix);
}

StripeSandboxClient::Result<StripeSandboxClient> StripeSandboxClient::create(
    QString key, std::shared_ptr<HttpClient> http, QString origin, Options options) {
    if (!isRestrictedKey(key)) {
        return std::unexpected(StripeSandboxError::invalidKey);
    }
    return StripeSandboxClient(std::move(key), std::move(http), std::move(origin), options);
}

StripeSandboxClient::Result<HttpRequest> StripeSandboxClient::readRequest(
    QByteArrayView encodedUrl, QStringView key, const QString& origin,
    std::chrono::milliseconds timeout) {
    if (!isStripeOrigin(origin)) {
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
    // Compared on the text as written, since QUrl would lower-case scheme and host. What follows
    // the origin must start the path, the query or the fragment, so another host, an explicit
    // port or user info never passes.
    const QByteArray prefix = origin.toLatin1();
    if (!encodedUrl.startsWith(prefix)) {
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
    if (encodedUrl.size() > prefix.size()) {
        const char next = encodedUrl[prefix.size()];
        if (next != '/' && next != '?' && next != '#') {
            return std::unexpected(StripeSandboxError::invalidResponse);
        }
    }
    const QUrl url = QUrl::fromEncoded(encodedUrl.toByteArray(), QUrl::StrictMode);
    if (!url.isValid()) {
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
    if (!isRestrictedKey(key)) {
        return std::unexpected(StripeSandboxError::invalidKey);
    }

    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = timeout;
    // Basic authentication with the key as user name and an empty password.
    request.headers.emplace_back("Authorization", "Basic " + (key.toUtf8() + ':').toBase64());
    // Stripe answers in JSON whatever this says; the API is sent this value on purpose.
    request.headers.emplace_back("Accept", "application/x-www-form-urlencoded");
    request.headers.emplace_back("Stripe-Version",
                                 QByteArray(stripeVersion.data(), stripeVersion.size()));
    return request;
}

QCoro::Task<StripeSandboxClient::Result<StripeAccountProfile>>
StripeSandboxClient::fetchAccountProfile() const {
    return StripeSandboxClientOps::fetchAccountProfile(*this);
}

QCoro::Task<StripeSandboxClient::Result<StripeBalanceResponse>> StripeSandboxClient::fetchBalance()
    const {
    return StripeSandboxClientOps::fetchBalance(*this);
}

QCoro::Task<StripeSandboxClient::Result<StripeList<StripeBalanceTransaction>>>
StripeSandboxClient::fetchTransactions(std::optional<QString> after, int limit) const {
    // Recent activity only: no expansion, so sources arrive as bare identifiers.
    return StripeSandboxClientOps::fetchPage<StripeBalanceTransaction>(
        *this, "v1/balance_transactions", std::move(after), limit);
}

QCoro::Task<StripeSandboxClient::Result<StripeList<StripePaymentIntent>>>
StripeSandboxClient::fetchPaymentIntents(std::optional<QString> after, int limit) const {
    return StripeSandboxClientOps::fetchPage<StripePaymentIntent>(*this, "v1/payment_intents",
                                                                  std::move(after), limit);
}

QCoro::Task<StripeSandboxClient::Result<std::vector<StripeSubscription>>>
StripeSandboxClient::fetchSubscriptions() const {
    QueryItems items{{"limit", decimal(pageLimit)}, {"status", "all"}};
    return StripeSandboxClientOps::listAll<StripeSubscription>(*this, "v1/subscriptions",
                                                               std::move(items), {});
}

QCoro::Task<StripeSandboxClient::Result<std::vector<StripeCustomer>>>
StripeSandboxClient::fetchCustomers(StripeReportingPeriod period, QDateTime now,
                                    QTimeZone zone) const {
    // No upper bound: the period ends now by Stripe's clock, whatever this computer's says.
    const auto start = wholeSeconds(startDate(period, now, zone));
    if (!start) {
        return failed<std::vector<StripeCustomer>>(StripeSandboxError::invalidResponse);
    }
    QueryItems items{{"limit", decimal(pageLimit)}, {"created[gte]", decimal(*start)}};
    return StripeSandboxClientOps::listAll<StripeCustomer>(*this, "v1/customers", std::move(items),
                                                           {});
}

QCoro::Task<StripeSandboxClient::Result<std::vector<StripePaidInvoice>>>
StripeSandboxClient::fetchPaidInvoices(QSet<QString> customerIDs, StripeReportingPeriod period,
                                       QDateTime now, QTimeZone zone) const {
    if (customerIDs.isEmpty()) {
        return succeeded(std::vector<StripePaidInvoice>{});
    }
    // Created since the period began, with no upper bound.
    const auto start = wholeSeconds(startDate(period, now, zone));
    if (!start) {
        return failed<std::vector<StripePaidInvoice>>(StripeSandboxError::invalidResponse);
    }
    QueryItems items{
        {"limit", decimal(pageLimit)}, {"status", "paid"}, {"created[gte]", decimal(*start)}};
    StripeSandboxClientOps::Keep<StripePaidInvoice> keep =
        [ids = std::move(customerIDs)](const StripePaidInvoice& invoice) {
            return invoice.status && *invoice.status == u"paid" && invoice.customer &&
                   ids.contains(*invoice.customer);
        };
    return StripeSandboxClientOps::listAll<StripePaidInvoice>(*this, "v1/invoices",
                                                              std::move(items), std::move(keep));
}

QCoro::Task<StripeSandboxClient::Result<std::vector<StripeInvoicePayment>>>
StripeSandboxClient::fetchInvoicePayments(std::int64_t from, std::int64_t to) const {
    if (to < from) {
        return failed<std::vector<StripeInvoicePayment>>(StripeSandboxError::invalidResponse);
    }
    // Every status: an invoice payment is created open when its invoice is finalised and is paid
    // later, perhaps only by a retry after the listing that saw it created. Which subscription a
    // payment belongs to is known from the start.
    QueryItems items{{"limit", decimal(pageLimit)},
                     {"created[gte]", decimal(from)},
                     {"created[lte]", decimal(to)},
                     {"expand[]", "data.invoice"}};
    return StripeSandboxClientOps::listAll<StripeInvoicePayment>(*this, "v1/invoice_payments",
                                                                 std::move(items), {});
}

QCoro::Task<StripeSandboxClient::Result<std::vector<StripeBalanceTransaction>>>
StripeSandboxClient::fetchSalesTransactions(StripeReportingPeriod period, QDateTime now,
                                            QTimeZone zone) const {
    // No upper bound: the period ends now by Stripe's clock. A computer whose clock is behind
    // would otherwise cut off the newest sales.
    const auto start = wholeSeconds(startDate(period, now, zone));
    if (!start) {
        return failed<std::vector<StripeBalanceTransaction>>(StripeSandboxError::invalidResponse);
    }
    return StripeSandboxClientOps::listTransactions(*this, *start, std::nullopt);
}

QCoro::Task<StripeSandboxClient::Result<std::vector<StripeBalanceTransaction>>>
StripeSandboxClient::fetchTransactions(QDateTime from, QDateTime until) const {
    const auto first = wholeSeconds(from);
    const auto last = wholeSeconds(until);
    // The window is the whole seconds from `from` up to but excluding `until`; it must hold one.
    if (!first || !last || until <= from || *last - 1 < *first) {
        return failed<std::vector<StripeBalanceTransaction>>(StripeSandboxError::invalidResponse);
    }
    return StripeSandboxClientOps::listTransactions(*this, *first, *last - 1);
}

}  // namespace vk
