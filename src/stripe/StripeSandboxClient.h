#pragma once

#include "platform/HttpClient.h"
#include "platform/SystemLog.h"
#include "stripe/StripeAccountProfile.h"
#include "stripe/StripeBalanceResponse.h"
#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeCustomer.h"
#include "stripe/StripeInvoicePayment.h"
#include "stripe/StripeList.h"
#include "stripe/StripePaidInvoice.h"
#include "stripe/StripePaymentIntent.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSandboxError.h"
#include "stripe/StripeSubscription.h"

#include <QByteArray>
#include <QDateTime>
#include <QLatin1StringView>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace vk {

struct StripeSandboxClientOps;

struct StripeSandboxClientOptions {
    // Every request gives up after this long and fails with `network`.
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    // Where the client's few log lines go; the system log when empty.
    SystemLog::Sink logSink{};
};

// Read-only client of the Stripe REST API for one restricted key.
//
// A plain value: the key, the HTTP client that carries its requests, the API origin and the
// request time-out. Nothing is cached between calls, so copies may be used from any task. Every
// operation is a coroutine that resolves to the record or to one StripeSandboxError; the key never
// appears in an error, a log line or anything else the client hands out.
//
// Redirects are refused by the HttpClient itself (it never follows a 3xx and reports it as
// HttpErrorKind::redirectRefused); the client reports such an answer as `rejected`. That refusal is
// the whole of what a separate redirect blocker would do, so there is no such type here.
//
// A 429 is `rateLimited` and every 5xx `unavailable`, not `rejected`: Stripe asks for a retry
// after a while in both (the 5xx may come from the TLS front while Stripe itself is away), and
// telling the user that the key was refused would have them replace a key that works.
class StripeSandboxClient {
public:
    using Error = StripeSandboxError;
    template <typename T>
    using Result = std::expected<T, StripeSandboxError>;

    using Options = StripeSandboxClientOptions;

    // Restricted keys of live and test mode; a key is a live key exactly when it starts with the
    // live prefix.
    static constexpr QLatin1StringView livePrefix{"rk_live_"};
    static constexpr QLatin1StringView testPrefix{"rk_test_"};
    static constexpr QLatin1StringView stripeVersion{"2026-02-25.clover"};
    // The origin the application talks to. Tests pass a loopback origin instead; nothing else
    // (no environment variable, no setting) moves it.
    static constexpr QLatin1StringView apiOrigin{"https://api.stripe.com"};

    // A restricted key: one of the two prefixes (case-sensitive), at least one user-perceived
    // character after it, and no white space anywhere.
    static bool isRestrictedKey(QStringView key);

    // Whether an object of the given live flag may be shown for this key. An absent flag passes;
    // a key that is not a restricted key never matches.
    static bool responseModeMatches(QStringView key, std::optional<bool> livemode);

    // Fails with `invalidKey` when `key` is not a restricted key. The key is kept exactly as given.
    // `origin` is `apiOrigin` exactly, or "http(s)://127.0.0.1[:port]" for the tests' loopback
    // servers; the key is sent nowhere else. Any other origin makes every request fail with
    // `invalidResponse` before anything is sent.
    static Result<StripeSandboxClient> create(QString key, std::shared_ptr<HttpClient> http,
                                              QString origin = QString(apiOrigin),
                                              Options options = {});

    // The GET request for a URL under `origin`, given as percent-encoded text. The URL must start
    // with exactly the origin's scheme and authority (so no other host, no explicit port where the
    // origin has none, no user info); otherwise `invalidResponse`. Then the key must be a
    // restricted key; otherwise `invalidKey`.
    static Result<HttpRequest> readRequest(
        QByteArrayView encodedUrl, QStringView key, const QString& origin = QString(apiOrigin),
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

    const QString& origin() const { return origin_; }
    std::chrono::milliseconds timeout() const { return options_.timeout; }

    // One object each.
    QCoro::Task<Result<StripeAccountProfile>> fetchAccountProfile() const;
    QCoro::Task<Result<StripeBalanceResponse>> fetchBalance() const;

    // One page each; `limit` is clamped to 1...100 and `after` (even an empty text) is sent as
    // "starting_after".
    QCoro::Task<Result<StripeList<StripeBalanceTransaction>>> fetchTransactions(
        std::optional<QString> after, int limit) const;
    QCoro::Task<Result<StripeList<StripePaymentIntent>>> fetchPaymentIntents(
        std::optional<QString> after, int limit) const;

    // Every page (at most 100 of 100 objects; more fails with `tooManyTransactions`). A page
    // that would lead back to a page already read fails with `invalidResponse` (see PageTrail).
    // Period-bound listings start at `startDate(period, now, zone)`, sent in whole seconds, the
    // fraction dropped, and have no upper bound: the period ends now by Stripe's clock, so a
    // computer whose clock is behind cuts off none of its newest records. `now` only says which
    // period it is; `zone` is the user's time zone.
    QCoro::Task<Result<std::vector<StripeSubscription>>> fetchSubscriptions() const;
    QCoro::Task<Result<std::vector<StripeCustomer>>> fetchCustomers(StripeReportingPeriod period,
                                                                    QDateTime now,
                                                                    QTimeZone zone) const;
    // Only invoices whose status is "paid" and whose customer is one of `customerIDs`, created
    // since the period's start; an empty set answers an empty list without a request.
    QCoro::Task<Result<std::vector<StripePaidInvoice>>> fetchPaidInvoices(
        QSet<QString> customerIDs, StripeReportingPeriod period, QDateTime now,
        QTimeZone zone) const;
    // The invoice payments created in the whole seconds `from` to `to` (both included), of every
    // status, each with its invoice expanded.
    QCoro::Task<Result<std::vector<StripeInvoicePayment>>> fetchInvoicePayments(
        std::int64_t from, std::int64_t to) const;
    // Charges, refunds and the rest of the period, with sources expanded for classification.
    QCoro::Task<Result<std::vector<StripeBalanceTransaction>>> fetchSalesTransactions(
        StripeReportingPeriod period, QDateTime now, QTimeZone zone) const;
    // The transactions of the whole seconds from `from` up to but excluding `until`.
    QCoro::Task<Result<std::vector<StripeBalanceTransaction>>> fetchTransactions(
        QDateTime from, QDateTime until) const;

private:
    friend struct StripeSandboxClientOps;

    StripeSandboxClient(QString key, std::shared_ptr<HttpClient> http, QString origin,
                        Options options);

    QString key_;
    std::shared_ptr<HttpClient> http_;
    QString origin_;
    Options options_;
};

}  // namespace vk
