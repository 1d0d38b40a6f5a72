/*
 * Lets the user connect and disconnect RevenueCat and choose which projects are shown and counted.
 * The constructor builds the widgets once; later changes go into the state fields, and redraw
 * turns those and the model's state into texts, colours and visibility. Connecting runs from the
 * permission notice through the connector to a refresh of the model, disconnecting from a
 * confirmation to the model. Showing the view reads the token store again. These steps are
 * coroutines during which the view may be destroyed, so they check a QPointer to it after waiting
 * and before touching its members.
 */
#include "ui/revenuecat/RevenueCatIntegrationView.h"

#include "platform/StringCatalog.h"

#include "account/AccountSessionStore.h"
#include "models/revenuecat/AccountSessionRevenueCatSession.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "platform/Clock.h"
#include "reporting/RevenueCatConnectionStatus.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Icons.h"
#include "ui/common/PlainTextToolTip.h"
#include "ui/common/ProgressButton.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;
using Stage = RevenueCatOAuthService::ConnectStage;

namespace {

// What disconnecting removes, and what it leaves on RevenueCat's side: said by the confirmation,
// and by the button's own help text before it is pressed. The grant goes whether or not it has
// expired; an expired one is otherwise kept, for a later sign-in to renew, so when the token item
// holds one the text names it.
QString disconnectExplanation(bool expiredGrantKept) {
    if (expiredGrantKept) {
        return uiText(
            "This removes the saved RevenueCat tokens from this computer, including the expired "
            "grant kept for renewal. To revoke VembaKrolt\u2019s authorization on RevenueCat, "
            "also revoke it under Account \u2192 Security \u2192 Active OAuth tokens.");
    }
    return uiText(
        "This removes the saved RevenueCat tokens from this computer. To revoke VembaKrolt\u2019s "
        "authorization on RevenueCat, also revoke it under Account \u2192 Security \u2192 "
        "Active OAuth tokens.");
}

}  // namespace

// Turns a failed connection into the text for the status line and a flag that tells whether redraw
// paints it as an error. A failure that is not a service error gets the general advice to check
// the connection.
RevenueCatIntegrationView::StatusText RevenueCatIntegrationView::connectFailureText(
    const RevenueCatOAuthFailure& failure) {
    const auto* error = std::get_if<RevenueCatOAuthServiceError>(&failure);
    if (error == nullptr) {
        return {uiText("RevenueCat could not be connected. Check your connection and "
                       "try again."),
                true};
    }
    using Kind = RevenueCatOAuthServiceError::Kind;
    const auto text = [](const char* message) {
        return StatusText{QString::fromUtf8(message), true};
    };
    switch (error->kind) {
        case Kind::providerRejected: {
            const QString& code = error->providerError;
            if (code == QLatin1String("invalid_grant")) {
                return text("RevenueCat rejected the authorization grant. Try connecting again.");
            }
            if (code == QLatin1String("invalid_client") ||
                code == QLatin1String("unauthorized_client") ||
                code == QLatin1String("invalid_request") ||
                code == QLatin1String("unsupported_grant_type")) {
                return text(
                    "RevenueCat couldn\u2019t finish connecting. Try again later or "
                    "contact support.");
            }
            if (code == QLatin1String("invalid_scope")) {
                return text("RevenueCat permissions need attention. Contact support.");
            }
            if (code == QLatin1String("server_error")) {
                return text("RevenueCat is temporarily unavailable. Try again later.");
            }
            // A provider code not listed above still gets a readable text, without showing the raw
            // code to the user.
            return text("RevenueCat could not complete OAuth token exchange.");
        }
        // With no missing scopes listed, a general sentence is shown. Otherwise both lists are
        // named: missing scopes a and b with nothing granted end in "permissions: a, b. Granted
        // scopes returned: none returned".
        case Kind::scopeMismatch:
            if (error->missingScopes.isEmpty()) {
                return text(
                    "The authorized RevenueCat permissions do not match the required "
                    "read access.");
            }
            return {uiText("RevenueCat did not grant these required read permissions: ") +
                        error->missingScopes.join(QStringLiteral(", ")) +
                        QStringLiteral(". Granted scopes returned: ") +
                        (error->grantedScopes.isEmpty()
                             ? QStringLiteral("none returned")
                             : error->grantedScopes.join(QStringLiteral(", "))),
                    true};
        case Kind::invalidConfiguration:
            return text("RevenueCat OAuth is not configured correctly.");
        case Kind::configurationRequestFailed:
            return text("RevenueCat authorization configuration could not be loaded.");
        case Kind::authorizationFailed:
            return text("The RevenueCat authorization page could not be opened.");
        case Kind::authorizationDenied:
            return text("RevenueCat authorization was denied.");
        case Kind::callbackFailed:
            return text("The RevenueCat callback could not be completed.");
        case Kind::exchangeRequestFailed:
            return text("The secure RevenueCat token exchange failed.");
        case Kind::providerUnavailable:
            return text("RevenueCat is temporarily unavailable. Try again later.");
        case Kind::invalidOAuthRequest:
            return text("RevenueCat rejected the OAuth request configuration.");
        case Kind::sessionExpired:
            return text("Your VembaKrolt session expired. Sign in and try again.");
        case Kind::rateLimited:
            return text(
                "RevenueCat is receiving too many requests. Wait a moment and try "
                "again.");
        case Kind::invalidTokenResponse:
            return text("RevenueCat returned an unexpected token response.");
        // The user's own choice is not an error, so the flag is false and the line keeps the
        // secondary text colour.
        case Kind::userCancelled:
            return {uiText("RevenueCat authorization was cancelled."), false};
    }
    // The switch has no default, so a compiler that checks enum switches can point out a kind
    // without a case. This line answers for such a value at run time.
    return text("RevenueCat could not complete OAuth token exchange.");
}

