#pragma once

#include "ui/common/IntegrationChangeTracker.h"
#include "ui/common/UrlOpener.h"

#include <QCoroTask>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vk {
class StripeSandboxDashboardModel;
struct StripeConnectedAccount;
}  // namespace vk

namespace vk::ui {

class BusyIndicator;
class RedrawCoalescer;
class SymbolLabel;

// The screen on which the user connects Stripe accounts with restricted keys, replaces a key,
// removes an account, and decides per account whether it is shown and whether it counts in the
// totals. Every account and status belongs to the Stripe model; the screen keeps only its form
// state, and every outcome reaches the user through the model's message in the status line.
//
// The key typed into the form is a secret: the field masks it, asks input methods not to learn
// or predict it, and it is handed to the model once and cleared. It is never logged, never part
// of an accessible text, and no screen shows a stored key.
class StripeIntegrationView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "settings.stripe";
    static constexpr auto keyFieldIdentifier = "settings.stripeAPIKey";
    static constexpr auto connectIdentifier = "settings.stripeConnect";
    static constexpr auto statusIdentifier = "settings.stripeStatus";
    static constexpr auto customPermissionsPromptIdentifier = "settings.stripeCustomPermissions";
    static constexpr auto removePromptIdentifier = "settings.stripeRemoveAccount";

    enum class Prompt { removeAccount, customPermissions };

    StripeIntegrationView(StripeSandboxDashboardModel& model, QWidget* parent = nullptr,
                          UrlOpener openUrl = desktopUrlOpener(),
                          IntegrationChangeTracker tracker = {});

    // Form state, for the embedding views and the tests.
    bool isShowingAccountForm() const { return showingForm_; }
    const std::optional<QString>& accountToReplaceID() const { return accountToReplaceID_; }
    // The alert that is open, if any.
    QMessageBox* activePrompt() const { return prompt_; }

    // The actions of the screen's buttons and menus.
    void addAccount();
    void replaceKey(const QString& accountID);
    void confirmRemoval(const QString& accountID);
    void connectAccountWithEnteredKey();
    void closeAccountForm();

    // The address "Open Stripe" opens.
    static QUrl stripeKeysPage();

Q_SIGNALS:
    // A connect or removal started here has returned (tests wait for it).
    void actionFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void addHeader(QVBoxLayout* stack);
    void addIntroduction(QVBoxLayout* stack);
    void addAccountsSection(QVBoxLayout* stack);
    void addStatusLines(QVBoxLayout* stack);
    QWidget* buildPermissions();
    QWidget* buildEmptyState();
    QWidget* buildAccountForm();
    // An account's row and the parts of it that follow the model.
    struct AccountRow {
        QString id;
        bool livemode = false;
        QPointer<QWidget> widget;
        QHBoxLayout* firstLine = nullptr;
        QLabel* name = nullptr;
        QPointer<QLabel> selected;
        QToolButton* actions = nullptr;
        QCheckBox* visible = nullptr;
        QCheckBox* included = nullptr;
        // The registry's values the switches show.
        bool shownVisible = false;
        bool shownIncluded = false;
    };

    AccountRow buildAccountRow(const StripeConnectedAccount& account, QWidget* parent);
    QToolButton* buildAccountActions(const QString& id, QWidget* parent);
    QHBoxLayout* buildAccountSwitches(AccountRow& row);
    void updateAccountRow(AccountRow& row, const StripeConnectedAccount& account);
    const AccountRow* accountRow(const QString& id) const;
    void redraw();
    void redrawAccounts();
    void layOutAccountRows();
    void openPrompt(Prompt prompt, const QString& accountID = QString());
    void removeAccount(const QString& accountID);
    // Connects through the model and reports the outcome: the analytics event when the model
    // became connected, and to the screen (while it lives) why the connect failed.
    static QCoro::Task<> connectAndTrack(QPointer<StripeSandboxDashboardModel> model, QString key,
                                         std::optional<QString> replacing,
                                         IntegrationChangeTracker tracker,
                                         QPointer<StripeIntegrationView> view);

    QPointer<StripeSandboxDashboardModel> model_;
    UrlOpener openUrl_;
    IntegrationChangeTracker tracker_;

    std::optional<QString> accountToReplaceID_;
    bool showingForm_ = false;
    // The model's message as the form last opened: the outcome of an earlier attempt, which a
    // fresh form does not show under its empty field. It shows again once the model says
    // something else or a connect starts.
    std::optional<QString> earlierMessage_;
    // Why the last connect started here failed: the model's message said so, and a later refresh
    // replaces that, so the screen keeps the line until the form opens or closes again, another
    // connect or a removal starts, or the screen closes.
    std::optional<QString> failedConnect_;
    QPointer<QMessageBox> prompt_;

    SymbolLabel* connectedCount_;
    QWidget* accountsSection_;
    QPushButton* refreshButton_;
    QWidget* accountsCard_;
    QVBoxLayout* accountsList_;
    QWidget* emptyState_;
    QWidget* form_;
    QLabel* formTitle_;
    QLineEdit* keyField_;
    QLabel* testKeyNote_;
    QPushButton* connectButton_;
    QWidget* progressLine_;
    QLabel* progressText_;
    QLabel* statusLine_;
    RedrawCoalescer* redraw_;
    std::vector<AccountRow> rows_;
};

}  // namespace vk::ui
