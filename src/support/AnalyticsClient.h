#pragma once

#include "platform/Clock.h"
#include "platform/HttpClient.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vk {

// One property value of an analytics event: text, a whole number, a real number, a flag or a
// date (sent as ISO 8601 UTC text). The constructors are explicit about each type so that a text
// literal never turns into a flag.
class AnalyticsValue {
public:
    using Storage = std::variant<bool, qint64, double, QString, QDateTime>;

    AnalyticsValue(bool value) : storage_(value) {}
    AnalyticsValue(int value) : storage_(static_cast<qint64>(value)) {}
    AnalyticsValue(qint64 value) : storage_(value) {}
    AnalyticsValue(double value) : storage_(value) {}
    AnalyticsValue(QString value) : storage_(std::move(value)) {}
    AnalyticsValue(const char* utf8) : storage_(QString::fromUtf8(utf8)) {}
    AnalyticsValue(QDateTime value) : storage_(std::move(value)) {}

    const Storage& storage() const { return storage_; }

    friend bool operator==(const AnalyticsValue&, const AnalyticsValue&) = default;

private:
    Storage storage_;
};

using AnalyticsProperties = std::map<QString, AnalyticsValue>;

struct AnalyticsClientConfiguration {
    // The project token, sent as "api_key" with every batch.
    QString apiKey;
    // The service's origin; batches are posted to "<host>/batch/".
    QUrl host;

    // Captures "Application Opened" once, on the first turn of the event loop after set-up (so
    // that the properties registered during set-up ride along).
    bool captureApplicationLifecycleEvents = true;
    // Anonymous events are marked as not creating a person, and person properties are only sent
    // for an identified user.
    bool personProfilesForIdentifiedOnly = true;

    // Delivery: events wait in a bounded queue (the oldest are dropped when it is full) and go
    // out in batches when `flushAt` events are waiting, when `flushInterval` has passed since the
    // first waiting event, or on `flush()`. A batch that fails with a transport error, a time-out,
    // 408, 429 or 5xx is retried after each of `retryDelays`; then, or on any other failure, it
    // is dropped without a word. Events are never written to disk.
    std::size_t flushAt = 20;
    std::size_t maxQueueSize = 1000;
    std::size_t maxBatchSize = 50;
    std::chrono::milliseconds flushInterval{std::chrono::seconds(30)};
    std::vector<std::chrono::milliseconds> retryDelays{std::chrono::seconds(2),
                                                       std::chrono::seconds(10)};
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(15)};
};

// A small capture client for the product-analytics service. It keeps a distinct identifier (a
// fresh random one while anonymous, the caller's once identified), properties registered for
// every later event, and the queue of events waiting to be sent. Failures never reach the caller.
// Lives on the main thread.
class AnalyticsClient final : public QObject {
    Q_OBJECT

public:
    AnalyticsClient(AnalyticsClientConfiguration configuration, HttpClient& http,
                    const Clock& clock, QObject* parent = nullptr);
    ~AnalyticsClient() override;

    // Attached to every later event; an event's own property of the same name wins.
    void registerProperties(const AnalyticsProperties& properties);
    void capture(const QString& event, const AnalyticsProperties& properties = {});
    // Switches to `distinctId` and sends "$identify" carrying "$set" and "$set_once" (and the
    // anonymous identifier it replaces, so the service can join the two).
    void identify(const QString& distinctId, const AnalyticsProperties& set = {},
                  const AnalyticsProperties& setOnce = {});
    // Sends "$set" carrying "$set" and "$set_once" for the identified user.
    void setPersonProperties(const AnalyticsProperties& set,
                             const AnalyticsProperties& setOnce = {});
    // Forgets the identified user and the registered properties; a new anonymous identifier
    // (the old one is never reused).
    void reset();

    const QString& distinctId() const { return distinctId_; }
    std::size_t queuedCount() const { return queue_.size(); }

    // Sends everything waiting now and finishes once the queue is drained (batches that fail
    // are dropped as above).
    QCoro::Task<> flush();

private:
    struct PersonUpdate {
        AnalyticsProperties set;
        AnalyticsProperties setOnce;
    };

    void enqueue(const QString& event, const AnalyticsProperties& properties,
                 const PersonUpdate* person = nullptr);
    void startSending();
    QCoro::Task<> sendLoop();

    AnalyticsClientConfiguration configuration_;
    HttpClient& http_;
    const Clock& clock_;
    QUrl endpoint_;
    QString distinctId_;
    bool identified_ = false;
    AnalyticsProperties registered_;
    std::deque<std::string> queue_;  // each a serialised event object
    bool sending_ = false;
    QTimer flushTimer_;
};

}  // namespace vk
