#pragma once

// A loopback RevenueCat that holds its clients to the published per-minute limits on a fake
// clock: every domain counts the requests of the last minute, answers 429 with Retry-After (and
// the body's backoff_ms) beyond the limit, and reports its count and limit on every success, as
// the published description says. One project "p1" (or several: "p1", "p2", ...) with `customers`
// customers, each with one active Stripe subscription "sub_<n>" ("sub_p2_<n>" in "p2"); its
// overview leaves all but two chart metrics to the charts. Customers' events are answered too:
// none, unless a test gives a customer of "p1" some.
//
// Like any server, it keeps time by a clock of its own, which tests may set apart from the
// computer's (the fake clock): every answer carries a Date header on it, and the events a test
// makes are timed on it (providerNowMs()).

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/LoopbackServer.h"
#include "revenuecat/RevenueCatReportingClient.h"

namespace vk::test {

class RateLimitedRevenueCat {
public:
    enum Domain { charts, customers, configuration, domainCount };
    static constexpr int limits[domainCount] = {5, 480, 60};
    static constexpr const char* domainNames[domainCount] = {
        "charts_metrics", "customer_information", "project_configuration"};
    // The metrics the overview gives; the other thirteen come from charts.
    static inline const std::vector<std::string> overviewMetricIDs{"mrr", "arr"};

    // Customers from `customerCount` to `capacity` answer too, and join the listing with
    // setCustomerCount().
    RateLimitedRevenueCat(std::function<qint64()> nowMs, int customerCount, int capacity = 0,
                          int projects = 1)
        : nowMs_(std::move(nowMs)), customerCount_(customerCount) {
        nlohmann::json listed = nlohmann::json::array();
        for (int k = 1; k <= projects; ++k) {
            listed.push_back(
                {{"object", "project"},
                 {"id", "p" + std::to_string(k)},
                 {"name", k == 1 ? std::string("Paced") : "Paced " + std::to_string(k)},
                 {"created_at", 1658399423658}});
        }
        serve(configuration, "/v2/projects",
              [listed](const LoopbackRequest&) { return list(listed, nullptr); });
        for (int k = 1; k <= projects; ++k) {
            serveProject("p" + std::to_string(k), capacity);
        }
    }

    static std::string customerID(int i) { return "c" + std::to_string(i); }

