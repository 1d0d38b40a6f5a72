#include "stripe/StripeBalanceTransaction.h"

#include <nlohmann/json.hpp>

#include "stripe/StripeInvoicePayment.h"
#include "stripe/StripeJsonFields.h"

namespace vk {

namespace {

using stripejson::member;

// The expanded objects behind a transaction's "source", read only to find the subscription a
// charge or refund belongs to. Every failure in here is swallowed by the caller.
struct ExpandedInvoice {
    std::optional<QString> subscription;
};

struct ExpandedCharge {
    std::optional<ExpandedInvoice> invoice;
    std::optional<StripeBalanceTransaction::SourcePayment> payment;
    std::optional<QString> subscription;
    bool invoiceIsResolved = false;
};

struct ExpandedSource {
    QString id;
    std::optional<QString> object;
    std::optional<ExpandedInvoice> invoice;
    std::optional<ExpandedCharge> charge;
    bool invoiceIsResolved = false;
};

std::optional<ExpandedInvoice> decodeInvoice(const nlohmann::json* value) {
    ExpandedInvoice invoice;
    if (value == nullptr ||
        !StripeInvoicePayment::invoiceSubscription(*value, invoice.subscription)) {
        return std::nullopt;
    }
    return invoice;
}

// The charge's id, payment intent and creation time, when all are readable; a payment intent
// may come as an id or expanded.
std::optional<StripeBalanceTransaction::SourcePayment> decodePayment(const nlohmann::json& charge) {
    StripeBalanceTransaction::SourcePayment payment;
    if (!stripejson::readString(charge, "id", payment.chargeID) ||
        !stripejson::readInt64(charge, "created", payment.chargeCreated)) {
        return std::nullopt;
    }
    const nlohmann::json* intent = member(charge, "payment_intent");
    if (intent == nullptr || intent->is_null()) {
        return payment;
    }
    if (intent->is_string()) {
        payment.paymentIntentID = stripejson::toQString(*intent);
        return payment;
    }
    QString intentID;
    if (!intent->is_object() || !stripejson::readString(*intent, "id", intentID)) {
        return std::nullopt;
    }
    payment.paymentIntentID = intentID;
    return payment;
}

// Whether Stripe told us the invoice question: an explicit null (no invoice) or an invoice object
// we could read. A bare invoice id or a missing key leaves it open.
bool invoiceResolved(const nlohmann::json* value, const std::optional<ExpandedInvoice>& decoded) {
    return value != nullptr && (value->is_null() || decoded.has_value());
}

std::optional<ExpandedCharge> decodeCharge(const nlohmann::json* value) {
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    ExpandedCharge charge;
    const nlohmann::json* invoice = member(*value, "invoice");
    charge.invoice = decodeInvoice(invoice);
    if (!stripejson::readOptionalString(*value, "subscription", charge.subscription)) {
        return std::nullopt;
    }
    charge.invoiceIsResolved = invoiceResolved(invoice, charge.invoice);
    charge.payment = decodePayment(*value);
    return charge;
}

std::optional<ExpandedSource> decodeSource(const nlohmann::json* value) {
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    ExpandedSource source;
    if (!stripejson::readString(*value, "id", source.id) ||
        !stripejson::readOptionalString(*value, "object", source.object)) {
        return std::nullopt;
    }
    const nlohmann::json* invoice = member(*value, "invoice");
    source.invoice = decodeInvoice(invoice);
    source.charge = decodeCharge(member(*value, "charge"));
    source.invoiceIsResolved = invoiceResolved(invoice, source.invoice);
    return source;
}

void classifySource(const nlohmann::json* value, StripeBalanceTransaction& transaction) {
    const std::optional<ExpandedSource> source = decodeSource(value);
    if (!source) {
        // Unexpanded (or unreadable) source: keep its id when it is one, and say that the
        // subscription question is open.
        transaction.sourceID = value != nullptr && value->is_string()
                                   ? std::optional<QString>(stripejson::toQString(*value))
                                   : std::nullopt;
        transaction.subscriptionID.reset();
        transaction.sourceClassificationComplete = false;
        transaction.sourcePayment.reset();
        return;
    }
    transaction.sourceID = source->id;
    transaction.sourcePayment.reset();

    if (source->invoice && source->invoice->subscription) {
        transaction.subscriptionID = source->invoice->subscription;
    } else if (source->charge && source->charge->invoice && source->charge->invoice->subscription) {
        transaction.subscriptionID = source->charge->invoice->subscription;
    } else if (source->charge && source->charge->subscription) {
        transaction.subscriptionID = source->charge->subscription;
    } else {
        transaction.subscriptionID.reset();
    }

    // Object names are Stripe's own and compared exactly.
    if (source->object == QLatin1String("charge")) {
        transaction.sourceClassificationComplete = source->invoiceIsResolved;
        transaction.sourcePayment = decodePayment(*value);
    } else if (source->object == QLatin1String("refund")) {
        transaction.sourceClassificationComplete =
            source->charge.has_value() && source->charge->invoiceIsResolved;
        if (source->charge) {
            transaction.sourcePayment = source->charge->payment;
        }
    } else {
        transaction.sourceClassificationComplete = false;
    }
}

}  // namespace

// Asked of every sale whenever a total is worked out, so it compares in place rather than
// building a lower-cased copy of the category.
std::optional<StripeSalesCategory> StripeBalanceTransaction::salesCategory() const {
    const QString& kind = reporting_category ? *reporting_category : type;
    if (kind.compare(QLatin1String("charge"), Qt::CaseInsensitive) == 0) {
        return StripeSalesCategory::charge;
    }
    if (kind.compare(QLatin1String("refund"), Qt::CaseInsensitive) == 0) {
        return StripeSalesCategory::refund;
    }
    return std::nullopt;
}

QString StripeBalanceTransaction::category() const {
    if (reporting_category) {
        return *reporting_category;
    }
    return stripejson::wordsTitle(type);
}

QDateTime StripeBalanceTransaction::date() const {
    return stripejson::unixDate(created);
}

std::expected<StripeBalanceTransaction, StripeSandboxError> StripeBalanceTransaction::fromJson(
    const nlohmann::json& object) {
    const auto invalid = std::unexpected(StripeSandboxError::invalidResponse);
    try {
        StripeBalanceTransaction transaction;
        if (!object.is_object() || !stripejson::readString(object, "id", transaction.id) ||
            !stripejson::readOptionalBool(object, "livemode", transaction.livemode) ||
            !stripejson::readInt64(object, "amount", transaction.amount) ||
            !stripejson::readInt64(object, "net", transaction.net) ||
            !stripejson::readString(object, "currency", transaction.currency) ||
            !stripejson::readString(object, "type", transaction.type) ||
            !stripejson::readOptionalString(object, "reporting_category",
                                            transaction.reporting_category) ||
            !stripejson::readInt64(object, "created", transaction.created)) {
            return invalid;
        }
        classifySource(member(object, "source"), transaction);
        return transaction;
    } catch (const nlohmann::json::exception&) {
        return invalid;
    }
}

}  // namespace vk