// Builds the connector used when the options bring none. The closure shares ownership of the
// service but watches the widget through a QPointer, so a widget that is gone gives a null window
// instead of a dangling one.
RevenueCatIntegrationView::Connector RevenueCatIntegrationView::connectorFor(
    std::shared_ptr<RevenueCatOAuthService> service, QPointer<QWidget> presentingFrom) {
    return [service, presentingFrom](
               std::shared_ptr<BackendClient> client,
               std::function<void(Stage)> onStage) -> QCoro::Task<ConnectResult> {
        if (!service) {
            // The caller expects a task, so the failure is wrapped in a small coroutine called on
            // the spot. It takes the failure as a parameter by value and captures nothing: the
            // parameter lives in the coroutine's frame, while captures would end with the
            // temporary lambda.
            return [](RevenueCatOAuthFailure failure)
                       -> QCoro::Task<ConnectResult> {
                co_return std::unexpected(std::move(failure));
            }(RevenueCatOAuthServiceError::of(
                           RevenueCatOAuthServiceError::Kind::invalidConfiguration));
        }
        QObject* window = presentingFrom ? presentingFrom->window() : nullptr;
        return service->connect(std::move(client), std::move(onStage), window);
    };
}

RevenueCatIntegrationView::RevenueCatIntegrationView(RevenueCatReportingModel& model,
                                                     AccountSessionStore& account, Options options,
                                                     QWidget* parent)
    : QWidget(parent), model_(&model), account_(&account), options_(std::move(options)) {
    // Options that were left out are filled from the model. The token store has to be settled
    // before the view is first shown, since refreshStatus reads it from there and does nothing
    // without one.
    if (!options_.tokenStore) {
        options_.tokenStore = model.tokenStore();
    }
    if (!options_.connect) {
        // The default cancel action belongs to the default connector. A caller that passes its own
        // connector without a cancel action gets no Cancel button, because redraw shows it only
        // when the action exists.
        options_.connect = connectorFor(model.oauthService(), this);
        if (!options_.cancel) {
            // Holds the service weakly, so this closure does not keep it alive; once the service
            // is gone, cancelling does nothing.
            options_.cancel = [service = std::weak_ptr(model.oauthService())] {
                if (const auto running = service.lock()) {
                    running->cancelAuthorization();
                }
            };
        }
    }
    theme::setIdentifier(this, QLatin1String(identifier), uiText("RevenueCat connection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    buildHeader(column);

    buildPermissions(column);

    buildButtons(column);

    buildProjectBox(column);

    buildStatusLines(column);
    column->addStretch(1);

    // Comes after the build methods, because redraw uses the widgets they create without checking
    // them. Changes of the model and the account go through the coalescer, while the direct call
    // gives the view its first state.
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &RevenueCatReportingModel::changed, redraw_, &RedrawCoalescer::request);
    connect(&account, &AccountSessionStore::changed, redraw_, &RedrawCoalescer::request);
    redraw();
}

void RevenueCatIntegrationView::buildHeader(QVBoxLayout* column) {
    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(9);
    auto* logo = new QLabel(this);
    icons::setSymbol(logo, QStringLiteral("chart.line.uptrend.xyaxis"), 25, theme::brown());
    header->addWidget(logo);
    header->addWidget(theme::makeLabel(QStringLiteral("RevenueCat"), TextStyle::title3,
                                       theme::brown(), this, QFont::DemiBold));
    header->addStretch(1);
    // Starts as a plain circle without text; redraw sets both from the connection state.
    connectionLabel_ = new SymbolLabel(QStringLiteral("circle"), QString(), TextStyle::subheadline,
                                       theme::secondaryText(), this);
    connectionLabel_->setObjectName(QStringLiteral("integration.revenueCatConnection"));
    header->addWidget(connectionLabel_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* intro = theme::makeLabel(uiText("Connect your RevenueCat account to this computer. Your "
                                          "reporting data stays on this device."),
                                   TextStyle::subheadline, theme::secondaryText(), this);
    intro->setWordWrap(true);
    column->addWidget(intro);
}

void RevenueCatIntegrationView::buildPermissions(QVBoxLayout* column) {
    // The six read permissions.
    auto* permissions = new QVBoxLayout();
    permissions->setContentsMargins(0, 2, 0, 2);
    permissions->setSpacing(7);
    auto* lead = theme::makeLabel(
        uiText(
            "VembaKrolt needs these six read permissions to load reports and match overlapping "
            "Stripe subscriptions. Customer IDs are used only in memory and are not displayed or "
            "saved."),
        TextStyle::subheadline, theme::secondaryText(), this);
    lead->setWordWrap(true);
    permissions->addWidget(lead);
    for (const QString& permission :
         {uiText("Project list"), uiText("App configuration"), uiText("Overview metrics"),
          uiText("Chart metrics"), uiText("Customer events (read-only)"),
          uiText("Customer subscriptions (read-only)")}) {
        permissions->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle"), permission,
                                               TextStyle::footnote, theme::secondaryText(), this));
    }
    column->addLayout(permissions);
}

