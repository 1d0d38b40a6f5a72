#pragma once

#include "ui/account/AuthenticationToast.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace vk {
class AccountSessionStore;
}

namespace vk::ui {

class AuthenticationToastPresenter;
class ProgressButton;
class SegmentedControl;
class SymbolLabel;

// The form through which a user signs in to the optional account with e-mail and password,
// creates an account, asks for a password-reset e-mail, continues with Google or Apple, and sets
// a new password after opening a recovery link. It holds only what is being typed and a few
// flags; every action is a call on the shared session store, whose outcome the form turns into a
// toast and, with `showsFeedback`, into notice and error lines under the form.
//
// Typed values live as long as the form; a host that rebuilds it starts empty, in sign-in mode.
class AccountAuthenticationView final : public QWidget {
    Q_OBJECT
public:
    // The five text fields, for focus.
    enum class CredentialField {
        email,
        password,
        confirmation,
        recoveryPassword,
        recoveryConfirmation
    };

    explicit AccountAuthenticationView(AccountSessionStore& account, bool showsFeedback = true,
                                       QWidget* parent = nullptr);

    bool showsFeedback() const { return showsFeedback_; }
    bool isCreatingAccount() const { return createAccount_; }
    bool isAppleAuthorizationInProgress() const { return isAppleAuthorizationInProgress_; }
    // Submit allowed: configured, idle, an e-mail that is not blank, a password, and in
    // create-account mode a matching confirmation.
    bool canSubmitCredentials() const;
    // Update allowed: idle, a new password, and the same text repeated.
    bool canUpdatePassword() const;
    AuthenticationToastPresenter& toasts() const { return *toasts_; }

Q_SIGNALS:
    // An action's store operation has returned and its outcome is shown (tests wait for it).
    void actionFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSignInForm();
    // The sign-in form, top to bottom.
    void addCredentialFields(QWidget* form, QVBoxLayout* stack);
    QWidget* makeDivider(QWidget* form);
    QHBoxLayout* makeProviderButtons(QWidget* form);
    // Submit, forgotten password and the mismatch note.
    void addSubmitRows(QWidget* form, QVBoxLayout* stack);
    QWidget* buildRecoveryForm();
    QLineEdit* makeField(const QString& identifier, const QString& placeholder, bool secret);
    void setCreatingAccount(bool creating);
    void refresh();

    QCoro::Task<> submitCredentials();
    QCoro::Task<> requestPasswordReset();
    QCoro::Task<> signInWithGoogle();
    QCoro::Task<> signInWithApple();
    QCoro::Task<> updatePassword();
    void showAccountOutcomeIfNeeded();
    void presentToast(const QString& message, AuthenticationToast::Kind kind);

    QPointer<AccountSessionStore> account_;
    const bool showsFeedback_;
    bool createAccount_ = false;
    bool isAppleAuthorizationInProgress_ = false;

    SymbolLabel* configurationLabel_;
    QWidget* signInForm_;
    QWidget* recoveryForm_;
    SegmentedControl* modePicker_;
    QLineEdit* email_;
    QLineEdit* password_;
    QLineEdit* confirmation_;
    QLabel* dividerText_;
    QPushButton* google_;
    QPushButton* apple_;
    // Ends a provider sign-in that waits for the browser (whose tab the user may have closed).
    QPushButton* cancelWebSignIn_;
    ProgressButton* submit_;
    QPushButton* forgotPassword_;
    QLabel* mismatch_;
    QLineEdit* recoveryPassword_;
    QLineEdit* recoveryConfirmation_;
    QPushButton* update_;
    QLabel* recoveryMismatch_;
    QLabel* noticeLine_ = nullptr;
    QLabel* errorLine_ = nullptr;
    AuthenticationToastPresenter* toasts_;
};

}  // namespace vk::ui