    // An active Stripe subscription "sub_<suffix>".
    static nlohmann::json stripeSubscription(const std::string& suffix) {
        return {{"object", "subscription"},    {"id", "s" + suffix},
                {"status", "active"},          {"store", "stripe"},
                {"environment", "production"}, {"store_subscription_identifier", "sub_" + suffix}};
    }

private:
    void serveProject(const std::string& project, int capacity) {
        const bool primary = project == "p1";
        const std::string p = "/v2/projects/" + project;
        serve(charts, p + "/metrics/overview", [](const LoopbackRequest&) {
            nlohmann::json metrics = nlohmann::json::array();
            for (const std::string& id : overviewMetricIDs) {
                metrics.push_back({{"object", "overview_metric"},
                                   {"id", id},
                                   {"name", id},
                                   {"description", "In total"},
                                   {"unit", "$"},
                                   {"period", "P28D"},
                                   {"value", 100},
                                   {"last_updated_at", nullptr},
                                   {"last_updated_at_iso8601", nullptr}});
            }
            return nlohmann::json{
                {"object", "overview_metrics"}, {"currency", "USD"}, {"metrics", metrics}}
                .dump();
        });
        serve(charts, p + "/metrics/revenue", [](const LoopbackRequest&) {
            return std::string(R"({"object":"revenue","currency":"USD","value":1234.5})");
        });
        // The published way to the same figure, asked as one total.
        serve(charts, p + "/charts/revenue", [](const LoopbackRequest&) {
            return std::string(R"({"object":"chart_data","yaxis_currency":"USD","values":[],)"
                               R"("summary":{"total":{"revenue":1234.5}}})");
        });
        for (const auto& pair : RevenueCatReportingClient::chartMetricIDs()) {
            // One point on the day of the fake clock's start.
            serve(charts, p + "/charts/" + pair.chartID.toString().toStdString(),
                  [](const LoopbackRequest&) {
                      return std::string(
                          R"({"display_name":"Chart","yaxis":"$","values":[[1717200000,5]]})");
                  });
        }
        serve(
            customers, p + "/customers", [this, project, primary](const LoopbackRequest& request) {
                {
                    const std::lock_guard lock(mutex_);
                    listingQueries_.push_back(request.query);
                }
                const std::optional<int> after = queryNumber(request.query, "starting_after");
                const int first = after ? *after + 1 : 0;
                // As RevenueCat does: 20 a page unless the request asks for another number.
                const int size = queryNumber(request.query, "limit").value_or(20);
                nlohmann::json items = nlohmann::json::array();
                const std::lock_guard lock(mutex_);
                for (int i = first; i < std::min(first + size, customerCount_); ++i) {
                    if (primary && unlisted_.contains(i)) {
                        continue;
                    }
                    items.push_back({{"object", "customer"},
                                     {"id", customerID(i)},
                                     {"project_id", project},
                                     {"first_seen_at", 1658399423658},
                                     {"last_seen_at", nullptr}});
                }
                nlohmann::json next = nullptr;
                if (first + size < customerCount_) {
                    const std::string cursor = "starting_after=" + std::to_string(first + size - 1);
                    next =
                        "/v2/projects/" + project + "/customers?" +
                        (linksKeepLimit_ ? "limit=" + std::to_string(size) + "&" + cursor : cursor);
                }
                return list(items, next);
            });
        for (int i = 0; i < std::max(customerCount_, capacity); ++i) {
            const std::string base = p + "/customers/" + customerID(i);
            const std::string suffix = (primary ? "" : project + "_") + std::to_string(i);
            serve(customers, base + "/subscriptions",
                  [this, i, primary, suffix](const LoopbackRequest&) {
                      const std::lock_guard lock(mutex_);
                      if (const auto found = subscriptions_.find(i);
                          primary && found != subscriptions_.end()) {
                          return list(found->second, nullptr);
                      }
                      return list(nlohmann::json::array({stripeSubscription(suffix)}), nullptr);
                  });
            serve(customers, base + "/events", [this, i, primary](const LoopbackRequest&) {
                const std::lock_guard lock(mutex_);
                const auto found = events_.find(i);
                return list(
                    !primary || found == events_.end() ? nlohmann::json::array() : found->second,
                    nullptr);
            });
        }
    }

public:
    // From now on the listing names the first `count` customers (at most the capacity).
    void setCustomerCount(int count) {
        const std::lock_guard lock(mutex_);
        customerCount_ = count;
    }

    // From now on customer `i` answers these subscriptions.
    void setSubscriptions(int i, nlohmann::json items) {
        const std::lock_guard lock(mutex_);
        subscriptions_[i] = std::move(items);
    }

    // Customer `i` is deleted: the listing leaves it out and its reads answer 404.
    void remove(int i) {
        const std::string base = "/v2/projects/p1/customers/" + customerID(i);
        answerAlways(base + "/subscriptions", 404);
        answerAlways(base + "/events", 404);
        const std::lock_guard lock(mutex_);
        unlisted_.insert(i);
    }

    // RevenueCat's clock less the computer's, from now on: a computer whose clock is two hours
    // ahead has RevenueCat two hours behind it.
    void setClockOffset(qint64 offsetMs) { clockOffsetMs_.store(offsetMs); }
    // The present on RevenueCat's clock.
    qint64 providerNowMs() const { return nowMs_() + clockOffsetMs_.load(); }
    // Whether answers carry the Date header from now on (they do until told otherwise).
    void sendDate(bool send) { sendDate_.store(send); }
    // The next answer to `path` carries a Date `offsetMs` off RevenueCat's clock, as one from an
    // edge server or a proxy with a wrong clock would.
    void strayDateOnce(const std::string& path, qint64 offsetMs) {
        const std::lock_guard lock(mutex_);
        strayDates_[path] = offsetMs;
    }

    // From now on customer `i` answers these events.
    void setEvents(int i, nlohmann::json items) {
        const std::lock_guard lock(mutex_);
        events_[i] = std::move(items);
    }

    // From now on the listing leaves these customers out (their lookups still answer).
    void setUnlisted(std::set<int> unlisted) {
        const std::lock_guard lock(mutex_);
        unlisted_ = std::move(unlisted);
    }

