#pragma once

// A small HTTP server on 127.0.0.1 for tests of code that talks to web services. It listens on a
// free port in its own thread, answers through handlers registered per method and path, records
// every request exactly as it arrived, and stops when destroyed. Answers go out exactly as the
// handlers wrote them, never compressed, whatever encodings the client offers.
//
//     LoopbackServer server;
//     server.on("GET", "/v1/balance", [](const LoopbackRequest&) {
//         return LoopbackReply{200, R"({"object":"balance"})"};
//     });
//     request.url = QUrl::fromEncoded(server.baseUrl() + "/v1/balance");

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vk::test {

using LoopbackHeaders = std::vector<std::pair<std::string, std::string>>;

struct LoopbackRequest {
    std::string method;
    std::string target;  // the request target as sent: path, then "?" and the query if any
    std::string path;    // the path part of the target, still percent-encoded
    std::string query;   // the query part of the target without "?", still percent-encoded
    LoopbackHeaders headers;
    std::string body;

    // First header with this name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
};

struct LoopbackReply {
    LoopbackReply(int statusCode = 200, std::string content = {}, LoopbackHeaders extraHeaders = {},
                  std::string mediaType = "application/json")
        : status(statusCode),
          body(std::move(content)),
          headers(std::move(extraHeaders)),
          contentType(std::move(mediaType)) {}

    int status = 200;
    std::string body;
    LoopbackHeaders headers;
    std::string contentType = "application/json";
    // Sends the body in chunks without a Content-Length, so that its size is only learnt while
    // reading it.
    bool chunked = false;

    // A redirect to `location` with the given 3xx status.
    static LoopbackReply redirect(std::string location, int status = 302);
};

using LoopbackHandler = std::function<LoopbackReply(const LoopbackRequest&)>;

enum class LoopbackTransport {
    plain,
    // HTTPS with a freshly made self-signed certificate that no client trusts unless it adds the
    // server's `certificatePem()` to the certificates it trusts.
    untrustedTls,
};

enum class LoopbackConnections {
    // Each connection carries one request: nothing lingers when the server stops, and each
    // request the client makes is visibly a request of its own. What tests want.
    onePerRequest,
    // Connections stay open for further requests, as the providers' servers keep them, and
    // answers leave without waiting for the client's acknowledgement (no Nagle delay on a
    // kept-alive connection). What benchmarks want: otherwise they time connection set-up that
    // the real peers never make the client pay per request.
    keptAlive,
};

class LoopbackServer {
public:
    using Request = LoopbackRequest;
    using Reply = LoopbackReply;
    using Handler = LoopbackHandler;

    explicit LoopbackServer(LoopbackTransport transport = LoopbackTransport::plain,
                            LoopbackConnections connections = LoopbackConnections::onePerRequest);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Answers `method` on exactly `path` (matched against the still-encoded path). Later
    // registrations replace earlier ones. Unregistered routes answer 404.
    void on(std::string method, std::string path, Handler handler);

    // A handler that holds the answer back for `delay` (cut short when the server stops), for
    // time-out tests.
    Handler slow(std::chrono::milliseconds delay, Reply reply);

    // "http://127.0.0.1:<port>" (or https), without a trailing slash.
    QByteArray baseUrl() const;
    int port() const { return port_; }
    // The TLS server's certificate in PEM; empty for a plain server.
    const std::string& certificatePem() const { return certificatePem_; }

    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    // Requests whose path (still encoded) is `path`, any method.
    std::size_t requestCount(std::string_view path) const;

private:
    void serve(const httplib::Request& in, httplib::Response& out);

    std::unique_ptr<httplib::Server> server_;
    LoopbackTransport transport_;
    std::string certificatePem_;
    int port_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::vector<Request> requests_;
};

}  // namespace vk::test
