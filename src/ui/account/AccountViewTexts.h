#pragma once

#include <QString>

namespace vk::ui::account_texts {

// The labels of the account views, looked up in the application's text catalogue when shown
// (the English text stands in when the catalogue has no entry).
QString configurationMissing();
QString mode();
QString signIn();
QString createAccount();
QString emailPlaceholder();
QString emailLabel();
QString passwordPlaceholder();
QString passwordLabel();
QString confirmPassword();
QString continueWithGoogle();
QString continueWithApple();
QString dividerPhrase(bool creatingAccount);
QString forgotPassword();
QString passwordMismatch();
QString recoveryTitle();
QString newPassword();
QString updatePassword();
QString signedInAs();
QString signOut();
QString deleting();
QString deleteAccount();
QString deleteTitle();
QString deleteExplanation();
QString deleteConfirm();
QString cancel();
// The accessible name of the Cancel that ends a provider sign-in waiting for the browser.
QString cancelWebSignIn();

}  // namespace vk::ui::account_texts