    // Whether the listing's "next_page" links carry the limit the page was asked with (they do
    // until told otherwise), or only "starting_after", as the published examples have them.
    void linksKeepLimit(bool keep) {
        const std::lock_guard lock(mutex_);
        linksKeepLimit_ = keep;
    }

    // The query of every customer listing page asked, in order ("limit=100" for the first).
    std::vector<std::string> listingQueries() const {
        const std::lock_guard lock(mutex_);
        return listingQueries_;
    }

    // The next request of `path` is answered 429 with this Retry-After, whatever the count.
    void answerNextWith429(const std::string& path, int retryAfterSeconds) {
        const std::lock_guard lock(mutex_);
        forced429_[path] = retryAfterSeconds;
    }

    // Every later request of `path` (or of every path ending in it, such as "/events") is
    // answered with `status` and an error body, counted like any other: a failing chart (500) or
    // an endpoint the server does not have (404).
    void answerAlways(const std::string& pathOrSuffix, int status) {
        const std::lock_guard lock(mutex_);
        always_[pathOrSuffix] = status;
    }

    // From now on a request of `path` waits unanswered (time stands still meanwhile) until
    // release(): a test acts while that request is in flight.
    void hold(const std::string& path) {
        const std::lock_guard lock(holdMutex_);
        heldPath_ = path;
    }
    // A request of the held path has arrived and waits.
    bool holding() const {
        const std::lock_guard lock(holdMutex_);
        return heldWaiting_ > 0;
    }
    void release() {
        {
            const std::lock_guard lock(holdMutex_);
            heldPath_.clear();
        }
        released_.notify_all();
    }

    // Requests answered 429 because a minute held too many.
    int rejected(Domain domain) const {
        const std::lock_guard lock(mutex_);
        return rejected_[domain];
    }
    // Requests served, and the most served within any one minute.
    int served(Domain domain) const {
        const std::lock_guard lock(mutex_);
        return served_[domain];
    }
    int busiestMinute(Domain domain) const {
        const std::lock_guard lock(mutex_);
        return busiest_[domain];
    }
    // When each request of `path` arrived, in ms of the fake clock.
    std::vector<qint64> arrivals(const std::string& path) const {
        const std::lock_guard lock(mutex_);
        const auto found = arrivals_.find(path);
        return found == arrivals_.end() ? std::vector<qint64>{} : found->second;
    }
    std::size_t count(const std::string& path) const { return arrivals(path).size(); }
    // Requests of every path ending in `suffix` that arrived from `fromMs` on, before `toMs`.
    std::size_t countEndingWith(const std::string& suffix, qint64 fromMs, qint64 toMs) const {
        const std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& [path, times] : arrivals_) {
            if (path.size() < suffix.size() ||
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            for (const qint64 at : times) {
                n += at >= fromMs && at < toMs ? 1 : 0;
            }
        }
        return n;
    }

    LoopbackServer server;

private:
    static std::string list(const nlohmann::json& items, const nlohmann::json& next) {
        return nlohmann::json{
            {"object", "list"}, {"items", items}, {"next_page", next}, {"url", "/v2/x"}}
            .dump();
    }

    // The number a query item `name` holds, if the query has one.
    static std::optional<int> queryNumber(const std::string& query, const std::string& name) {
        std::size_t from = 0;
        while (from <= query.size()) {
            const std::size_t end = std::min(query.find('&', from), query.size());
            const std::string item = query.substr(from, end - from);
            if (item.starts_with(name + "=")) {
                return std::stoi(item.substr(name.size() + 1));
            }
            from = end + 1;
        }
        return std::nullopt;
    }

    static LoopbackReply tooMany(qint64 waitMs) {
        const qint64 seconds = std::max<qint64>(1, (waitMs + 999) / 1000);
        return LoopbackReply{429,
                             nlohmann::json{{"type", "rate_limit_error"},
                                            {"message", "Rate limit exceeded"},
                                            {"retryable", true},
                                            {"doc_url", "https://errors.rev.cat/rate-limit-error"},
                                            {"backoff_ms", seconds * 1000}}
                                 .dump(),
                             {{"Retry-After", std::to_string(seconds)}}};
    }

