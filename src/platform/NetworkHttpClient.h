#pragma once

#include "platform/HttpClient.h"

#include <memory>

class QNetworkAccessManager;

namespace vk {

// HttpClient over QNetworkAccessManager: redirects refused, TLS errors never ignored, no disk
// cache, a cookie jar that never stores, a time-out and a body cap on each request. Requests are
// sent from the application's thread, whichever thread built the client.
//
// Every exchange holds a share of the manager, so destroying the client while a request is in
// flight is safe: that request still completes (or times out) and the manager goes away after the
// last one.
class NetworkHttpClient final : public HttpClient {
public:
    NetworkHttpClient();
    ~NetworkHttpClient() override;
    NetworkHttpClient(const NetworkHttpClient&) = delete;
    NetworkHttpClient& operator=(const NetworkHttpClient&) = delete;

    QCoro::Task<HttpResult> send(HttpRequest request) override;

private:
    std::shared_ptr<QNetworkAccessManager> manager_;
};

}  // namespace vk
