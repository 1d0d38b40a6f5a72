/*
 * Turns Stripe failures into the sentences the user reads. stripeErrorMessage() holds the main
 * mapping; the connect variant replaces two of its texts and passes the other errors on, while the
 * store variant first takes out the Stripe error that a storage failure may carry. Failures
 * without a text of their own end in stripeStatusUnavailableText(), so they read the same
 * whichever function was asked.
 */
#include "stripe/StripeErrorText.h"

#include "platform/StringCatalog.h"

namespace vk {

QString stripeErrorMessage(StripeSandboxError error, const std::optional<QString>& permission) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new one. The return after the switch covers a value that matches no case.
    switch (error) {
        case StripeSandboxError::invalidKey:
            return catalogText("stripe.invalidKey",
                               "That isn't a Stripe restricted key. Paste a read-only restricted "
                               "key from your Stripe dashboard.");
        case StripeSandboxError::missingKey:
            return catalogText("stripe.statusMissingKey",
                               "Stripe isn't connected. Add a read-only restricted key to "
                               "connect an account.");
        case StripeSandboxError::network:
            return catalogText("stripe.statusNetwork",
                               "Stripe couldn't be reached. Check your connection, then refresh.");
        case StripeSandboxError::rejected:
            return catalogText("stripe.statusRejected",
                               "Stripe rejected this key. It may have been revoked or expired; "
                               "create a new restricted key and connect again.");
        case StripeSandboxError::permissionDenied:
            // The name is filled in after uiText() returns, so the text passed to it stays
            // constant, with %1 in place. "Balance: Read" gives "Stripe needs the Balance: Read
            // permission on this restricted key."
            if (permission) {
                return uiText(
                           "Stripe needs the %1 permission on this restricted key. Enable it in "
                           "Stripe, then refresh.")
                    .arg(*permission);
            }
            // Without a name the text must be a different sentence, or the user would see a bare
            // %1.
            return uiText(
                "Stripe denied access to a required read permission. Check the setup "
                "instructions, then refresh.");
        case StripeSandboxError::modeMismatch:
            return catalogText("stripe.statusModeMismatch",
                               "This key belongs to a different Stripe mode (live or test) than "
                               "this account.");
        case StripeSandboxError::invalidResponse:
            return stripeStatusUnavailableText();
        case StripeSandboxError::tooManyTransactions:
            return uiText(
                "This period has too much activity to total safely. Choose a shorter period.");
        // This text and the next promise a later refresh, which only makes sense for an account
        // that is already connected; stripeConnectErrorMessage() therefore handles both errors
        // itself.
        case StripeSandboxError::rateLimited:
            return catalogText("stripe.statusBusy",
                               "Stripe is busy right now. The figures will refresh shortly.");
        case StripeSandboxError::unavailable:
            return catalogText("stripe.statusServiceUnavailable",
                               "Stripe is unavailable right now. The figures will refresh when "
                               "it is back.");
    }
    return stripeStatusUnavailableText();
}

QString stripeConnectErrorMessage(StripeSandboxError error,
                                  const std::optional<QString>& permission) {
    // These two checks must come before the call to stripeErrorMessage(), which would answer with
    // the refresh texts. An error such as rejected falls through and reads the same as outside a
    // connect.
    if (error == StripeSandboxError::rateLimited) {
        return catalogText("stripe.connectBusy",
                           "Stripe is busy right now. Try connecting again in a moment.");
    }
    if (error == StripeSandboxError::unavailable) {
        return catalogText("stripe.connectUnavailable",
                           "Stripe is unavailable right now. Try connecting again later.");
    }
    return stripeErrorMessage(error, permission);
}

QString stripeStoreErrorMessage(const StripeStoreError& error) {
    const std::optional<StripeSandboxError> stripe = error.stripeError();
    // No permission name is passed, so a carried permissionDenied gets the general sentence about
    // a required read permission.
    return stripe ? stripeErrorMessage(*stripe) : stripeStatusUnavailableText();
}

QString stripeStatusUnavailableText() {
    return catalogText("stripe.statusUnavailable",
                       "Stripe data is unavailable right now. Try refreshing in a moment.");
}

QString stripeDisconnectedText() {
    return catalogText("stripe.disconnected", "Stripe is disconnected.");
}

}  // namespace vk