    void serve(Domain domain, const std::string& path,
               std::function<std::string(const LoopbackRequest&)> body) {
        server.on("GET", path,
                  [this, domain, path, body = std::move(body)](const LoopbackRequest& request) {
                      LoopbackReply reply = answer(domain, path, body, request);
                      if (sendDate_.load()) {
                          reply.headers.emplace_back("Date",
                                                     httpDate(providerNowMs() + strayDate(path)));
                      }
                      return reply;
                  });
    }

    qint64 strayDate(const std::string& path) {
        const std::lock_guard lock(mutex_);
        const auto found = strayDates_.find(path);
        if (found == strayDates_.end()) {
            return 0;
        }
        const qint64 offset = found->second;
        strayDates_.erase(found);
        return offset;
    }

    static std::string httpDate(qint64 ms) {
        return QLocale::c()
            .toString(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()),
                      QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
            .toStdString();
    }

    LoopbackReply answer(Domain domain, const std::string& path,
                         const std::function<std::string(const LoopbackRequest&)>& body,
                         const LoopbackRequest& request) {
        {
            std::unique_lock lock(holdMutex_);
            if (heldPath_ == path) {
                ++heldWaiting_;
                released_.wait(lock, [this, &path] { return heldPath_ != path; });
                --heldWaiting_;
            }
        }
        const qint64 now = nowMs_();
        std::size_t usage = 0;
        int failing = 0;
        {
            const std::lock_guard lock(mutex_);
            arrivals_[path].push_back(now);
            std::deque<qint64>& window = windows_[domain];
            while (!window.empty() && window.front() <= now - 60'000) {
                window.pop_front();
            }
            if (const auto forced = forced429_.find(path); forced != forced429_.end()) {
                const int seconds = forced->second;
                forced429_.erase(forced);
                return tooMany(seconds * 1000LL);
            }
            if (static_cast<int>(window.size()) >= limits[domain]) {
                ++rejected_[domain];
                return tooMany(window.front() + 60'000 - now);
            }
            window.push_back(now);
            ++served_[domain];
            busiest_[domain] = std::max(busiest_[domain], static_cast<int>(window.size()));
            usage = window.size();
            for (const auto& [tail, status] : always_) {
                if (path.size() >= tail.size() &&
                    path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
                    failing = status;
                }
            }
        }
        if (failing != 0) {
            return LoopbackReply{
                failing,
                nlohmann::json{{"type", failing == 404 ? "resource_missing" : "server_error"},
                               {"message", "Failing"},
                               {"retryable", false}}
                    .dump()};
        }
        return LoopbackReply{
            200,
            body(request),
            {{"RevenueCat-Rate-Limit-Current-Usage", std::to_string(usage)},
             {"RevenueCat-Rate-Limit-Current-Limit", std::to_string(limits[domain])}}};
    }

    std::function<qint64()> nowMs_;
    std::atomic<qint64> clockOffsetMs_ = 0;
    std::atomic<bool> sendDate_ = true;
    std::map<std::string, qint64> strayDates_;
    int customerCount_;
    mutable std::mutex mutex_;
    std::deque<qint64> windows_[domainCount];
    int rejected_[domainCount] = {};
    int served_[domainCount] = {};
    int busiest_[domainCount] = {};
    std::map<std::string, std::vector<qint64>> arrivals_;
    std::map<std::string, int> forced429_;
    std::map<std::string, int> always_;
    std::map<int, nlohmann::json> events_;
    std::map<int, nlohmann::json> subscriptions_;
    std::set<int> unlisted_;
    bool linksKeepLimit_ = true;
    std::vector<std::string> listingQueries_;
    mutable std::mutex holdMutex_;
    std::condition_variable released_;
    std::string heldPath_;
    int heldWaiting_ = 0;
};

// No request refused and no domain past its limit in any minute.
inline void expectWithinEveryLimit(const RateLimitedRevenueCat& paced) {
    for (int domain = 0; domain < RateLimitedRevenueCat::domainCount; ++domain) {
        const auto d = static_cast<RateLimitedRevenueCat::Domain>(domain);
        EXPECT_EQ(paced.rejected(d), 0) << RateLimitedRevenueCat::domainNames[domain];
        EXPECT_LE(paced.busiestMinute(d), RateLimitedRevenueCat::limits[domain]);
    }
}

}  // namespace vk::test