void RevenueCatIntegrationView::buildButtons(QVBoxLayout* column) {
    connectButton_ = new ProgressButton(uiText("Connect RevenueCat"), this,
                                        ProgressButton::Placement::afterLabel);
    connectButton_->setObjectName(QStringLiteral("integration.revenueCatConnect"));
    theme::stylePrimaryButton(connectButton_, 34);
    // Leads to the permission notice, not straight to the connection: connectRevenueCat runs once
    // the notice is accepted. The disconnect button likewise goes through its confirmation first.
    connect(connectButton_, &QPushButton::clicked, this,
            &RevenueCatIntegrationView::askForPermissionNotice);
    column->addWidget(connectButton_, 0, Qt::AlignLeft);

    disconnectButton_ = new QPushButton(uiText("Disconnect RevenueCat"), this);
    disconnectButton_->setObjectName(QStringLiteral("integration.revenueCatDisconnect"));
    theme::styleDestructiveButton(disconnectButton_);
    connect(disconnectButton_, &QPushButton::clicked, this,
            &RevenueCatIntegrationView::askToDisconnect);
    column->addWidget(disconnectButton_, 0, Qt::AlignLeft);
}

void RevenueCatIntegrationView::buildProjectBox(QVBoxLayout* column) {
    auto* box = new QGroupBox(uiText("RevenueCat projects"), this);
    box->setObjectName(QStringLiteral("integration.revenueCatProjects"));
    box->setFont(theme::font(TextStyle::subheadline, QFont::DemiBold));
    projectBox_ = box;
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setSpacing(10);
    auto* boxNote = theme::makeLabel(
        uiText("Choose which projects appear in reports and which contribute to RevenueCat totals. "
               "These choices are saved on this computer."),
        TextStyle::footnote, theme::secondaryText(), box);
    boxNote->setWordWrap(true);
    boxColumn->addWidget(boxNote);
    // Left empty here. redrawProjects fills this inner layout and can clear it again without
    // touching the note above it.
    projectRows_ = new QVBoxLayout();
    projectRows_->setSpacing(10);
    boxColumn->addLayout(projectRows_);
    column->addWidget(projectBox_);
}

