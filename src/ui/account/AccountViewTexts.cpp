/*
 * Supplies the wording of the account views. Each function hands `catalogText` a catalogue key and
 * the English text, and keeps no result, so the lookup is repeated on every call. The key
 * identifies the entry and must match the catalogue, while the second argument can be read as
 * plain wording.
 */
#include "ui/account/AccountViewTexts.h"

#include "platform/StringCatalog.h"

namespace vk::ui::account_texts {

QString configurationMissing() {
    return catalogText("account.configurationMissing",
                       "Accounts are not available in this build of VembaKrolt.");
}
QString mode() {
    return catalogText("account.mode", "Account");
}
QString signIn() {
    return catalogText("account.signIn", "Sign In");
}
QString createAccount() {
    return catalogText("account.createAccount", "Create Account");
}
QString emailPlaceholder() {
    return catalogText("signin.emailPlaceholder", "Email");
}
QString emailLabel() {
    return catalogText("signin.emailLabel", "Email address");
}
QString passwordPlaceholder() {
    return catalogText("signin.passwordPlaceholder", "Password");
}
QString passwordLabel() {
    return catalogText("signin.passwordLabel", "Password");
}
QString confirmPassword() {
    return catalogText("account.confirmPassword", "Confirm password");
}
QString continueWithGoogle() {
    return catalogText("account.continueWithGoogle", "Continue with Google");
}
QString continueWithApple() {
    return catalogText("Continue with Apple", "Continue with Apple");
}
// Follows the form's mode: true gives "Or Sign Up With", false "Or Sign In With". Here, as for the
// Apple button, the English text is itself the key, so rewording it means changing the key as
// well.
QString dividerPhrase(bool creatingAccount) {
    return creatingAccount ? catalogText("Or Sign Up With", "Or Sign Up With")
                           : catalogText("Or Sign In With", "Or Sign In With");
}
QString forgotPassword() {
    return catalogText("account.forgotPassword", "Forgot password?");
}
QString passwordMismatch() {
    return catalogText("account.passwordMismatch", "The passwords don\u2019t match.");
}
QString recoveryTitle() {
    return catalogText("account.recoveryTitle", "Reset your password");
}
QString newPassword() {
    return catalogText("account.newPassword", "New password");
}
QString updatePassword() {
    return catalogText("account.updatePassword", "Update Password");
}
QString signedInAs() {
    return catalogText("account.signedInAs", "Signed in as");
}
QString signOut() {
    return catalogText("account.signOut", "Sign Out");
}
// Replaces the `deleteAccount()` title on the button while a deletion runs.
QString deleting() {
    return catalogText("account.deleting", "Deleting Account\u2026");
}
QString deleteAccount() {
    return catalogText("account.deleteAccount", "Delete Account");
}
// Serves as both the window title and the main text of the confirmation alert.
QString deleteTitle() {
    return catalogText("account.deleteTitle", "Delete your VembaKrolt account?");
}
QString deleteExplanation() {
    // The adjacent literals join into one string, so the space ending each piece must stay.
    return catalogText("account.deleteExplanation",
                       "This permanently deletes your account and the bug reports linked to it, "
                       "signs you out and erases VembaKrolt\u2019s data on this computer. Your "
                       "Stripe and RevenueCat accounts are not affected.");
}
// Reads the same in English as `deleteAccount()`, but has its own key so that the alert's button
// can be worded separately.
QString deleteConfirm() {
    return catalogText("account.deleteConfirm", "Delete Account");
}
QString cancel() {
    return catalogText("account.cancel", "Cancel");
}
QString cancelWebSignIn() {
    return catalogText("signin.cancelWebSignIn", "Cancel sign-in in the browser");
}

}  // namespace vk::ui::account_texts
