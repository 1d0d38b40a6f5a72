#pragma once

#include <QCoroTask>
#include <QMessageBox>
#include "ui/account/AccountAuthenticationView.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace vk {
class AccountSessionStore;
}

namespace vk::ui {

class ElidedLabel;
class ProgressButton;
class SymbolLabel;

// The account screen of the dashboard: whether the account service is configured, who is signed
// in, sign-out and account deletion (after a confirmation), the sign-in form while nobody is
// signed in or a password-recovery session is active, the store's last notice and error, and the
// way to the settings window. Everything it shows follows the session store.
class AccountSettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "account.settings";
    static constexpr auto deleteConfirmationIdentifier = "account.deleteConfirmation";

    // `openSettings` shows the settings window or brings it to the front (the shell provides it).
    AccountSettingsView(AccountSessionStore& account, std::function<void()> openSettings,
                        QWidget* parent = nullptr);

    // The embedded sign-in form, while it is shown.
    AccountAuthenticationView* authenticationView() const { return form_; }
    bool isConfirmingAccountDeletion() const { return confirmation_ != nullptr; }
    QMessageBox* deleteConfirmation() const { return confirmation_; }

Q_SIGNALS:
    // A sign-out or deletion started here has finished (tests wait for it).
    void actionFinished();

private:
    QWidget* buildSignedInBlock();
    void refresh();
    void confirmAccountDeletion();
    QCoro::Task<> signOut();
    QCoro::Task<> deleteAccount();

    QPointer<AccountSessionStore> account_;
    std::function<void()> openSettings_;

    SymbolLabel* configurationNotice_;
    QWidget* accountBlock_;
    QWidget* signedInBlock_;
    ElidedLabel* email_;
    ProgressButton* signOut_;
    ProgressButton* deleteAccount_;
    // Which of this screen's own operations runs: each button shows progress for its own only.
    bool signingOut_ = false;
    bool deleting_ = false;
    QPointer<AccountAuthenticationView> form_;
    QLabel* noticeLine_;
    QLabel* errorLine_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace vk::ui