void RevenueCatIntegrationView::buildStatusLines(QVBoxLayout* column) {
    signInNote_ = theme::makeLabel(uiText("Sign in to VembaKrolt before connecting RevenueCat."),
                                   TextStyle::footnote, theme::secondaryText(), this);
    signInNote_->setObjectName(QStringLiteral("integration.revenueCatSignIn"));
    column->addWidget(signInNote_);

    // The indicator, the text and the Cancel button are children of this widget, so hiding it
    // takes them all off the view. The Cancel button has a narrower condition of its own in
    // redraw.
    progressLine_ = new QWidget(this);
    progressLine_->setObjectName(QStringLiteral("integration.revenueCatProgress"));
    auto* progress = new QHBoxLayout(progressLine_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->addWidget(new BusyIndicator(14, theme::gold(), progressLine_));
    progressText_ =
        theme::makeLabel(QString(), TextStyle::footnote, theme::secondaryText(), progressLine_);
    progress->addWidget(progressText_, 1);
    // The browser's tab may be closed without a word to us: this is the way out of the wait.
    cancelButton_ = new QPushButton(uiText("Cancel"), progressLine_);
    theme::setIdentifier(cancelButton_, QStringLiteral("integration.revenueCatCancel"),
                         uiText("Cancel connecting RevenueCat"));
    theme::styleSecondaryButton(cancelButton_);
    connect(cancelButton_, &QPushButton::clicked, this,
            &RevenueCatIntegrationView::cancelConnection);
    progress->addWidget(cancelButton_);
    column->addWidget(progressLine_);

    statusLine_ = theme::makeLabel(QString(), TextStyle::footnote, theme::secondaryText(), this);
    statusLine_->setObjectName(QStringLiteral("integration.revenueCatStatus"));
    statusLine_->setWordWrap(true);
    column->addWidget(statusLine_);
}

// A clock given in the options comes first, then the model's, then the system time in UTC. Using
// the model's clock keeps the expiry check here on the same time as the model.
QDateTime RevenueCatIntegrationView::now() const {
    if (options_.now) {
        return options_.now();
    }
    if (model_ && model_->clock()) {
        return model_->clock()->now();
    }
    return QDateTime::currentDateTimeUtc();
}

void RevenueCatIntegrationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The stored grant may have changed while the view was hidden, so it is read again on showing.
    // The returned task is not awaited; a QCoro task runs on after its object is dropped.
    refreshStatus();
}

bool RevenueCatIntegrationView::isSignedIn() const {
    return account_ && account_->accountEmail().has_value();
}

// Combines the model's state with isConnected_, which holds what this view last learned about the
// stored grant. Once the model is gone, that flag decides alone.
bool RevenueCatIntegrationView::isConnected() const {
    return model_ ? RevenueCatConnectionStatus(model_->state()).showsConnected(isConnected_)
                  : isConnected_;
}

// The first source that has something wins: the view's own message, then the model's if
// showsModelMessage_ allows it, then the reason for a needed reconnection. Whoever wants the
// model's message shown must therefore clear message_ first.
std::optional<QString> RevenueCatIntegrationView::message() const {
    if (message_) {
        return message_;
    }
    if (!model_) {
        return std::nullopt;
    }
    if (showsModelMessage_ && model_->message()) {
        return model_->message();
    }
    // A grant that needs a new connection says so here too, in the words of every other surface.
    // Signed out, signing in is what it needs (the sign-in line says so): the session renews it.
    const RevenueCatConnectionStatus connection(model_->state());
    if (connection.kind == RevenueCatConnectionStatus::Kind::reconnectNeeded && isSignedIn()) {
        return connection.reason();
    }
    return std::nullopt;
}

// Tells whether the disconnect text should mention an expired grant. It is false when no grant or
// no expiry time is known, or when the model reports a working connection.
bool RevenueCatIntegrationView::keepsExpiredGrant() const {
    if (!isConnected_ || !storedGrantExpiresAt_ ||
        (model_ && RevenueCatConnectionStatus(model_->state()).kind ==
                       RevenueCatConnectionStatus::Kind::connected)) {
        return false;
    }
    // The margin the model's loads hold a stored grant to: one that does not outlive it is the
    // expired grant they leave for a sign-in to renew.
    return !storedGrantExpiresAt_->isValid() ||
           *storedGrantExpiresAt_ <= now().addSecs(RevenueCatOAuthService::renewalMarginSeconds);
}

// messageIsError_ describes message_ alone. A text that comes from the model or from the
// connection status counts as an error.
bool RevenueCatIntegrationView::messageIsError() const {
    return message_ ? messageIsError_ : message().has_value();
}

