#pragma once

#include "models/stripe/TrayReportingScope.h"
#include "revenuecat/KeychainRevenueCatTokenStore.h"
#include "revenuecat/RevenueCatOAuthService.h"
#include "revenuecat/RevenueCatProject.h"
#include "stripe/StripeReportingPeriod.h"
#include "ui/common/IntegrationChangeTracker.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vk {
class AccountSessionStore;
class RevenueCatReportingModel;
}  // namespace vk

namespace vk::ui {

class ProgressButton;
class RedrawCoalescer;
class SymbolLabel;

// The panel through which the user grants read-only access to RevenueCat, sees whether this
// computer holds a grant, removes it again, and chooses per project whether it is shown and
// whether it counts in the totals. The grant lives in the token item, the project choices in
// the model; the panel keeps only view state.
class RevenueCatIntegrationView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "integration.revenueCat";

    using ConnectResult = RevenueCatOAuthService::Result<RevenueCatOAuthTokens>;
    // Runs the OAuth connection with the backend client, reporting each stage.
    using Connector = std::function<QCoro::Task<ConnectResult>(
        std::shared_ptr<BackendClient>, std::function<void(RevenueCatOAuthService::ConnectStage)>)>;

    // The connection through the given OAuth service, its browser hand-off anchored at the window
    // of `presentingFrom`.
    static Connector connectorFor(std::shared_ptr<RevenueCatOAuthService> service,
                                  QPointer<QWidget> presentingFrom = {});

    struct Options {
        // The reporting period and currency of each refresh started here, asked as it starts (the
        // hosts pass the tray's, which the user may change while the panel is open); absent: this
        // month in USD.
        std::function<TrayReportingScope()> scope;
        // The token item whose presence says whether this computer holds a grant; absent: the
        // model's own.
        std::optional<KeychainRevenueCatTokenStore> tokenStore;
        // Absent: the model's OAuth service.
        Connector connect;
        // Ends the browser step of a running connection, which then fails as cancelled by the
        // user. Absent with `connect`: the model's OAuth service; absent otherwise: no Cancel.
        std::function<void()> cancel;
        // Reports connections and disconnections; none reports nothing.
        IntegrationChangeTracker tracker;
        std::function<QDateTime()> now;
    };

    struct StatusText {
        QString text;
        bool isError = true;
        friend bool operator==(const StatusText&, const StatusText&) = default;
    };
    // What a failed connection says, and whether it reads as an error.
    static StatusText connectFailureText(const RevenueCatOAuthFailure& failure);

    RevenueCatIntegrationView(RevenueCatReportingModel& model, AccountSessionStore& account,
                              Options options, QWidget* parent = nullptr);

    // Whether the panel shows RevenueCat as connected: the model's word once a load has read the
    // grant, the token item's before.
    bool isConnected() const;
    bool isConnecting() const { return isConnecting_; }
    // The status line: the panel's own message, else what the model says now.
    std::optional<QString> message() const;
    bool messageIsError() const;
    QMessageBox* activePrompt() const { return prompt_; }

    // The connection flow; a second call while one runs returns at once (two flows would race
    // on the one token item).
    QCoro::Task<> connectRevenueCat();
    // Learns from the token item whether a grant is stored.
    QCoro::Task<> refreshStatus();
    QCoro::Task<> disconnectRevenueCat();
    void askForPermissionNotice();
    void askToDisconnect();
    // Ends a connection that waits for the browser: it fails as cancelled, and Connect is free.
    void cancelConnection();

Q_SIGNALS:
    // A connect, status check or disconnect started here has finished (tests wait for it).
    void actionFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The view, top to bottom.
    void buildHeader(QVBoxLayout* column);
    void buildPermissions(QVBoxLayout* column);
    void buildButtons(QVBoxLayout* column);
    void buildProjectBox(QVBoxLayout* column);
    // The sign-in note, the progress line and the status line.
    void buildStatusLines(QVBoxLayout* column);
    // Shows each stage of a connection while this view lives.
    std::function<void(RevenueCatOAuthService::ConnectStage)> stageReporter();
    // What a finished connection says: the model's message or the project it loaded.
    void showConnectedMessage(const QPointer<RevenueCatReportingModel>& model);
    void redraw();
    void redrawProjects();
    // A user is signed in to the application's account.
    bool isSignedIn() const;
    // The token item holds a grant whose access has expired and that no load has renewed: kept
    // for a later sign-in to renew, and removed by Disconnect all the same.
    bool keepsExpiredGrant() const;
    void refreshProjectData();
    QDateTime now() const;
    TrayReportingScope scope() const;

    QPointer<RevenueCatReportingModel> model_;
    QPointer<AccountSessionStore> account_;
    Options options_;
    // Whether the token item holds a grant, as last learned (or learned from a connection).
    bool isConnected_ = false;
    // When the access of the grant the token item held, as last read, expires; none when the item
    // held none or was not read.
    std::optional<QDateTime> storedGrantExpiresAt_;
    bool isConnecting_ = false;
    // The connection waits for the browser to come back.
    bool awaitingBrowser_ = false;
    // The status line shows the model's message as it is now, not a copy of what it was.
    bool showsModelMessage_ = false;
    std::optional<QString> progressMessage_;
    std::optional<QString> message_;
    bool messageIsError_ = false;
    QPointer<QMessageBox> prompt_;

    SymbolLabel* connectionLabel_;
    ProgressButton* connectButton_;
    QPushButton* disconnectButton_;
    QWidget* projectBox_;
    QVBoxLayout* projectRows_;
    // The projects the rows were built for; the rows are rebuilt only when these change, so a
    // click on a check box keeps the focus on it.
    std::vector<RevenueCatProject> rowProjects_;
    QLabel* signInNote_;
    QWidget* progressLine_;
    QLabel* progressText_;
    QPushButton* cancelButton_;
    QLabel* statusLine_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
