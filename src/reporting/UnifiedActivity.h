#pragma once

#include "revenuecat/RevenueCatCustomerEvent.h"
#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripePaymentIntent.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace vk {

// One row of every activity list: a Stripe payment, a Stripe refund or a RevenueCat customer
// event, reduced to the same fields so that both providers list, sort and draw together. Rows are
// made afresh from the models' records whenever a list is drawn; money is held as text only.
// Aggregate initialisation in field order is the memberwise constructor.
struct UnifiedActivity {
    enum class Provider { stripe, revenueCat };
    enum class Outcome { succeeded, failed, refund, neutral };
    // How a view tints an outcome's mark: the desktop's standard green, red and orange, and the
    // primary text colour.
    enum class Tint { green, red, orange, primary };

    QString id;
    Provider provider = Provider::stripe;
    Outcome outcome = Outcome::neutral;
    QDateTime date;
    QString title;
    QString detail;  // may be empty
    std::optional<QString> amount;
    QString entryName;  // the Stripe account or RevenueCat project

    // The payment row: "stripe:<id>", the status as outcome and detail, the received money.
    static UnifiedActivity payment(const StripePaymentIntent& payment, const QString& accountName);
    // The refund row of a balance transaction: "stripe-refund:<id>", the category as detail.
    static UnifiedActivity refund(const StripeBalanceTransaction& refund,
                                  const QString& accountName);
    // The event row: "revenuecat:<project id, else project name>:<id>".
    static UnifiedActivity event(const RevenueCatCustomerEvent& event, const QString& projectName);

    // "Stripe" or "RevenueCat".
    QString providerName() const;
    // The provider name, " · " and the entry name.
    QString sourceLabel() const;

    // Payment rows for every payment in order, then refund rows for the refunds among the
    // transactions in order; not sorted.
    static std::vector<UnifiedActivity> stripeRows(
        const std::vector<StripePaymentIntent>& payments,
        const std::vector<StripeBalanceTransaction>& transactions, const QString& accountName);
    // "succeeded" (any case) succeeded, "requires_payment_method" failed, anything else neutral.
    static Outcome stripeOutcome(QStringView status);
    // By substring of the upper-cased type, first hit: REFUND; FAILED or BILLING_ISSUE;
    // PURCHASE or RENEW succeeded; otherwise neutral.
    static Outcome revenueCatOutcome(QStringView type);

    // Stripe rows, then RevenueCat rows, newest first by a stable sort: on equal dates Stripe
    // comes before RevenueCat and a payment before a refund. Nothing is dropped or merged.
    static std::vector<UnifiedActivity> merged(std::vector<UnifiedActivity> stripeRows,
                                               const std::vector<UnifiedActivity>& revenueCatRows);
    // Newest first, stable.
    static void sortNewestFirst(std::vector<UnifiedActivity>& rows);

    friend bool operator==(const UnifiedActivity&, const UnifiedActivity&) = default;
};

QString providerName(UnifiedActivity::Provider provider);
// "Succeeded", "Failed", "Refund", and empty for neutral.
QString title(UnifiedActivity::Outcome outcome);
// A symbol name; nothing draws the neutral one.
QString symbol(UnifiedActivity::Outcome outcome);
UnifiedActivity::Tint color(UnifiedActivity::Outcome outcome);

}  // namespace vk
