#pragma once

#include "ui/account/AccountAuthenticationView.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedLayout;

namespace vk {
class AccountSessionStore;
}

namespace vk::ui {

// The content of the "Reset password" window. It follows the session store through the whole
// recovery: verifying the link, choosing the new password with the sign-in form, the new password
// saved, or the link refused. It holds no state of its own.
class PasswordRecoveryCallbackView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "auth.passwordRecovery";

    enum class State { newPassword, passwordUpdated, linkFailed, verifying };

    explicit PasswordRecoveryCallbackView(AccountSessionStore& account, QWidget* parent = nullptr);

    // The state for the store's current values: the first rule that holds wins.
    static State stateFor(const AccountSessionStore& account);
    State state() const { return state_; }
    // The embedded form while the new-password state is shown.
    AccountAuthenticationView* authenticationView() const { return form_; }

private:
    QWidget* buildNewPasswordPage();
    QWidget* buildPasswordUpdatedPage();
    QWidget* buildLinkFailedPage();
    QWidget* buildVerifyingPage();
    void refresh();

    QPointer<AccountSessionStore> account_;
    State state_ = State::verifying;
    QStackedLayout* pages_;
    QWidget* newPasswordPage_;
    QWidget* newPasswordFrame_;
    QWidget* passwordUpdatedPage_;
    QWidget* linkFailedPage_;
    QWidget* verifyingPage_;
    QLabel* failureMessage_;
    QPointer<AccountAuthenticationView> form_;
};

}  // namespace vk::ui
