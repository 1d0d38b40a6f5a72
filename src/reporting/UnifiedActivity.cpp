/*
 * Turns Stripe payments, Stripe refunds and RevenueCat events into rows of one shape and joins
 * them into a single list, newest first. stripeRows builds the Stripe part unsorted; merged
 * appends the RevenueCat part and then sorts the whole. The outcome settled when a row is built is
 * what the free functions at the end map to a title, symbol and tint. Rows are initialised by
 * position, so a change to the order of the struct's fields must be repeated in all three
 * builders.
 */
#include "reporting/UnifiedActivity.h"

#include "platform/StringCatalog.h"
#include "stripe/StripeMoney.h"
#include "stripe/StripePaymentStatus.h"

#include <algorithm>

namespace vk {

// The raw status is used twice, once for the outcome and once for the readable detail. The prefix
// in the id keeps payments apart from the other kinds of row.
UnifiedActivity UnifiedActivity::payment(const StripePaymentIntent& payment,
                                         const QString& accountName) {
    return UnifiedActivity{QStringLiteral("stripe:") + payment.id,
                           Provider::stripe,
                           stripeOutcome(payment.status),
                           payment.date(),
                           uiText("Payment"),
                           StripePaymentStatus(payment.status).title(),
                           payment.receivedMoney().formatted(),
                           accountName};
}

// The outcome is set outright, without looking at a status, so callers must pass refunds only, as
// stripeRows does. The amount keeps the transaction's own sign.
UnifiedActivity UnifiedActivity::refund(const StripeBalanceTransaction& refund,
                                        const QString& accountName) {
    return UnifiedActivity{QStringLiteral("stripe-refund:") + refund.id,
                           Provider::stripe,
                           Outcome::refund,
                           refund.date(),
                           uiText("Refund"),
                           refund.category(),
                           StripeMoney{refund.amount, refund.currency}.formatted(),
                           accountName};
}

// The project is part of the id, so equal event ids in two projects stay distinct. isRefund
// outranks the type: a purchase event that it reports as a refund is listed as one.
UnifiedActivity UnifiedActivity::event(const RevenueCatCustomerEvent& event,
                                       const QString& projectName) {
    // A missing or non-numeric price never makes a refund; isRefund says so.
    return UnifiedActivity{QStringLiteral("revenuecat:") + event.projectID().value_or(projectName) +
                               QLatin1Char(':') + event.id(),
                           Provider::revenueCat,
                           event.isRefund() ? Outcome::refund : revenueCatOutcome(event.type()),
                           event.date(),
                           event.title(),
                           event.detail(),
                           event.formattedRevenue(),
                           projectName};
}

QString UnifiedActivity::providerName() const {
    // The vk:: is needed, because inside the class the plain name finds this member and hides the
    // free function.
    return vk::providerName(provider);
}

QString UnifiedActivity::sourceLabel() const {
    return providerName() + QStringLiteral(" \u00B7 ") + entryName;
}

std::vector<UnifiedActivity> UnifiedActivity::stripeRows(
    const std::vector<StripePaymentIntent>& payments,
    const std::vector<StripeBalanceTransaction>& transactions, const QString& accountName) {
    std::vector<UnifiedActivity> rows;
    rows.reserve(payments.size());
    for (const StripePaymentIntent& payment : payments) {
        rows.push_back(UnifiedActivity::payment(payment, accountName));
    }
    for (const StripeBalanceTransaction& transaction : transactions) {
        // Charges get no row here, as payments come from their own list. A transaction without a
        // sales category compares unequal and is skipped too.
        if (transaction.salesCategory() == StripeSalesCategory::refund) {
            rows.push_back(UnifiedActivity::refund(transaction, accountName));
        }
    }
    return rows;
}

UnifiedActivity::Outcome UnifiedActivity::stripeOutcome(QStringView status) {
    switch (StripePaymentStatus(status).kind()) {
        case StripePaymentStatus::Kind::succeeded:
            return Outcome::succeeded;
        case StripePaymentStatus::Kind::requiresPaymentMethod:
            return Outcome::failed;
        default:
            return Outcome::neutral;
    }
}

// The order of the tests decides types that contain several words: "RENEWAL_FAILED" must reach the
// FAILED test before RENEW, or it would count as succeeded.
UnifiedActivity::Outcome UnifiedActivity::revenueCatOutcome(QStringView type) {
    const QString upper = type.toString().toUpper();
    const auto has = [&upper](const char* word) { return upper.contains(QLatin1String(word)); };
    if (has("REFUND")) {
        return Outcome::refund;
    }
    if (has("FAILED") || has("BILLING_ISSUE")) {
        return Outcome::failed;
    }
    if (has("PURCHASE") || has("RENEW")) {
        return Outcome::succeeded;
    }
    return Outcome::neutral;
}

// The comparison must stay strict; with >= two equal dates would each come before the other, which
// std::stable_sort does not allow.
void UnifiedActivity::sortNewestFirst(std::vector<UnifiedActivity>& rows) {
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const UnifiedActivity& a, const UnifiedActivity& b) { return a.date > b.date; });
}

// Appending before the stable sort is what settles ties. Stripe rows at 10:00 and 09:00 merged
// with a RevenueCat row at 10:00 give Stripe 10:00, RevenueCat 10:00, Stripe 09:00.
std::vector<UnifiedActivity> UnifiedActivity::merged(
    std::vector<UnifiedActivity> stripeRows, const std::vector<UnifiedActivity>& revenueCatRows) {
    stripeRows.insert(stripeRows.end(), revenueCatRows.begin(), revenueCatRows.end());
    sortNewestFirst(stripeRows);
    return stripeRows;
}

QString providerName(UnifiedActivity::Provider provider) {
    return provider == UnifiedActivity::Provider::stripe ? QStringLiteral("Stripe")
                                                         : QStringLiteral("RevenueCat");
}

// There is no default label, so a compiler can warn when a new outcome is not handled. Neutral
// leaves the switch and gets the empty text.
QString title(UnifiedActivity::Outcome outcome) {
    switch (outcome) {
        case UnifiedActivity::Outcome::succeeded:
            return uiText("Succeeded");
        case UnifiedActivity::Outcome::failed:
            return uiText("Failed");
        case UnifiedActivity::Outcome::refund:
            return uiText("Refund");
        case UnifiedActivity::Outcome::neutral:
            break;
    }
    return QString();
}

// Neutral still gets a valid symbol name, so callers never receive an empty one.
QString symbol(UnifiedActivity::Outcome outcome) {
    switch (outcome) {
        case UnifiedActivity::Outcome::succeeded:
            return QStringLiteral("checkmark.circle.fill");
        case UnifiedActivity::Outcome::failed:
            return QStringLiteral("xmark.circle.fill");
        case UnifiedActivity::Outcome::refund:
            return QStringLiteral("arrow.uturn.backward.circle.fill");
        case UnifiedActivity::Outcome::neutral:
            break;
    }
    return QStringLiteral("circle");
}

// A new outcome needs a case here as well as in title and symbol; until then it takes the primary
// tint, like neutral.
UnifiedActivity::Tint color(UnifiedActivity::Outcome outcome) {
    switch (outcome) {
        case UnifiedActivity::Outcome::succeeded:
            return UnifiedActivity::Tint::green;
        case UnifiedActivity::Outcome::failed:
            return UnifiedActivity::Tint::red;
        case UnifiedActivity::Outcome::refund:
            return UnifiedActivity::Tint::orange;
        case UnifiedActivity::Outcome::neutral:
            break;
    }
    return UnifiedActivity::Tint::primary;
}

}  // namespace vk
