#pragma once

#include <QString>

#include <optional>

#include "stripe/StripeSandboxError.h"
#include "stripe/StripeStoreError.h"

namespace vk {

// Names of the restricted-key read permissions, as the error text shows them. Each caller passes
// the one that guards the request that failed.
namespace StripePermission {
inline constexpr char accountRead[] = "Account: Read";
inline constexpr char balanceRead[] = "Balance: Read";
inline constexpr char balanceTransactionsRead[] = "Balance transactions: Read";
inline constexpr char paymentIntentsRead[] = "Payment Intents: Read";
inline constexpr char subscriptionsRead[] = "Subscriptions: Read";
inline constexpr char customersRead[] = "Customers: Read";
inline constexpr char invoicesRead[] = "Invoices: Read";
}  // namespace StripePermission

// The text the user reads for a Stripe failure. The permission name is used only for
// permissionDenied. Never contains a key or any other secret.
QString stripeErrorMessage(StripeSandboxError error,
                           const std::optional<QString>& permission = std::nullopt);

// The text of a failed connect: as stripeErrorMessage(), except that Stripe busy (429) or down
// (5xx) asks to connect again, since nothing is connected yet that could refresh later.
QString stripeConnectErrorMessage(StripeSandboxError error,
                                  const std::optional<QString>& permission = std::nullopt);

// The text of a key, registry or history failure: the Stripe error it carries (a stored key that
// is no restricted key), else the status-unavailable text.
QString stripeStoreErrorMessage(const StripeStoreError& error);

// "stripe.statusUnavailable": shown for invalid responses and for every failure that is not a
// Stripe error (keychain, registry, coding).
QString stripeStatusUnavailableText();
// "stripe.disconnected": shown when the account's key has been removed.
QString stripeDisconnectedText();

}  // namespace vk
