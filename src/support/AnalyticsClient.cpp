/*
 * Turns captured events into serialised JSON text and posts them in batches over HTTP, in the
 * order they were queued. The public calls end in enqueue(), which stamps each event with the
 * identity, registered properties and time of that moment; a later identify() or reset() therefore
 * leaves queued events as they are. A full enough queue, the flush timer or flush() starts
 * sendLoop(), and sending_ keeps that to one loop at a time. The loop drains the queue, using
 * classify() to decide whether a batch is sent again or given up.
 */
#include "support/AnalyticsClient.h"

#include <QPointer>
#include <QUuid>

#include <QCoroTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace vk {

namespace {

using nlohmann::json;

// Flags and numbers keep their JSON types, while dates become UTC text with milliseconds: 14:00 at
// offset +02:00 is written as 12:00:00.000Z.
json toJson(const AnalyticsValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return v.toStdString();
            } else if constexpr (std::is_same_v<T, QDateTime>) {
                return v.toUTC().toString(Qt::ISODateWithMs).toStdString();
            } else {
                return v;
            }
        },
        value.storage());
}

json toJson(const AnalyticsProperties& properties) {
    // Starting from an explicit object makes an empty map serialise as {} rather than null.
    json object = json::object();
    for (const auto& [key, value] : properties) {
        object[key.toStdString()] = toJson(value);
    }
    return object;
}

std::string serialise(const json& value) {
    // Replacing rather than throwing on text that is not UTF-8 keeps capture total.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

QString newAnonymousId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

enum class Delivery { delivered, retry, drop };

// Only failures that may pass with time are retried: 408, 429, 500 and above, transport errors and
// time-outs. A 400 or an unfollowed 302 is dropped after one attempt. The status exists only when
// the result holds a response, so the error branch comes first.
Delivery classify(const HttpResult& result) {
    if (!result) {
        switch (result.error().kind) {
            case HttpErrorKind::transport:
            case HttpErrorKind::timeout:
                return Delivery::retry;
            case HttpErrorKind::redirectRefused:
            case HttpErrorKind::bodyTooLarge:
            case HttpErrorKind::invalidRequest:
            case HttpErrorKind::cancelled:
                return Delivery::drop;
        }
        return Delivery::drop;
    }
    const int status = result->status;
    if (status >= 200 && status < 300) {
        return Delivery::delivered;
    }
    if (status == 408 || status == 429 || status >= 500) {
        return Delivery::retry;
    }
    return Delivery::drop;
}

// Trailing slashes go first so that the join never doubles them: the path "/ingest//" becomes
// "/ingest/batch/", and an empty path becomes "/batch/". A query or fragment on the host is
// discarded.
QUrl batchEndpoint(QUrl host) {
    QString path = host.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    host.setPath(path + QStringLiteral("/batch/"));
    host.setQuery(QString());
    host.setFragment(QString());
    return host;
}

}  // namespace

// endpoint_ reads configuration_.host, which relies on configuration_ being declared before it in
// the class. The HTTP client and the clock are held by reference and must outlive this object.
AnalyticsClient::AnalyticsClient(AnalyticsClientConfiguration configuration, HttpClient& http,
                                 const Clock& clock, QObject* parent)
    : QObject(parent),
      configuration_(std::move(configuration)),
      http_(http),
      clock_(clock),
      endpoint_(batchEndpoint(configuration_.host)),
      distinctId_(newAnonymousId()) {
    // Both limits need at least 1. A batch size of 0 would make sendLoop() take nothing and never
    // empty the queue, and a queue size of 0 would make enqueue() pop from an empty deque.
    configuration_.maxQueueSize = std::max<std::size_t>(configuration_.maxQueueSize, 1);
    configuration_.maxBatchSize = std::max<std::size_t>(configuration_.maxBatchSize, 1);
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(configuration_.flushInterval);
    connect(&flushTimer_, &QTimer::timeout, this, &AnalyticsClient::startSending);
    if (configuration_.captureApplicationLifecycleEvents) {
        QTimer::singleShot(0, this, [this] { capture(QStringLiteral("Application Opened")); });
    }
}

AnalyticsClient::~AnalyticsClient() = default;

void AnalyticsClient::registerProperties(const AnalyticsProperties& properties) {
    for (const auto& [key, value] : properties) {
        registered_.insert_or_assign(key, value);
    }
}

void AnalyticsClient::capture(const QString& event, const AnalyticsProperties& properties) {
    enqueue(event, properties);
}

void AnalyticsClient::identify(const QString& distinctId, const AnalyticsProperties& set,
                               const AnalyticsProperties& setOnce) {
    if (distinctId.isEmpty()) {
        return;
    }
    // The old identifier is saved before it is overwritten, and both identity fields change before
    // enqueue() reads them, so the event already goes out under the new identifier. A second
    // identify() without a reset() sends no anonymous identifier.
    const QString previous = distinctId_;
    const bool wasAnonymous = !identified_;
    distinctId_ = distinctId;
    identified_ = true;
    AnalyticsProperties properties;
    if (wasAnonymous) {
        properties.insert_or_assign(QStringLiteral("$anon_distinct_id"), previous);
    }
    const PersonUpdate person{set, setOnce};
    enqueue(QStringLiteral("$identify"), properties, &person);
}

