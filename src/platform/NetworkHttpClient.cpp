#include "platform/NetworkHttpClient.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace vk {

namespace {

// Provider answers must not leave state behind that a later request would carry back, so cookies
// are dropped on arrival and none are ever offered.
class NeverStoringCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
    bool updateCookie(const QNetworkCookie&) override { return false; }
};

// RFC 9110 token characters, for methods and header names.
bool isToken(const QByteArray& text) {
    if (text.isEmpty()) {
        return false;
    }
    return std::ranges::all_of(text, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) {
            return false;
        }
        return QByteArrayView("\"(),/:;<=>?@[\\]{}").indexOf(c) < 0;
    });
}

// A line break in a value would let the caller's text start a header of its own (a pasted key
// with a trailing newline is the usual way this happens).
bool isHeaderValue(const QByteArray& value) {
    return std::ranges::none_of(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool isValid(const HttpRequest& request) {
    const QUrl& url = request.url;
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return false;
    }
    if (!isToken(request.method)) {
        return false;
    }
    return std::ranges::all_of(request.headers, [](const auto& header) {
        return isToken(header.first) && isHeaderValue(header.second);
    });
}

// The errors Qt reports for a complete answer carrying an HTTP error status: such an answer is a
// response. Any other error (a reset or a protocol failure after the status line, say) means the
// answer is incomplete.
bool isStatusError(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ProtocolInvalidOperationError:
        case QNetworkReply::AuthenticationRequiredError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
        case QNetworkReply::ContentAccessDenied:
        case QNetworkReply::ContentNotFoundError:
        case QNetworkReply::ContentOperationNotPermittedError:
        case QNetworkReply::ContentConflictError:
        case QNetworkReply::ContentGoneError:
        case QNetworkReply::UnknownContentError:
        case QNetworkReply::InternalServerError:
        case QNetworkReply::OperationNotImplementedError:
        case QNetworkReply::ServiceUnavailableError:
        case QNetworkReply::UnknownServerError:
            return true;
        default:
            return false;
    }
}

bool isRedirect(int status) {
    return status >= 300 && status <= 399;
}

// What the reply's signals learn while the answer arrives. Shared with the signal handlers so it
// outlives whichever of them runs last.
struct Exchange {
    qint64 maxBodyBytes = 0;
    QByteArray body;
    bool timedOut = false;
    bool tooLarge = false;
    int redirectStatus = 0;

    // Moves what has arrived into the body, aborting as soon as the cap would be passed so an
    // oversized answer is never held in full.
    void drain(QNetworkReply& reply) {
        if (tooLarge || !reply.isOpen()) {  // an aborted reply is closed
            return;
        }
        const qint64 available = reply.bytesAvailable();
        if (available > maxBodyBytes - body.size()) {
            tooLarge = true;
            reply.abort();
            return;
        }
        body += reply.readAll();
    }

    void inspectMetaData(QNetworkReply& reply) {
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (isRedirect(status)) {
            redirectStatus = status;
            reply.abort();
            return;
        }
        const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBodyBytes) {
            tooLarge = true;
            reply.abort();
        }
    }
};

QNetworkReply* start(QNetworkAccessManager& manager, const QNetworkRequest& request,
                     const QByteArray& method, const QByteArray& body) {
    if (method == "GET" && body.isEmpty()) {
        return manager.get(request);
    }
    if (method == "HEAD" && body.isEmpty()) {
        return manager.head(request);
    }
    if (method == "POST") {
        return manager.post(request, body);
    }
    if (method == "PUT") {
        return manager.put(request, body);
    }
    if (method == "DELETE" && body.isEmpty()) {
        return manager.deleteResource(request);
    }
    return manager.sendCustomRequest(request, method, body);
}

HttpResult outcome(QNetworkReply& reply, Exchange& exchange) {
    if (exchange.timedOut) {
        return std::unexpected(HttpError{HttpErrorKind::timeout});
    }
    if (exchange.redirectStatus != 0) {
        return std::unexpected(HttpError{HttpErrorKind::redirectRefused, exchange.redirectStatus});
    }
    if (exchange.tooLarge) {
        return std::unexpected(HttpError{HttpErrorKind::bodyTooLarge});
    }
    const QNetworkReply::NetworkError error = reply.error();
    const QVariant statusAttribute = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const bool answered =
        status > 0 && (error == QNetworkReply::NoError || (status >= 400 && isStatusError(error)));
    if (answered) {
        if (isRedirect(status)) {
            return std::unexpected(HttpError{HttpErrorKind::redirectRefused, status});
        }
        return HttpResponse{status, reply.rawHeaderPairs(), std::move(exchange.body)};
    }
    switch (error) {
        case QNetworkReply::TimeoutError:
            return std::unexpected(HttpError{HttpErrorKind::timeout});
        case QNetworkReply::OperationCanceledError:
            return std::unexpected(HttpError{HttpErrorKind::cancelled});
        default:
            return std::unexpected(HttpError{HttpErrorKind::transport});
    }
}

}  // namespace

NetworkHttpClient::NetworkHttpClient()
    // deleteLater: the last exchange lets go of the manager from inside a signal of one of its
    // replies, where deleting it at once would pull the reply out from under Qt.
    : manager_(new QNetworkAccessManager, [](QNetworkAccessManager* m) { m->deleteLater(); }) {
    manager_->setCookieJar(new NeverStoringCookieJar);  // the manager takes ownership
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager_->setStrictTransportSecurityEnabled(false);
    // Requests are sent and answered on the application's thread. A client first built elsewhere
    // (a shared client reached first from a worker) would otherwise tie its manager to a thread
    // that runs no event loop, and every later request would hang until its time-out.
    if (const QCoreApplication* app = QCoreApplication::instance();
        app != nullptr && manager_->thread() != app->thread()) {
        manager_->moveToThread(app->thread());
    }
}

NetworkHttpClient::~NetworkHttpClient() = default;

QCoro::Task<HttpResult> NetworkHttpClient::send(HttpRequest request) {
    if (!isValid(request)) {
        co_return std::unexpected(HttpError{HttpErrorKind::invalidRequest});
    }
    // Only this local is used past the first co_await: the client itself may be gone by then.
    const std::shared_ptr<QNetworkAccessManager> manager = manager_;

    QNetworkRequest netRequest(request.url);
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::ManualRedirectPolicy);
    netRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                            QNetworkRequest::AlwaysNetwork);
    netRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    netRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    netRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    netRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    netRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : request.headers) {
        netRequest.setRawHeader(name, value);
    }

    QNetworkReply* reply = start(*manager, netRequest, request.method, request.body);
    auto exchange = std::make_shared<Exchange>();
    exchange->maxBodyBytes = std::max<qint64>(request.maxBodyBytes, 0);

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [reply, exchange] { exchange->inspectMetaData(*reply); });
    QObject::connect(reply, &QIODevice::readyRead, reply,
                     [reply, exchange] { exchange->drain(*reply); });
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, exchange] {
        if (!reply->isFinished()) {
            exchange->timedOut = true;
            reply->abort();
        }
    });
    timer->start(static_cast<int>(std::clamp<qint64>(request.timeout.count(), 0, INT_MAX)));

    // Awaited on the reply's own signal: nothing else of the coroutine library's network part is
    // needed, and the process then never loads it.
    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }

    timer->stop();
    exchange->drain(*reply);
    HttpResult result = outcome(*reply, *exchange);
    QObject::disconnect(reply, nullptr, reply, nullptr);  // the handlers above
    reply->deleteLater();
    co_return result;
}

}  // namespace vk
