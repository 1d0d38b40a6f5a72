#include "common/LoopbackServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vk::test {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// httplib files the peer's addresses among the request headers; they were never sent.
bool isSyntheticHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// A P-256 key and a one-hour self-signed certificate for 127.0.0.1, made fresh for each server.
std::unique_ptr<httplib::Server> makeUntrustedTlsServer(std::string& certificatePem) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) {
        throw std::runtime_error("LoopbackServer: cannot make a key and a certificate");
    }
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        throw std::runtime_error("LoopbackServer: cannot sign the certificate");
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
    if (!pem || PEM_write_bio_X509(pem.get(), cert.get()) != 1) {
        throw std::runtime_error("LoopbackServer: cannot write the certificate");
    }
    char* text = nullptr;
    const long length = BIO_get_mem_data(pem.get(), &text);
    certificatePem.assign(text, static_cast<std::size_t>(length));
    // The server's TLS context takes its own references to both.
    return std::make_unique<httplib::SSLServer>(cert.get(), key.get());
}

}  // namespace

std::optional<std::string> LoopbackRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

LoopbackReply LoopbackReply::redirect(std::string location, int status) {
    LoopbackReply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

LoopbackServer::LoopbackServer(LoopbackTransport transport, LoopbackConnections connections)
    : transport_(transport) {
    server_ = transport == LoopbackTransport::untrustedTls ? makeUntrustedTlsServer(certificatePem_)
                                                           : std::make_unique<httplib::Server>();
    if (!server_->is_valid()) {
        throw std::runtime_error("LoopbackServer: the server could not be set up");
    }
    if (connections == LoopbackConnections::keptAlive) {
        server_->set_keep_alive_max_count(1000);
        // An idle connection is let go after a second, so stopping waits no longer than that.
        server_->set_keep_alive_timeout(1);
        server_->set_tcp_nodelay(true);
    } else {
        server_->set_keep_alive_max_count(1);
    }

    const httplib::Server::Handler route = [this](const httplib::Request& in,
                                                  httplib::Response& out) { serve(in, out); };
    const std::string anyPath = R"([\s\S]*)";
    server_->Get(anyPath, route);  // GET and HEAD
    server_->Post(anyPath, route);
    server_->Put(anyPath, route);
    server_->Patch(anyPath, route);
    server_->Delete(anyPath, route);
    server_->Options(anyPath, route);

    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs, so wait for it before handing out the
    // server.
    for (int attempt = 0; attempt < 5000 && !server_->is_running(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server_->is_running()) {
        server_->stop();
        thread_.join();
        throw std::runtime_error("LoopbackServer: the server did not start");
    }
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    server_->stop();
    thread_.join();
}

void LoopbackServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

LoopbackServer::Handler LoopbackServer::slow(std::chrono::milliseconds delay, Reply reply) {
    return [this, delay, reply = std::move(reply)](const Request&) {
        std::unique_lock lock(mutex_);
        stopped_.wait_for(lock, delay, [this] { return stopping_; });
        return reply;
    };
}

QByteArray LoopbackServer::baseUrl() const {
    const QByteArray scheme = transport_ == LoopbackTransport::untrustedTls ? "https" : "http";
    return scheme + "://127.0.0.1:" + QByteArray::number(port_);
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t LoopbackServer::requestCount(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(requests_, [path](const Request& r) { return r.path == path; }));
}

void LoopbackServer::serve(const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    // httplib decodes `path` and splits the query into parameters; the raw target is what the
    // client actually wrote.
    request.target = in.target;
    const auto mark = in.target.find('?');
    request.path = in.target.substr(0, mark);
    request.query = mark == std::string::npos ? std::string() : in.target.substr(mark + 1);
    for (const auto& [name, value] : in.headers) {
        if (!isSyntheticHeader(name)) {
            request.headers.emplace_back(name, value);
        }
    }
    request.body = in.body;
    // httplib compresses an answer whenever the client accepts it, and Qt always offers brotli,
    // which httplib runs at its slowest level: the benchmarks would time the server rather than
    // the client. Every answer goes out as written; the request's record above keeps the header.
    // The request is the server's own non-const object, handed to handlers as const.
    const_cast<httplib::Request&>(in).headers.erase("Accept-Encoding");

    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // HEAD is answered by the GET route, as a server would.
        const std::string method = request.method == "HEAD" ? "GET" : request.method;
        if (const auto found = handlers_.find({method, request.path}); found != handlers_.end()) {
            handler = found->second;
        }
    }
    const Reply reply = handler ? handler(request)
                                : Reply{404, R"({"error":"no handler"})", {}, "application/json"};

    out.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        out.set_header(name, value);
    }
    if (reply.chunked) {
        out.set_chunked_content_provider(
            reply.contentType, [body = reply.body](size_t offset, httplib::DataSink& sink) {
                constexpr size_t chunk = 16 * 1024;
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body.data() + offset, std::min(chunk, body.size() - offset));
            });
    } else {
        out.set_content(reply.body, reply.contentType);
    }
}

}  // namespace vk::test
