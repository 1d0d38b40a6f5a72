#pragma once

// A loopback Stripe for the model's tests and benchmark: several accounts on one server, each
// found by the restricted key in the request's basic authorisation. Every answer may be held back
// by a fixed latency, and one account can be made to refuse everything or to page forever. Like
// Stripe, it answers 400 to a request that asks to expand a property its objects do not have. It
// notes when each request arrived and was answered, for the benchmark's floor.

#include "common/LoopbackServer.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vk::test {

struct FakeStripeAccount {
    std::string name = "Acme";
    bool livemode = false;
    std::string currency = "usd";
    // Amount of each of the account's sales (one charge per listing request).
    std::int64_t saleAmount = 1000;
    std::string tag = "a";      // prefix of every object id, to tell the accounts' data apart
    int forcedStatus = 0;       // non-zero: every request answers this status
    bool endlessSales = false;  // the period listing always claims another page
    bool subscriptionsFail = false;
    std::string refusedPath = {};  // non-empty: this path alone answers 403
    // Present: the objects of every period listing, in place of the one made-up charge; a
    // listing gets those created within its bounds.
    std::optional<nlohmann::json> periodSales = std::nullopt;
    // Present: the account's subscriptions, in place of the one made-up subscription.
    std::optional<nlohmann::json> subscriptions = std::nullopt;
    // The account's invoice payments, each with its invoice expanded; a listing returns those
    // whose "created" lies in its bounds.
    nlohmann::json invoicePayments = nlohmann::json::array();
};

class FakeStripe {
public:
    using json = nlohmann::json;

    explicit FakeStripe(LoopbackConnections connections = LoopbackConnections::onePerRequest)
        : server(LoopbackTransport::plain, connections) {
        for (const char* path :
             {"/v1/account", "/v1/balance", "/v1/balance_transactions", "/v1/payment_intents",
              "/v1/subscriptions", "/v1/customers", "/v1/invoices", "/v1/invoice_payments"}) {
            const std::string route = path;
            server.on("GET", route, [this, route](const LoopbackRequest& request) {
                return answer(route, request);
            });
        }
    }

    void add(const std::string& key, FakeStripeAccount account) {
        std::lock_guard lock(mutex_);
        accounts_[key] = std::move(account);
    }
    void setLatency(std::chrono::milliseconds latency) { latencyMs_ = latency.count(); }

    QString origin() const { return QString::fromLatin1(server.baseUrl()); }

    // "<path>?<query>" of every request, in arrival order.
    std::vector<std::string> targets() const {
        std::vector<std::string> list;
        for (const LoopbackRequest& request : server.requests()) {
            list.push_back(request.target);
        }
        return list;
    }

    // The answer the fake gives on `path`, for a test's own handler that wraps it.
    LoopbackReply answerOn(const std::string& path, const LoopbackRequest& request) {
        return answer(path, request);
    }

    // What the fake answered since the last clearTimeline(): the most requests it held at once,
    // and the longest chain of requests each of which arrived only once the one before had been
    // answered. Each request of such a chain waited the full latency after the one before, so
    // chain x latency is a floor of the time they took, however much else went on beside them.
    std::size_t mostInFlight() const {
        std::lock_guard lock(mutex_);
        return mostInFlight_;
    }
    std::size_t longestChain() const {
        std::vector<Answered> answered;
        {
            std::lock_guard lock(mutex_);
            answered = timeline_;
        }
        std::sort(answered.begin(), answered.end(),
                  [](const Answered& a, const Answered& b) { return a.arrived < b.arrived; });
        std::vector<std::size_t> depth(answered.size(), 1);
        std::size_t longest = 0;
        for (std::size_t i = 0; i < answered.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (answered[j].answered <= answered[i].arrived) {
                    depth[i] = std::max(depth[i], depth[j] + 1);
                }
            }
            longest = std::max(longest, depth[i]);
        }
        return longest;
    }
    void clearTimeline() {
        std::lock_guard lock(mutex_);
        timeline_.clear();
        mostInFlight_ = inFlight_;
    }

