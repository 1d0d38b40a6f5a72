#pragma once

// Shared pieces of the RevenueCat client tests: fixture files, an in-process HTTP client that
// answers from handlers, and small helpers. Tokens used here are fakes.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

#include <QCoroTask>
#include <QCoroTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HttpClient.h"

namespace vk::test {

// The customer list of the tests' project "proj1".
inline const QString customersPath = QStringLiteral("/v2/projects/proj1/customers");

inline constexpr const char* fakeAccessToken = "rc-test-token-not-a-secret";

inline std::filesystem::path revenueCatFixtureDir() {
    return std::filesystem::path(VK_TEST_FIXTURES) / "revenuecat";
}

inline QByteArray readFile(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return file.readAll();
}

inline QByteArray revenueCatFixture(const char* name) {
    return readFile(revenueCatFixtureDir() / name);
}

inline QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

inline HttpResult answer(int status, QByteArray body = {}) {
    return HttpResponse{status, {}, std::move(body)};
}

// An HttpClient that answers from handlers keyed by the request path (still percent-encoded);
// unmatched paths answer 404. With `deferred` set every answer arrives from the event loop, so
// that several requests are in flight at once and their number can be measured.
class RevenueCatFakeHttp final : public HttpClient {
public:
    using Handler = std::function<HttpResult(const HttpRequest&)>;

    void on(const QString& path, Handler handler) { handlers_[path] = std::move(handler); }
    // Answers every path that no handler of its own answers.
    void otherwise(Handler handler) { fallback_ = std::move(handler); }

    bool deferred = false;
    std::vector<HttpRequest> requests;
    int inFlight = 0;
    int maxInFlight = 0;

    std::size_t count(const QString& path) const {
        std::size_t n = 0;
        for (const HttpRequest& request : requests) {
            n += request.url.path(QUrl::FullyEncoded) == path ? 1 : 0;
        }
        return n;
    }

    QCoro::Task<HttpResult> send(HttpRequest request) override {
        requests.push_back(request);
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        if (deferred) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
        --inFlight;
        const QString path = request.url.path(QUrl::FullyEncoded);
        const auto found = handlers_.find(path);
        if (found != handlers_.end()) {
            co_return found->second(request);
        }
        if (fallback_) {
            co_return fallback_(request);
        }
        co_return answer(404, R"({"type":"resource_missing"})");
    }

private:
    std::map<QString, Handler> handlers_;
    Handler fallback_;
};

inline QString queryValue(const HttpRequest& request, const QString& name) {
    return QUrlQuery(request.url).queryItemValue(name, QUrl::FullyDecoded);
}

}  // namespace vk::test

namespace vk::test {

// A page of the customer listing, shaped like the published schema; `compact` leaves out
// everything but the identifiers, for tests that list customers by the hundred thousand.
inline QByteArray customersPage(const std::vector<std::string>& ids,
                                std::optional<std::string> next, bool compact = false) {
    std::string items;
    for (const std::string& id : ids) {
        items += (items.empty() ? "" : ",") +
                 std::string(compact ? R"({"id":")"
                                     : R"({"object":"customer","project_id":"proj1",)"
                                       R"("first_seen_at":1,"last_seen_at":null,)"
                                       R"("last_seen_app_version":null,"last_seen_country":null,)"
                                       R"("last_seen_platform":null,)"
                                       R"("last_seen_platform_version":null,"id":")") +
                 id + "\"}";
    }
    std::string link = "null";
    if (next) {
        link = "\"" + *next + "\"";
    }
    return QByteArray::fromStdString(R"({"object":"list","items":[)" + items + R"(],"next_page":)" +
                                     link + R"(,"url":"/v2/x"})");
}

inline std::vector<std::string> numberedIDs(const std::string& prefix, int first, int count) {
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(count));
    for (int i = first; i < first + count; ++i) {
        ids.push_back(prefix + std::to_string(i));
    }
    return ids;
}

}  // namespace vk::test
