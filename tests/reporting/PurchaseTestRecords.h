/*
 * Builds Stripe payments and RevenueCat events from a few readable values, and gives a test a
 * preferences store of its own on disk. An event starts as a set of fields with defaults, is
 * adjusted by chained calls, and is then written as JSON and decoded, so tests work on what the
 * real decoder yields.
 */
#pragma once

// Records and a throw-away defaults store for the purchase notifier's tests.

#include "platform/UserDefaults.h"
#include "revenuecat/RevenueCatCustomerEvent.h"
#include "stripe/StripePaymentIntent.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vk::test {

inline StripePaymentIntent payment(const char* id, const char* status,
                                   std::int64_t amountReceived = 1000, std::int64_t created = 0,
                                   const char* currency = "usd") {
    return StripePaymentIntent{
        QString::fromLatin1(id),     true,   amountReceived, QString::fromLatin1(currency),
        QString::fromLatin1(status), created};
}

// The JSON fields of a test event, set one by one: ev("ev_1").type("RENEWAL").
struct EventFields {
    std::string id;
    std::string eventType = "INITIAL_PURCHASE";
    std::int64_t time = 0;
    std::optional<double> priceValue = 9.99;
    std::optional<std::string> currencyCode = "USD";
    std::optional<std::string> transaction;

    EventFields type(std::string value) const {
        return with(&EventFields::eventType, std::move(value));
    }
    EventFields occurredAt(std::int64_t value) const { return with(&EventFields::time, value); }
    EventFields price(std::optional<double> value) const {
        return with(&EventFields::priceValue, value);
    }
    EventFields currency(std::optional<std::string> value) const {
        return with(&EventFields::currencyCode, std::move(value));
    }
    EventFields transactionID(std::string value) const {
        return with(&EventFields::transaction, std::optional<std::string>(std::move(value)));
    }

private:
    // Changes a copy through a member pointer and leaves the original as it was, so one event can
    // be kept and varied: after b = a.price(5.0), a still has its own price.
    template <class Field, class Value>
    EventFields with(Field field, Value value) const {
        EventFields copy = *this;
        copy.*field = std::move(value);
        return copy;
    }
};

inline EventFields ev(std::string id) {
    EventFields fields;
    fields.id = std::move(id);
    return fields;
}

// Built through the decoder, the only way such events come to exist.
inline RevenueCatCustomerEvent event(const EventFields& fields) {
    nlohmann::json body = nlohmann::json::object();
    // An empty optional leaves its key out instead of writing null: price(std::nullopt) gives a
    // body with no "price" at all.
    if (fields.priceValue) {
        body["price"] = *fields.priceValue;
    }
    if (fields.currencyCode) {
        body["currency"] = *fields.currencyCode;
    }
    if (fields.transaction) {
        body["transaction_id"] = *fields.transaction;
    }
    const nlohmann::json object = {{"id", fields.id},
                                   {"type", fields.eventType},
                                   {"occurred_at", fields.time},
                                   {"body", body}};
    auto decoded = RevenueCatCustomerEvent::fromJson(object);
    // Throwing makes the running test fail here, instead of reading an empty optional below.
    if (!decoded) {
        throw std::logic_error("test event does not decode");
    }
    return *decoded;
}

class TemporaryDefaults {
public:
    TemporaryDefaults()
        : defaults_(std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("prefs.conf")))) {}
    UserDefaults& operator*() const { return *defaults_; }
    UserDefaults* operator->() const { return defaults_.get(); }
    const std::shared_ptr<UserDefaults>& shared() const { return defaults_; }

private:
    // Must stay declared before defaults_: the constructor asks it for the file's path, and
    // members are destroyed in reverse order, so this object's hold on the store ends before the
    // directory is removed.
    QTemporaryDir dir_;
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace vk::test