// Sets the widgets from the current fields, the account and the model, so callers change the
// fields first and then call this. It can be repeated freely, as it starts nothing and leaves the
// connection state alone.
void RevenueCatIntegrationView::redraw() {
    if (!model_) {
        return;
    }
    const bool connected = isConnected();
    const RevenueCatConnectionStatus connection(model_->state());
    if (connected) {
        connectionLabel_->setText(uiText("Connected on this computer"));
        connectionLabel_->setSymbol(QStringLiteral("checkmark.circle.fill"), theme::gold());
    } else {
        connectionLabel_->setText(uiText("Not connected"));
        connectionLabel_->setSymbol(QStringLiteral("circle"), theme::secondaryText());
    }
    const bool signedIn = isSignedIn();
    const bool hasClient = account_ && account_->backendClientForRevenueCatOAuth() != nullptr;
    // Signed out, a grant that expired asks for a sign-in only, not for a new connection.
    const bool reconnects =
        connected ||
        (signedIn && connection.kind == RevenueCatConnectionStatus::Kind::reconnectNeeded);
    // A running connection decides the title first. After that "Reconnect" appears both for a
    // working connection and for a signed-in user whose grant needs a new one.
    connectButton_->setTitle(isConnecting_ ? uiText("Connecting to RevenueCat\u2026")
                             : reconnects  ? uiText("Reconnect RevenueCat")
                                           : uiText("Connect RevenueCat"));
    connectButton_->setBusy(isConnecting_);
    if (isConnecting_) {
        connectButton_->setIcon(QIcon());
    } else {
        icons::setSymbol(connectButton_, QStringLiteral("arrow.up.right.square"), 14,
                         theme::fieldBackground());
    }
    // Matches what connectRevenueCat demands: no connection under way and a backend client at
    // hand. Being signed in is asked for as well, and signInNote_ below explains a button disabled
    // for that reason.
    connectButton_->setEnabled(!isConnecting_ && signedIn && hasClient);
    // The token item can be removed whenever it is there, also while the grant it holds cannot be
    // used (expired, signed out).
    disconnectButton_->setVisible(connected || isConnected_);
    disconnectButton_->setEnabled(!isConnecting_);
    // Worked out anew at each redraw, because the text depends on whether the stored grant has
    // expired by now. The tooltip and the accessible description carry the same words.
    const QString explanation = disconnectExplanation(keepsExpiredGrant());
    disconnectButton_->setToolTip(explanation);
    disconnectButton_->setAccessibleDescription(explanation);
    // Hidden also while connected without projects, so that no empty box shows.
    projectBox_->setVisible(connected && !model_->projects().empty());
    redrawProjects();
    signInNote_->setVisible(!signedIn);
    progressLine_->setVisible(isConnecting_ && progressMessage_.has_value());
    progressText_->setText(progressMessage_.value_or(QString()));
    // Shown while the browser has the user's attention, which is when awaitingBrowser_ is set. In
    // the preparing and exchanging stages the progress line stands without it.
    cancelButton_->setVisible(isConnecting_ && awaitingBrowser_ && options_.cancel != nullptr);
    const std::optional<QString> status = message();
    statusLine_->setVisible(status.has_value());
    statusLine_->setText(status.value_or(QString()));
    QPalette palette = statusLine_->palette();
    palette.setColor(QPalette::WindowText,
                     messageIsError() ? theme::errorRed() : theme::secondaryText());
    statusLine_->setPalette(palette);
}