void AnalyticsClient::setPersonProperties(const AnalyticsProperties& set,
                                          const AnalyticsProperties& setOnce) {
    if (!identified_ && configuration_.personProfilesForIdentifiedOnly) {
        return;
    }
    const PersonUpdate person{set, setOnce};
    enqueue(QStringLiteral("$set"), {}, &person);
}

void AnalyticsClient::reset() {
    distinctId_ = newAnonymousId();
    identified_ = false;
    registered_.clear();
}

// Later writes win: registered properties, then the event's own, then the person updates, and last
// the profile marker, which callers cannot override.
void AnalyticsClient::enqueue(const QString& event, const AnalyticsProperties& properties,
                              const PersonUpdate* person) {
    json merged = toJson(registered_);
    for (const auto& [key, value] : properties) {
        merged[key.toStdString()] = toJson(value);
    }
    if (person != nullptr) {
        merged["$set"] = toJson(person->set);
        merged["$set_once"] = toJson(person->setOnce);
    }
    if (!identified_ && configuration_.personProfilesForIdentifiedOnly) {
        merged["$process_person_profile"] = false;
    }
    const json object = {
        {"event", event.toStdString()},
        {"distinct_id", distinctId_.toStdString()},
        {"properties", std::move(merged)},
        {"timestamp", clock_.now().toUTC().toString(Qt::ISODateWithMs).toStdString()},
    };
    // Making room before the push keeps the queue within its limit: with a limit of 1000, the
    // 1001st waiting event pushes out the first.
    if (queue_.size() >= configuration_.maxQueueSize) {
        queue_.pop_front();
    }
    queue_.push_back(serialise(object));
    if (queue_.size() >= configuration_.flushAt) {
        startSending();
    } else if (!flushTimer_.isActive() && !sending_) {
        flushTimer_.start();
    }
}

void AnalyticsClient::startSending() {
    if (sending_ || queue_.empty()) {
        return;
    }
    // Runs on its own; the loop checks that this client still exists after every wait.
    sendLoop();
}

// Waits by checking sending_ every 10 ms, and touches no member after a wait until the client is
// known to exist. With nothing queued it finishes without a request.
QCoro::Task<> AnalyticsClient::flush() {
    QPointer<AnalyticsClient> self(this);
    // A loop already running drains the queue, events added meanwhile included: wait for it.
    while (sending_) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (!self) {
            co_return;
        }
    }
    if (!queue_.empty()) {
        co_await sendLoop();
    }
}

QCoro::Task<> AnalyticsClient::sendLoop() {
    if (sending_) {
        co_return;
    }
    // Set before the first wait, so a call arriving while this one is suspended cannot start a
    // second loop.
    sending_ = true;
    flushTimer_.stop();
    QPointer<AnalyticsClient> self(this);
    HttpClient& http = http_;
    while (!queue_.empty()) {
        // Events leave the queue before the request is sent, because enqueue() may drop from the
        // front during the wait. With 120 waiting and a batch size of 50, the batches hold 50, 50
        // and 20.
        const std::size_t count = std::min(queue_.size(), configuration_.maxBatchSize);
        std::string batch;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                batch += ',';
            }
            batch += queue_.front();
            queue_.pop_front();
        }
        HttpRequest request;
        request.method = "POST";
        request.url = endpoint_;
        request.headers = {{"Content-Type", "application/json"}};
        request.timeout = configuration_.requestTimeout;
        request.maxBodyBytes = 64 * 1024;
        // Queue entries are already JSON objects, so joining them with commas forms the array
        // without parsing them again. The key goes through serialise() to be quoted and escaped.
        request.body = QByteArray::fromStdString(
            R"({"api_key":)" + serialise(json(configuration_.apiKey.toStdString())) +
            R"(,"batch":[)" + batch + "]}");
        const std::vector<std::chrono::milliseconds> delays = configuration_.retryDelays;
        // Two delays allow three sends: attempts 0 and 1 are each followed by a wait, and attempt
        // 2 ends the loop whatever its result. Later batches wait until this one is settled.
        for (std::size_t attempt = 0;; ++attempt) {
            const HttpResult result = co_await http.send(request);
            // The client may have been destroyed during the wait, so this check must come before
            // any member is used.
            if (!self) {
                co_return;
            }
            if (classify(result) != Delivery::retry || attempt >= delays.size()) {
                break;
            }
            co_await QCoro::sleepFor(delays[attempt]);
            if (!self) {
                co_return;
            }
        }
    }
    sending_ = false;
}

}  // namespace vk
