#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <optional>

namespace vk {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    // Built with QUrl::fromEncoded from text the caller has percent-encoded itself, so that what
    // goes on the wire is exactly what the caller wrote.
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    qint64 maxBodyBytes = 16 * 1024 * 1024;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // First header with this name, compared case-insensitively.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // When the server answered, by its own clock (ms since 1970, whole seconds): its Date header
    // read as an HTTP date; nothing without one that reads.
    std::optional<qint64> date() const;
};

// An HTTP date in any of the three forms a recipient must accept ("Sun, 06 Nov 1994 08:49:37
// GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"), as ms since 1970.
std::optional<qint64> parseHttpDate(QByteArrayView text);

enum class HttpErrorKind {
    transport,        // connection refused, DNS, reset, TLS failure
    timeout,          // no complete answer within the request's time-out
    redirectRefused,  // a 3xx answer; redirects are never followed
    bodyTooLarge,     // the answer exceeded the request's body cap
    invalidRequest,   // not an http(s) URL with a host
    cancelled,
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::transport;
    int status = 0;  // the 3xx status for redirectRefused, otherwise 0
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Any HTTP status, 4xx and 5xx included, is a response; only the failures above are errors.
    virtual QCoro::Task<HttpResult> send(HttpRequest request) = 0;
};

}  // namespace vk