private:
    using Instant = std::chrono::steady_clock::time_point;
    struct Answered {
        Instant arrived;
        Instant answered;
    };
    static std::string keyOf(const LoopbackRequest& request) {
        const auto header = request.header("Authorization");
        if (!header || header->rfind("Basic ", 0) != 0) {
            return {};
        }
        const QByteArray decoded =
            QByteArray::fromBase64(QByteArray::fromStdString(header->substr(6)));
        return decoded.left(decoded.indexOf(':')).toStdString();
    }

    static LoopbackReply list(json objects, bool hasMore = false) {
        return LoopbackReply{200, json{{"object", "list"},
                                       {"data", std::move(objects)},
                                       {"has_more", hasMore},
                                       {"url", "/v1"}}
                                      .dump()};
    }

    LoopbackReply answer(const std::string& path, const LoopbackRequest& request) {
        const Instant arrived = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex_);
            mostInFlight_ = std::max(mostInFlight_, ++inFlight_);
        }
        if (const long long latency = latencyMs_.load(); latency > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(latency));
        }
        LoopbackReply reply = replyTo(path, request);
        std::lock_guard lock(mutex_);
        --inFlight_;
        timeline_.push_back({arrived, std::chrono::steady_clock::now()});
        return reply;
    }

    LoopbackReply replyTo(const std::string& path, const LoopbackRequest& request) {
        FakeStripeAccount a;
        {
            std::lock_guard lock(mutex_);
            const auto found = accounts_.find(keyOf(request));
            if (found == accounts_.end()) {
                return LoopbackReply{401, R"({"error":{"type":"invalid_request_error"}})"};
            }
            a = found->second;
        }
        if (a.forcedStatus != 0) {
            return LoopbackReply{a.forcedStatus, R"({"error":{"type":"permission_error"}})"};
        }
        if (!a.refusedPath.empty() && path == a.refusedPath) {
            return LoopbackReply{403, R"({"error":{"type":"permission_error"}})"};
        }
        if (const std::string refused = unknownExpansion(path, request); !refused.empty()) {
            return LoopbackReply{
                400, json{{"error",
                           {{"type", "invalid_request_error"},
                            {"message", "This property cannot be expanded (" + refused + ")."}}}}
                         .dump()};
        }
        const std::string& t = a.tag;
        if (path == "/v1/account") {
            return LoopbackReply{200, json{{"id", "acct_" + t},
                                           {"object", "account"},
                                           {"business_profile", {{"name", a.name}}}}
                                          .dump()};
        }
        if (path == "/v1/balance") {
            return LoopbackReply{
                200,
                json{{"object", "balance"},
                     {"livemode", a.livemode},
                     {"available", json::array({{{"amount", 5000}, {"currency", a.currency}}})},
                     {"pending", json::array()}}
                    .dump()};
        }
        if (path == "/v1/invoice_payments") {
            const long long from = bound(request, "created%5Bgte%5D=", 0);
            const long long to = bound(request, "created%5Blte%5D=", 1LL << 62);
            const std::string status = parameter(request, "status=");
            json listed = json::array();
            for (const json& payment : a.invoicePayments) {
                const long long created = payment.at("created").get<long long>();
                if (created >= from && created <= to &&
                    (status.empty() || payment.value("status", "") == status)) {
                    listed.push_back(payment);
                }
            }
            return list(std::move(listed));
        }
        if (path == "/v1/balance_transactions") {
            const bool period = request.query.find("created%5Bgte%5D") != std::string::npos;
            if (period && a.periodSales) {
                // As Stripe does: only what was created within the bounds the listing sends.
                const long long from = bound(request, "created%5Bgte%5D=", 0);
                const long long to = bound(request, "created%5Blte%5D=", 1LL << 62);
                json listed = json::array();
                for (const json& sale : *a.periodSales) {
                    const long long created = sale.at("created").get<long long>();
                    if (created >= from && created <= to) {
                        listed.push_back(sale);
                    }
                }
                return list(std::move(listed));
            }
            const std::string cursor = cursorOf(request);
            const std::string id = "txn_" + t + (period ? "_sale" : "_recent") + cursor;
            json charge = {
                {"id", id},
                {"object", "balance_transaction"},
                {"amount", a.saleAmount},
                {"net", a.saleAmount - 30},
                {"currency", a.currency},
                {"type", "charge"},
                {"reporting_category", "charge"},
                {"created", 1773000000},
                {"source", {{"id", "ch_" + t}, {"object", "charge"}, {"invoice", nullptr}}}};
            return list(json::array({charge}), period && a.endlessSales);
        }
        if (path == "/v1/payment_intents") {
            const std::string cursor = cursorOf(request);
            return list(json::array({{{"id", "pi_" + t + (cursor.empty() ? "_1" : "_2")},
                                      {"object", "payment_intent"},
                                      {"livemode", a.livemode},
                                      {"amount_received", 2500},
                                      {"currency", a.currency},
                                      {"status", "succeeded"},
                                      {"created", 1773000000}}}),
                        cursor.empty());
        }
        if (path == "/v1/subscriptions") {
            if (a.subscriptionsFail) {
                return LoopbackReply{500, "{}"};
            }
            if (a.subscriptions) {
                return list(*a.subscriptions);
            }
            return list(json::array(
                {{{"id", "sub_" + t},
                  {"object", "subscription"},
                  {"customer", "cus_" + t},
                  {"livemode", a.livemode},
                  {"status", "active"},
                  {"created", 1773000000},
                  {"items",
                   {{"object", "list"},
                    {"data", json::array({{{"id", "si_" + t},
                                           {"price",
                                            {{"currency", a.currency},
                                             {"unit_amount", 500},
                                             {"recurring",
                                              {{"interval", "month"}, {"interval_count", 1}}}}},
                                           {"quantity", 1}}})},
                    {"has_more", false}}}}}));
        }
        if (path == "/v1/customers") {
            return list(json::array(
                {{{"id", "cus_" + t}, {"object", "customer"}, {"created", 1773000000}}}));
        }
        // Paid invoices.
        return list(json::array({{{"id", "in_" + t},
                                  {"object", "invoice"},
                                  {"amount_paid", 1200},
                                  {"currency", a.currency},
                                  {"customer", "cus_" + t},
                                  {"status", "paid"}}}));
    }

    // The first expansion the objects of `path` lack, or empty. Under the API version the client
    // sends, charges and refunds name no invoice, so only the source and a refund's charge expand
    // on a balance transaction.
    static std::string unknownExpansion(const std::string& path, const LoopbackRequest& request) {
        static const std::map<std::string, std::vector<std::string>> expandable = {
            {"/v1/balance_transactions", {"data.source", "data.source.charge"}},
            {"/v1/invoice_payments", {"data.invoice"}},
        };
        const std::string mark = "expand%5B%5D=";
        for (std::size_t at = request.query.find(mark); at != std::string::npos;
             at = request.query.find(mark, at + 1)) {
            const std::size_t begin = at + mark.size();
            const std::size_t end = request.query.find('&', begin);
            const std::string wanted = request.query.substr(
                begin, end == std::string::npos ? std::string::npos : end - begin);
            const auto allowed = expandable.find(path);
            if (allowed == expandable.end() ||
                std::find(allowed->second.begin(), allowed->second.end(), wanted) ==
                    allowed->second.end()) {
                return wanted;
            }
        }
        return {};
    }

    static long long bound(const LoopbackRequest& request, const std::string& mark,
                           long long fallback) {
        const auto at = request.query.find(mark);
        return at == std::string::npos ? fallback
                                       : std::stoll(request.query.substr(at + mark.size()));
    }

    static std::string cursorOf(const LoopbackRequest& request) {
        return parameter(request, "starting_after=");
    }

    // The value after `mark` ("name="), or empty.
    static std::string parameter(const LoopbackRequest& request, const std::string& mark) {
        const auto at = request.query.find(mark);
        if (at == std::string::npos) {
            return {};
        }
        const auto end = request.query.find('&', at);
        const auto begin = at + mark.size();
        return request.query.substr(begin, end == std::string::npos ? end : end - begin);
    }

    mutable std::mutex mutex_;
    std::map<std::string, FakeStripeAccount> accounts_;
    std::size_t inFlight_ = 0;
    std::size_t mostInFlight_ = 0;
    std::vector<Answered> timeline_;
    std::atomic<long long> latencyMs_{0};

public:
    // Last, so that it stops (and no handler runs) before the accounts above go away.
    LoopbackServer server;
};

}  // namespace vk::test
