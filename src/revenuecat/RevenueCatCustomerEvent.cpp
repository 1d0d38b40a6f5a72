/*
 * Decodes one customer event from JSON and derives the texts shown for it. Decoding stops at the
 * first field it cannot accept, so a partly read event is never returned. Currency and environment
 * are normalised at that point, and the text methods work from the stored fields on each call.
 */
#include "revenuecat/RevenueCatCustomerEvent.h"

#include "platform/StringCatalog.h"
#include "revenuecat/RevenueCatCurrencyText.h"
#include "revenuecat/RevenueCatJsonFields.h"

#include <QTimeZone>

#include <cmath>

namespace vk {

std::expected<RevenueCatCustomerEvent, RevenueCatReportingError> RevenueCatCustomerEvent::fromJson(
    const nlohmann::json& object) {
    constexpr auto fail = RevenueCatReportingError::invalidResponse;
    RevenueCatCustomerEvent event;
    if (!object.is_object() || !revenuecat::readString(object, "id", event.id_) ||
        !revenuecat::readString(object, "type", event.type_) ||
        !revenuecat::readInteger(object, "occurred_at", event.occurredAt_)) {
        return std::unexpected(fail);
    }
    const nlohmann::json* body = revenuecat::member(object, "body");
    if (body == nullptr || !body->is_object()) {
        return std::unexpected(fail);
    }
    if (!revenuecat::readOptionalString(*body, "product_id", event.productID_) ||
        !revenuecat::readOptionalNumber(*body, "price", event.price_) ||
        !revenuecat::readOptionalString(*body, "currency", event.currency_) ||
        !revenuecat::readOptionalString(*body, "environment", event.environment_) ||
        !revenuecat::readOptionalString(*body, "transaction_id", event.transactionID_) ||
        !revenuecat::readOptionalString(*body, "price_id", event.priceID_)) {
        return std::unexpected(fail);
    }
    if (event.currency_) {
        event.currency_ = event.currency_->toUpper();
    }
    if (event.environment_) {
        event.environment_ = revenuecat::capitalized(*event.environment_);
    }
    return event;
}

// Decoding leaves the project unset, and equality compares it too, so a tagged copy differs from
// the untagged event it was made from.
RevenueCatCustomerEvent RevenueCatCustomerEvent::inProject(const QString& projectID) const {
    RevenueCatCustomerEvent copy = *this;
    copy.projectID_ = projectID;
    return copy;
}

QDateTime RevenueCatCustomerEvent::date() const {
    // Milliseconds are what the date holds, so the instant is exact (2,500 is 2.5 s).
    return QDateTime::fromMSecsSinceEpoch(occurredAt_, QTimeZone::utc());
}

bool RevenueCatCustomerEvent::isRefund() const {
    if (type_.contains(QLatin1String("refund"), Qt::CaseInsensitive)) {
        return true;
    }
    // A missing price or a price of zero is no refund by itself; only an amount below zero is.
    return price_.has_value() && *price_ < 0;
}

QString RevenueCatCustomerEvent::title() const {
    if (isRefund()) {
        return uiText("Refund");
    }
    QString readable = type_;
    // The prefix goes before underscores become spaces, since afterwards "PURCHASES_" would no
    // longer match.
    readable.remove(QLatin1String("PURCHASES_"), Qt::CaseSensitive);
    readable.replace(QLatin1Char('_'), QLatin1Char(' '));
    return revenuecat::capitalized(readable);
}

QString RevenueCatCustomerEvent::detail() const {
    QString text;
    if (productID_) {
        text = *productID_;
    }
    if (environment_) {
        // The separator needs a product before it: "pro" and "Sandbox" give "pro · Sandbox", while
        // an environment alone stands without it.
        if (!text.isEmpty() || productID_) {
            text += QStringLiteral(" \u00B7 ");
        }
        text += *environment_;
    }
    return text;
}

std::optional<QString> RevenueCatCustomerEvent::formattedRevenue() const {
    // Price and currency are optional independently of each other, so both are checked before
    // either is dereferenced.
    if (!price_ || !std::isfinite(*price_) || !currency_) {
        return std::nullopt;
    }
    return revenuecat::currencyText(*price_, *currency_);
}

}  // namespace vk