// Brings the project rows in line with the model, which must exist; redraw has checked that. When
// the list is the one the rows were built for, the check boxes are updated in place, which keeps
// the rows and their keyboard focus. Any difference in the list rebuilds them all.
void RevenueCatIntegrationView::redrawProjects() {
    const auto& current = model_->projects();
    if (current == rowProjects_) {
        for (const RevenueCatProject& project : current) {
            if (auto* show = projectBox_->findChild<QCheckBox*>(
                    QStringLiteral("revenueCat.project.visible.") + project.id)) {
                // The handlers listen to clicked, which setChecked does not emit, so updating the
                // boxes from the model does not write back to it or start a refresh.
                show->setChecked(model_->visibleProjectIDs().contains(project.id));
            }
            if (auto* include = projectBox_->findChild<QCheckBox*>(
                    QStringLiteral("revenueCat.project.included.") + project.id)) {
                include->setChecked(model_->includedProjectIDs().contains(project.id));
            }
        }
        return;
    }
    rowProjects_ = current;
    // takeAt hands over the layout item, which has to be deleted here; its widget is a separate
    // object.
    while (QLayoutItem* item = projectRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Taking the row out of the box at once keeps findChild from meeting an old check box
            // with the same object name as a new one. The deletion itself waits for the event
            // loop, so a row stays valid while a signal from it is still being handled.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const auto& projects = model_->projects();
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const RevenueCatProject& project = projects[i];
        auto* row = new QWidget(projectBox_);
        row->setObjectName(QStringLiteral("revenueCat.project.") + project.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto* names = new QVBoxLayout();
        names->setSpacing(2);
        // A long project name wraps rather than push the switches out of view.
        QLabel* name = theme::makeLabel(project.name, TextStyle::subheadline, theme::brown(), row,
                                        QFont::Medium);
        name->setWordWrap(true);
        setPlainTextToolTip(name, project.name);
        names->addWidget(name);
        auto* id = theme::makeLabel(project.id, TextStyle::caption, theme::secondaryText(), row);
        QFont mono = id->font();
        mono.setFamily(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        id->setFont(mono);
        names->addWidget(id);
        line->addLayout(names, 1);
        line->addSpacing(8);
        // The handlers below outlive this loop, and project is a reference into the model's list,
        // which may change later. They capture this copy of the identifier instead.
        const QString projectID = project.id;
        auto* show = new QCheckBox(uiText("Show"), row);
        show->setObjectName(QStringLiteral("revenueCat.project.visible.") + projectID);
        show->setChecked(model_->visibleProjectIDs().contains(projectID));
        connect(show, &QCheckBox::clicked, this, [this, projectID](bool value) {
            if (model_) {
                // Passes a value for visibility and none for inclusion; the other check box does
                // the reverse. A click thus states one choice.
                model_->setProject(projectID, value, std::nullopt);
                refreshProjectData();
            }
        });
        line->addWidget(show);
        auto* include = new QCheckBox(uiText("Include in total"), row);
        include->setObjectName(QStringLiteral("revenueCat.project.included.") + projectID);
        include->setChecked(model_->includedProjectIDs().contains(projectID));
        connect(include, &QCheckBox::clicked, this, [this, projectID](bool value) {
            if (model_) {
                model_->setProject(projectID, std::nullopt, value);
                refreshProjectData();
            }
        });
        line->addWidget(include);
        projectRows_->addWidget(row);
        // Dividers go between rows and not after the last one: three projects get two dividers.
        if (i + 1 < projects.size()) {
            auto* divider = theme::makeDivider(projectBox_);
            divider->setObjectName(QStringLiteral("integration.revenueCatProjectDivider"));
            projectRows_->addWidget(divider);
        }
    }
}

// Without a scope callback, a default-constructed scope supplies the period and currency.
TrayReportingScope RevenueCatIntegrationView::scope() const {
    return options_.scope ? options_.scope() : TrayReportingScope();
}

// Loads again after a project choice, with the period and currency of the current scope, so that
// the figures take the choice into account. The task is not awaited.
void RevenueCatIntegrationView::refreshProjectData() {
    if (model_) {
        const TrayReportingScope current = scope();
        model_->refresh(std::make_shared<AccountSessionRevenueCatSession>(account_), current.period,
                        current.currency, true, now());
    }
}

void RevenueCatIntegrationView::askForPermissionNotice() {
    // At most one prompt stays open: an earlier notice or confirmation is closed before the new
    // one is made. The prompts carry WA_DeleteOnClose, so closing also disposes of them.
    if (prompt_) {
        prompt_->close();
    }
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("integration.revenueCatPermissionNotice"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // Keeps the message box from guessing whether its text is rich text; the wording appears
    // exactly as written.
    alert->setTextFormat(Qt::PlainText);
    alert->setIcon(QMessageBox::Information);
    alert->setWindowTitle(uiText("Choose Custom permissions"));
    alert->setText(uiText("Choose Custom permissions"));
    alert->setInformativeText(
        uiText("On RevenueCat\u2019s consent page, choose Custom, not Read. "
               "Grant only the six read permissions listed here. VembaKrolt "
               "does not request write access."));
    QPushButton* gotIt = alert->addButton(uiText("Got it"), QMessageBox::AcceptRole);
    gotIt->setObjectName(QStringLiteral("integration.revenueCatGotIt"));
    QPushButton* cancel = alert->addButton(uiText("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("integration.revenueCatNoticeCancel"));
    alert->setDefaultButton(gotIt);
    alert->setEscapeButton(cancel);
    // The connection hangs on this button alone. Cancel, and Escape through setEscapeButton, close
    // the notice without starting anything.
    connect(gotIt, &QPushButton::clicked, this, [this] { connectRevenueCat(); });
    prompt_ = alert;
    // open returns at once, unlike exec, so no nested event loop runs and the choice arrives
    // through the button's signal.
    alert->open();
}

void RevenueCatIntegrationView::askToDisconnect() {
    if (prompt_) {
        prompt_->close();
    }
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("integration.revenueCatDisconnectConfirmation"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setTextFormat(Qt::PlainText);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(uiText("Disconnect RevenueCat?"));
    alert->setText(uiText("Disconnect RevenueCat?"));
    // The wording is settled when the confirmation opens and is the same text the button offers as
    // its tooltip.
    alert->setInformativeText(disconnectExplanation(keepsExpiredGrant()));
    QPushButton* confirm = alert->addButton(uiText("Disconnect"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("integration.revenueCatDisconnectConfirm"));
    QPushButton* cancel = alert->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("integration.revenueCatDisconnectCancel"));
    // Pressing Enter straight away cancels, so removing the tokens takes a deliberate choice of
    // the other button.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    connect(confirm, &QPushButton::clicked, this, [this] { disconnectRevenueCat(); });
    prompt_ = alert;
    alert->open();
}

// Does nothing unless a connection is running and can be cancelled. isConnecting_ stays set, which
// keeps Connect disabled until connectRevenueCat has its result; clearing it here would allow a
// second attempt while the first is still ending.
void RevenueCatIntegrationView::cancelConnection() {
    if (!isConnecting_ || !options_.cancel) {
        return;
    }
    // The connection ends as cancelled by the user on the event loop's next turn; its failure
    // path frees Connect and says so.
    awaitingBrowser_ = false;
    options_.cancel();
    redraw();
}

// Returns the callback through which the connector reports its progress. It may be called after
// the view is gone, so it holds a QPointer and then does nothing.
std::function<void(Stage)> RevenueCatIntegrationView::stageReporter() {
    const QPointer<RevenueCatIntegrationView> self(this);
    return [self](Stage stage) {
        if (!self) {
            return;
        }
        // True for the authorizing stage alone. Moving on to exchanging clears it, and the redraw
        // below takes the Cancel button away.
        self->awaitingBrowser_ = stage == Stage::authorizing;
        switch (stage) {
            case Stage::preparing:
                self->progressMessage_ = uiText("Getting ready\u2026");
                break;
            case Stage::authorizing:
                self->progressMessage_ = uiText("Approve access in RevenueCat\u2026");
                break;
            case Stage::exchanging:
                self->progressMessage_ = uiText("Finishing connection\u2026");
                break;
        }
        self->redraw();
    };
}

void RevenueCatIntegrationView::showConnectedMessage(
    const QPointer<RevenueCatReportingModel>& model) {
    if (model && model->message()) {
        // Shown from the model as it goes on: a later refresh that clears it clears it here too.
        messageIsError_ = true;
        // message prefers message_ over the model's text, so it must be empty for the model's to
        // show.
        message_.reset();
        showsModelMessage_ = true;
    } else {
        // Without a model or a selected project the general words stay in the sentence. With a
        // project named Shop it reads "RevenueCat connected. Metrics are loaded for Shop."
        QString name = uiText("your selected project");
        if (model) {
            if (const auto project = model->selectedProject()) {
                name = project->name;
            }
        }
        messageIsError_ = false;
        message_ = uiText("RevenueCat connected. Metrics are loaded for %1.").arg(name);
    }
}

// Runs one connection from start to end: check the client, let the connector obtain the grant,
// refresh the model with it, then show the outcome. isConnecting_ is set before the first wait and
// cleared on both ways out that follow it, so a second call in between returns at once.
QCoro::Task<> RevenueCatIntegrationView::connectRevenueCat() {
    if (isConnecting_) {
        co_return;
    }
    const QPointer<RevenueCatIntegrationView> self(this);
    const std::shared_ptr<BackendClient> client =
        account_ ? account_->backendClientForRevenueCatOAuth() : nullptr;
    // The browser opens the consent page, so no window is needed; a backend client is.
    if (!client || !options_.connect) {
        messageIsError_ = true;
        showsModelMessage_ = false;
        message_ = uiText("Sign in to VembaKrolt before connecting RevenueCat.");
        redraw();
        co_return;
    }
    isConnecting_ = true;
    awaitingBrowser_ = false;
    // Analytics count connections of this computer's grant: whether the token item held one.
    const bool wasConnected = isConnected_;
    // Clears what an earlier attempt left, so that an old error does not stand beside the new
    // progress text.
    message_.reset();
    showsModelMessage_ = false;
    progressMessage_ = uiText("Preparing secure authorization\u2026");
    redraw();

    // Every argument of the awaited calls is a named local: temporaries inside a co_await
    // expression are not reliably destroyed exactly once by every compiler we build with.
    std::function<void(Stage)> onStage = stageReporter();
    // A copy in the coroutine's frame, so the connector's closure lasts through the wait even if
    // the view and its options are destroyed meanwhile.
    const Connector connector = options_.connect;
    QCoro::Task<ConnectResult> connection = connector(client, std::move(onStage));
    const ConnectResult result = co_await std::move(connection);
    // The wait can last as long as the user spends in the browser, and the view may be destroyed
    // by then. No member may be touched before this check.
    if (!self) {
        co_return;
    }
    awaitingBrowser_ = false;
    // Nothing was connected, so the model is not refreshed and isConnected_ keeps its value: a
    // failed reconnection does not make an existing grant look removed.
    if (!result) {
        const StatusText failure = connectFailureText(result.error());
        messageIsError_ = failure.isError;
        message_ = failure.text;
        isConnecting_ = false;
        progressMessage_.reset();
        redraw();
        Q_EMIT actionFinished();
        co_return;
    }
    // Copies taken before the second wait, so that the tracker can be called and the model asked
    // even when the view does not last that long.
    const QPointer<RevenueCatReportingModel> model = model_;
    const IntegrationChangeTracker tracker = options_.tracker;
    if (model) {
        const std::shared_ptr<RevenueCatAccountSession> session =
            std::make_shared<AccountSessionRevenueCatSession>(account_);
        const TrayReportingScope current = scope();
        const QDateTime at = now();
        QCoro::Task<> refresh = model->refresh(session, current.period, current.currency, true, at);
        co_await std::move(refresh);
    }
    // Asked after the refresh, as the model's state then reflects the new grant. The QPointer is
    // checked again because the model may have gone during the wait.
    const bool connectedNow = model && model->isConnected();
    // Counts a new connection, not a reconnection. It stands before the check of self, so a
    // connection made while the view was being closed is still reported.
    if (!wasConnected && connectedNow && tracker) {
        tracker(QStringLiteral("revenuecat"), true);
    }
    if (!self) {
        co_return;
    }
    isConnected_ = connectedNow;
    // The grant just stored replaced whatever the item held before.
    storedGrantExpiresAt_.reset();
    showConnectedMessage(model);
    isConnecting_ = false;
    progressMessage_.reset();
    redraw();
    // Comes last, when the fields and widgets show the outcome, so a receiver sees the finished
    // state. The early failure above emits it too.
    Q_EMIT actionFinished();
}

// Reads the stored grant without blocking the interface and updates isConnected_ and the expiry
// time from it. A successful read leaves message_ alone, so the result of an earlier action stays
// readable.
QCoro::Task<> RevenueCatIntegrationView::refreshStatus() {
    const QPointer<RevenueCatIntegrationView> self(this);
    if (!options_.tokenStore) {
        co_return;
    }
    QCoro::Task<KeychainRevenueCatTokenStore::Result<std::optional<RevenueCatOAuthTokens>>> load =
        options_.tokenStore->loadInBackground();
    const auto loaded = co_await std::move(load);
    if (!self) {
        co_return;
    }
    storedGrantExpiresAt_.reset();
    // Two levels are told apart: the read itself can fail, and a read that succeeds can find no
    // tokens. Finding none simply means not connected, while a failed read also puts an error in
    // the status line.
    if (loaded) {
        isConnected_ = loaded->has_value();
        if (*loaded) {
            storedGrantExpiresAt_ = (*loaded)->accessTokenExpiresAt;
        }
    } else {
        isConnected_ = false;
        messageIsError_ = true;
        showsModelMessage_ = false;
        message_ = uiText("RevenueCat connection status is unavailable.");
    }
    redraw();
    Q_EMIT actionFinished();
}

// Runs after the confirmation. The model removes the grant, and this method reports the change and
// shows the result; without a model it does nothing.
QCoro::Task<> RevenueCatIntegrationView::disconnectRevenueCat() {
    const QPointer<RevenueCatIntegrationView> self(this);
    const QPointer<RevenueCatReportingModel> model = model_;
    if (!model) {
        co_return;
    }
    // Kept from before the removal, so that the tracker hears of a disconnection only if there was
    // a connection to end. The tracker is copied for the same reason as in connectRevenueCat: it
    // is called before the check that the view still exists.
    const bool wasConnected = isConnected_;
    const IntegrationChangeTracker tracker = options_.tracker;
    QCoro::Task<bool> disconnecting = model->disconnect();
    const bool removed = co_await std::move(disconnecting);
    if (removed && wasConnected && tracker) {
        tracker(QStringLiteral("revenuecat"), false);
    }
    if (!self) {
        co_return;
    }
    // Both outcomes set message_ themselves, so the model's message must not take over later.
    showsModelMessage_ = false;
    if (removed) {
        isConnected_ = false;
        storedGrantExpiresAt_.reset();
        messageIsError_ = false;
        message_ = uiText("RevenueCat tokens were removed from this computer.");
    } else {
        // The removal failed, so the grant is taken to be still there and the disconnect button
        // stays visible for another try.
        isConnected_ = true;
        messageIsError_ = true;
        // The model's own explanation is copied into message_ if there is one, so it stays even if
        // the model clears its message later. The model is checked again, as it may have gone
        // during the wait.
        message_ = model && model->message()
                       ? *model->message()
                       : uiText("RevenueCat could not be disconnected on this computer.");
    }
    redraw();
    Q_EMIT actionFinished();
}

}  // namespace vk::ui
