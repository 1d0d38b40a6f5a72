/*
 * Drives the RevenueCat integration panel through its public calls and its widgets, and checks the
 * texts, colours and buttons it shows when signed out, connecting, connected, expired or
 * disconnected. The fixture builds the panel on first use and gives it a scripted connection, so a
 * test sets the account, the stored tokens and the wanted outcome before it first touches the
 * panel. Actions end with the actionFinished signal, which the tests wait for before they read the
 * result. One test leaves the scripted connection out and runs the model's own OAuth service up to
 * the browser step. The two tables at work here turn failures and expired grants into the exact
 * words and colours the user sees.
 */
#include "ui/common/RevenueCatProjectSelectorView.h"
#include "ui/revenuecat/RevenueCatIntegrationView.h"

#include "common/TestCeiling.h"
#include "ui/UiBackendClient.h"
#include "ui/common/ProgressButton.h"
#include "ui/common/SymbolLabel.h"
#include "ui/revenuecat/RevenueCatViewFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <QCoroSignal>
#include <QCoroTimer>

namespace vk::test {
namespace {

using ui::RevenueCatIntegrationView;
using Kind = RevenueCatOAuthServiceError::Kind;

// Waits until `spy` has seen `count` signals, counting those that came before the wait.
bool waitForSignals(QSignalSpy& spy, qsizetype count) {
    // The size is checked before each wait because QSignalSpy::wait only notices signals that
    // arrive while it runs; waiting first for a signal already recorded would run into the
    // ceiling. Each round gets a full ceiling of its own, so waiting for two signals can take up
    // to twice that time.
    while (spy.size() < count) {
        if (!spy.wait(vk::test::waitCeiling())) {
            // A wait that timed out still decides by the count, not by the timeout itself.
            return spy.size() >= count;
        }
    }
    return true;
}

// Builds the panel lazily, so a test can prepare the keychain, the model and the scripted outcome
// first. The members below are read when a connection runs, not when the panel is made, so they
// may also change between two connections.
class RevenueCatIntegrationViewTest : public RevenueCatViewTest {
public:
    // Only sets the answer the client will give for its stored session. Tests call it before the
    // store is made, by account.make() or by the first view().
    void signIn() {
        account.client->storedSessionResult =
            UiBackendClient::session(QStringLiteral("jane@example.com"));
    }
    // The first call makes the panel, shows it and waits for its status read; later calls return
    // the same one. find() and connectOnce() come through here too, so either of them can be the
    // call that builds it.
    RevenueCatIntegrationView& view() {
        if (!view_) {
            // A test that needs the model before the panel has made the store already, and that
            // store is kept.
            if (!account.store) {
                account.make();
            }
            settleEvents();
            RevenueCatIntegrationView::Options options;
            options.tokenStore = RevenueCatReportingModel::tokenStoreFor(
                rcKeychain, rcWorker, RevenueCatReportingModel::Launch::uiTest);
            // Stands in for the browser sign-in: it counts the call, reports the authorizing
            // stage, waits while the test holds it and then returns the scripted tokens or
            // failure.
            options.connect = [this](
                                  std::shared_ptr<BackendClient>,
                                  std::function<void(RevenueCatOAuthService::ConnectStage)> onStage)
                -> QCoro::Task<RevenueCatIntegrationView::ConnectResult> {
                // Counted before the coroutine can suspend, so a held connection is already in the
                // count.
                ++connectCalls;
                if (onStage) {
                    onStage(RevenueCatOAuthService::ConnectStage::authorizing);
                }
                // Polls rather than awaiting the timer's signal, whose private argument the
                // signal awaiter hands on as a null reference.
                while (holdConnection) {
                    // Each sleep hands control back to the event loop, which lets the test look at
                    // the connecting panel and then clear the flag.
                    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                }
                // Tokens win over the failure and stay set, so each later connection in the same
                // test succeeds as well.
                if (nextTokens) {
                    co_return *nextTokens;
                }
                co_return std::unexpected(nextFailure);
            };
            // Reads the member at each call, so a scope changed after the panel was made is the
            // one a refresh gets.
            options.scope = [this] { return trayScope; };
            // Keeps each report in order as a pair of integration name and connected state, so
            // tests can check both what was sent and that nothing was.
            options.tracker = [this](const QString& integration, bool connected) {
                events.emplace_back(integration, connected);
            };
            view_ = std::make_unique<RevenueCatIntegrationView>(rcModel(), *account.store,
                                                                std::move(options));
            ui::theme::applyWindowBackground(view_.get());
            view_->resize(520, 640);
            // The spy has to exist before show(), since the status read that showing starts may
            // finish before the wait begins.
            QSignalSpy status(view_.get(), &RevenueCatIntegrationView::actionFinished);
            view_->show();
            // The status is read on the keychain worker, which a loaded machine can keep busy
            // for a while; a keyring answer that is already in counts as well.
            waitForSignals(status, 1);
            settleEvents();
        }
        return *view_;
    }
    // Gives null when no child has that name. It looks only in the fixture's own panel, not in one
    // a test makes for itself.
    QWidget* find(const QString& name) { return view().findChild<QWidget*>(name); }
    // Runs one connection to its end. It calls the panel directly and so skips the permissions
    // notice that a click on Connect opens first. A failed ASSERT_TRUE leaves only this helper,
    // and the calling test goes on with its own checks.
    void connectOnce() {
        // view() is evaluated here first, so the signal of the panel's opening status read has
        // passed and is not taken for the end of the connection.
        QSignalSpy finished(&view(), &RevenueCatIntegrationView::actionFinished);
        view().connectRevenueCat();
        // A connection that fails without waiting has finished already.
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
        }
        settleEvents();
    }

    StoreFixture account;
    // What the host's tray shows when a refresh starts.
    TrayReportingScope trayScope;
    // The outcome when a test scripts nothing: the user cancelled, which the panel shows as a
    // plain note and not as an error.
    RevenueCatOAuthFailure nextFailure = RevenueCatOAuthServiceError::of(Kind::userCancelled);
    // When set, a connection succeeds with these.
    std::optional<RevenueCatOAuthTokens> nextTokens;
    // Counts connections that really started, which tells a refused or unconfirmed attempt from
    // one that ran.
    int connectCalls = 0;
    // While held, a connection waits until the test lets it go on.
    bool holdConnection = false;
    std::vector<std::pair<QString, bool>> events;
    // Declared last, so it is destroyed first: the store it refers to and the members its
    // callbacks use still exist while it goes.
    std::unique_ptr<RevenueCatIntegrationView> view_;
};

// No signIn() here, so the panel opens without an account: Connect is disabled, the sign-in
// control is offered and no status line is shown.
TEST_F(RevenueCatIntegrationViewTest, SignedOutCannotConnect) {
    view();
    auto* connect =
        view().findChild<ui::ProgressButton*>(QStringLiteral("integration.revenueCatConnect"));
    EXPECT_FALSE(connect->isEnabled());
    EXPECT_EQ(connect->title(), QStringLiteral("Connect RevenueCat"));
    EXPECT_TRUE(isShown(find(QStringLiteral("integration.revenueCatSignIn"))));
    EXPECT_FALSE(isShown(find(QStringLiteral("integration.revenueCatStatus"))));
    EXPECT_EQ(view_->findChild<ui::SymbolLabel*>(QStringLiteral("integration.revenueCatConnection"))
                  ->text(),
              QStringLiteral("Not connected"));
    EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("revenuecat-integration-signed-out")));
}

// One failure and what the panel has to make of it. The name becomes the test's suffix, the text
// is the full message in UTF-8, and isError chooses between the red and the secondary text colour.
struct FailureCase {
    const char* name;
    RevenueCatOAuthFailure failure;
    const char* text;
    bool isError;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in its output;
// without it the struct would appear as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Passes the provider's code on exactly as written, upper or lower case, because the panel's
// choice of text depends on it.
RevenueCatOAuthFailure rejected(const char* code) {
    return RevenueCatOAuthServiceError::providerRejected(QLatin1String(code));
}
RevenueCatOAuthFailure kind(Kind k) {
    return RevenueCatOAuthServiceError::of(k);
}

// The base is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ConnectFailureTextTest : public RevenueCatIntegrationViewTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFailureTextTest, ShowsTheFailureInItsColour) {
    const FailureCase& c = GetParam();
    signIn();
    // Set before connectOnce(), because the scripted connection returns it as soon as it is not
    // held.
    nextFailure = c.failure;
    connectOnce();
    // The table's texts go through fromUtf8 because some hold a typographic apostrophe, which
    // takes several bytes in UTF-8.
    EXPECT_EQ(view().message(), QString::fromUtf8(c.text));
    EXPECT_EQ(view().messageIsError(), c.isError);
    auto* status = view().findChild<QLabel*>(QStringLiteral("integration.revenueCatStatus"));
    EXPECT_TRUE(isShown(status));
    EXPECT_EQ(status->text(), QString::fromUtf8(c.text));
    // The colour is read from the label's own palette, so this covers what is drawn and not just
    // the flag checked above.
    EXPECT_EQ(status->palette().color(QPalette::WindowText),
              c.isError ? ui::theme::errorRed() : ui::theme::secondaryText());
    EXPECT_FALSE(view().isConnecting());
    EXPECT_FALSE(view().isConnected());
    EXPECT_FALSE(isShown(find(QStringLiteral("integration.revenueCatProgress"))));
    // A connection that failed or was cancelled reports nothing to the tracker.
    EXPECT_TRUE(events.empty());
}

// The rows cover an error that is no service error, the provider's own codes, both forms of a
// scope mismatch and the plain kinds. Codes match by exact case: invalid_grant gets its own text,
// while INVALID_GRANT falls through to the general token exchange text. Two missing scopes are
// joined with a comma, and an empty granted list reads as "none returned"; with both lists empty
// the general mismatch text is used. Only userCancelled is no error. The names must be unique and
// alphanumeric, as GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConnectFailureTextTest,
    ::testing::Values(
        FailureCase{"notAServiceError", KeychainRevenueCatTokenStore::Error{},
                    "RevenueCat could not be connected. Check your connection and try again.",
                    true},
        FailureCase{"invalidGrant", rejected("invalid_grant"),
                    "RevenueCat rejected the authorization grant. Try connecting again.", true},
        FailureCase{"invalidClient", rejected("invalid_client"),
                    "RevenueCat couldn\u2019t finish connecting. Try again later or contact "
                    "support.",
                    true},
        FailureCase{"invalidScope", rejected("invalid_scope"),
                    "RevenueCat permissions need attention. Contact support.", true},
        FailureCase{"serverError", rejected("server_error"),
                    "RevenueCat is temporarily unavailable. Try again later.", true},
        FailureCase{"otherCodeCaseSensitive", rejected("INVALID_GRANT"),
                    "RevenueCat could not complete OAuth token exchange.", true},
        FailureCase{"scopeMismatchUnknown", RevenueCatOAuthServiceError::scopeMismatch({}, {}),
                    "The authorized RevenueCat permissions do not match the required read "
                    "access.",
                    true},
        FailureCase{"scopeMismatchListed",
                    RevenueCatOAuthServiceError::scopeMismatch(
                        {QStringLiteral("charts_metrics:overview:read"),
                         QStringLiteral("customer_information:customers:read")},
                        {}),
                    "RevenueCat did not grant these required read permissions: "
                    "charts_metrics:overview:read, customer_information:customers:read. Granted "
                    "scopes returned: none returned",
                    true},
        FailureCase{"invalidConfiguration", kind(Kind::invalidConfiguration),
                    "RevenueCat OAuth is not configured correctly.", true},
        FailureCase{"configurationRequestFailed", kind(Kind::configurationRequestFailed),
                    "RevenueCat authorization configuration could not be loaded.", true},
        FailureCase{"authorizationFailed", kind(Kind::authorizationFailed),
                    "The RevenueCat authorization page could not be opened.", true},
        FailureCase{"authorizationDenied", kind(Kind::authorizationDenied),
                    "RevenueCat authorization was denied.", true},
        FailureCase{"callbackFailed", kind(Kind::callbackFailed),
                    "The RevenueCat callback could not be completed.", true},
        FailureCase{"exchangeRequestFailed", kind(Kind::exchangeRequestFailed),
                    "The secure RevenueCat token exchange failed.", true},
        FailureCase{"providerUnavailable", kind(Kind::providerUnavailable),
                    "RevenueCat is temporarily unavailable. Try again later.", true},
        FailureCase{"invalidOAuthRequest", kind(Kind::invalidOAuthRequest),
                    "RevenueCat rejected the OAuth request configuration.", true},
        FailureCase{"sessionExpired", kind(Kind::sessionExpired),
                    "Your VembaKrolt session expired. Sign in and try again.", true},
        FailureCase{"rateLimited", kind(Kind::rateLimited),
                    "RevenueCat is receiving too many requests. Wait a moment and try again.",
                    true},
        FailureCase{"invalidTokenResponse", kind(Kind::invalidTokenResponse),
                    "RevenueCat returned an unexpected token response.", true},
        FailureCase{"userCancelled", kind(Kind::userCancelled),
                    "RevenueCat authorization was cancelled.", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(RevenueCatIntegrationViewTest, ASecondConnectWhileOneRunsReturnsAtOnce) {
    signIn();
    view();
    auto* connect =
        view().findChild<ui::ProgressButton*>(QStringLiteral("integration.revenueCatConnect"));
    EXPECT_TRUE(connect->isEnabled());
    // Made once the panel is up, so the signal of the opening status read is not counted and the
    // wait further down ends with the connection.
    QSignalSpy finished(&view(), &RevenueCatIntegrationView::actionFinished);
    // Held before the call, otherwise the scripted connection could finish before the connecting
    // state is looked at.
    holdConnection = true;
    view().connectRevenueCat();
    // The connecting state holds as soon as the call returns; the widgets are checked after the
    // events have settled.
    EXPECT_TRUE(view().isConnecting());
    settleEvents();
    EXPECT_FALSE(connect->isEnabled());
    EXPECT_EQ(connect->title(), QStringLiteral("Connecting to RevenueCat\u2026"));
    auto* progress = find(QStringLiteral("integration.revenueCatProgress"));
    EXPECT_TRUE(isShown(progress));
    EXPECT_EQ(progress->findChild<QLabel*>()->text(),
              QStringLiteral("Approve access in RevenueCat\u2026"));
    EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("revenuecat-integration-connecting")));
    // The second call is made while the first is still held. The count stays at 1 here and again
    // after the first has ended, so the second was neither run beside it nor queued behind it.
    view().connectRevenueCat();
    EXPECT_EQ(connectCalls, 1);
    holdConnection = false;
    ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    EXPECT_EQ(connectCalls, 1);
    EXPECT_FALSE(view().isConnecting());
}

// Closing the browser's tab tells the application nothing: while a connection waits for the
// browser, the panel offers Cancel, which ends it through the model's OAuth service as cancelled
// by the user and frees Connect at once.
TEST_F(RevenueCatIntegrationViewTest, CancelEndsAConnectionThatWaitsForTheBrowser) {
    CallbackUrlRouter router;
    int browserOpened = 0;
    // A real OAuth service with a browser opener that only counts. It is put in place before
    // account.make(), and the model's oauthService() is later checked for the same authorization
    // that this opener began.
    rcOAuthService = std::make_shared<RevenueCatOAuthService>(
        RevenueCatReportingModel::tokenStoreFor(rcKeychain, rcWorker,
                                                RevenueCatReportingModel::Launch::uiTest),
        &router,
        [&browserOpened](const QUrl&) {
            ++browserOpened;
            return true;  // and the user closes the tab without coming back
        },
        clock);
    signIn();
    account.make();
    // The canned backend answer carries the client id, redirect address and token method, with
    // which the connection gets as far as opening the browser.
    account.client->functionResults.push_back(BackendFunctionResponse{
        200,
        {},
        R"({"client_id":"rc-client","redirect_uri":"vembakrolt://revenuecat/oauth",)"
        R"("token_auth_method":"basic"})"});
    settleEvents();
    // No connect callback is set, so the panel takes the path through the model's service instead
    // of the fixture's script.
    RevenueCatIntegrationView::Options options;
    // A panel of the test's own. view() and find() are not used in this test, since they would
    // build the fixture's scripted panel beside it.
    RevenueCatIntegrationView panel(rcModel(), *account.store, std::move(options));
    QSignalSpy finished(&panel, &RevenueCatIntegrationView::actionFinished);
    panel.resize(520, 640);
    panel.show();
    ASSERT_TRUE(waitForSignals(finished, 1));  // the status read on showing
    auto* connect =
        panel.findChild<ui::ProgressButton*>(QStringLiteral("integration.revenueCatConnect"));
    auto* cancel = panel.findChild<QPushButton*>(QStringLiteral("integration.revenueCatCancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(isShown(cancel));

    panel.connectRevenueCat();
    settleEvents();
    // The browser was opened once and no callback came, so the service is still authorizing and
    // the panel has to offer Cancel.
    ASSERT_EQ(browserOpened, 1);
    ASSERT_TRUE(rcModel().oauthService()->isAuthorizing());
    EXPECT_FALSE(connect->isEnabled());
    EXPECT_EQ(connect->title(), QStringLiteral("Connecting to RevenueCat\u2026"));
    ASSERT_TRUE(isShown(cancel));
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(cancel->accessibleName(), QStringLiteral("Cancel connecting RevenueCat"));
    EXPECT_TRUE(saveScreenshot(&panel, QStringLiteral("revenuecat-integration-waiting")));

    cancel->click();
    // Two signals in all: the first came from the status read on showing, the second ends the
    // cancelled connection. The spy keeps both, so waiting for one would return at once.
    ASSERT_TRUE(waitForSignals(finished, 2));
    settleEvents();
    EXPECT_FALSE(panel.isConnecting());
    EXPECT_FALSE(rcModel().oauthService()->isAuthorizing());
    // Cancelling also withdraws the claim on the callback address, so the router keeps nothing
    // waiting for this connection.
    EXPECT_EQ(router.pendingClaimCount(), 0);
    EXPECT_EQ(panel.message(), QStringLiteral("RevenueCat authorization was cancelled."));
    EXPECT_FALSE(panel.messageIsError());
    EXPECT_TRUE(connect->isEnabled());
    EXPECT_EQ(connect->title(), QStringLiteral("Connect RevenueCat"));
    EXPECT_FALSE(isShown(cancel));
}

TEST_F(RevenueCatIntegrationViewTest, ConnectedPanelListsProjectsAndTheirChoices) {
    signIn();
    account.make();
    // Saved before the panel is shown, because showing it is what reads the token item. The expiry
    // lies 3600 seconds ahead of the test clock, so the grant counts as in use.
    ASSERT_TRUE(rcModel()
                    .tokenStoreFor(rcKeychain, rcWorker, RevenueCatReportingModel::Launch::uiTest)
                    .save(RevenueCatOAuthTokens{QStringLiteral("a"), QStringLiteral("r"),
                                                clock->now().addSecs(3600), QStringLiteral("s")})
                    .has_value());
    showProjects();
    view();
    rcAnnounce();
    EXPECT_TRUE(view().isConnected());
    EXPECT_EQ(view_->findChild<ui::SymbolLabel*>(QStringLiteral("integration.revenueCatConnection"))
                  ->text(),
              QStringLiteral("Connected on this computer"));
    auto* disconnect = find(QStringLiteral("integration.revenueCatDisconnect"));
    EXPECT_TRUE(isShown(disconnect));
    // A grant in use is no expired one kept for renewal.
    EXPECT_TRUE(disconnect->toolTip().startsWith(
        QStringLiteral("This removes the saved RevenueCat tokens from this computer. To revoke")))
        << disconnect->toolTip().toStdString();
    EXPECT_EQ(
        view().findChildren<QFrame*>(QStringLiteral("integration.revenueCatProjectDivider")).size(),
        1);
    auto* show = view().findChild<QCheckBox*>(QStringLiteral("revenueCat.project.visible.proj_b"));
    ASSERT_NE(show, nullptr);
    EXPECT_TRUE(show->isChecked());
    // The box starts checked, so one click hides proj_b in the model.
    show->click();
    settleEvents();
    EXPECT_FALSE(rcModel().visibleProjectIDs().contains(QStringLiteral("proj_b")));
    // The row stays as it was (the focus stays on the box) and follows the model.
    EXPECT_EQ(view().findChild<QCheckBox*>(QStringLiteral("revenueCat.project.visible.proj_b")),
              show);
    EXPECT_FALSE(show->isChecked());
    EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("revenuecat-integration-connected")));
}

// The tray's period or currency may change while the panel is open: a refresh started by a project
// switch loads what the tray shows then, not what it showed when the panel was made.
TEST_F(RevenueCatIntegrationViewTest, ProjectSwitchesRefreshForTheTraysCurrentPeriodAndCurrency) {
    signIn();
    account.make();
    showProjects();
    view();
    rcAnnounce();
    // Changed only after the panel was made, so a scope copied at construction would fail the
    // checks below.
    trayScope = TrayReportingScope{StripeReportingPeriod::last7Days, QStringLiteral("eur")};
    auto* include =
        view().findChild<QCheckBox*>(QStringLiteral("revenueCat.project.included.proj_b"));
    ASSERT_NE(include, nullptr);
    // Switching a project's inclusion is what starts the refresh here; nothing else in the test
    // asks for one.
    include->click();
    settleEvents();
    EXPECT_EQ(rcModel().reportingPeriod(), StripeReportingPeriod::last7Days);
    // The scope gives the currency as "eur" and the model reports it as "EUR".
    EXPECT_EQ(rcModel().reportingCurrency(), QStringLiteral("EUR"));
}

TEST_F(RevenueCatIntegrationViewTest, ConnectAsksForCustomPermissionsFirstAndOnlyGotItConnects) {
    signIn();
    auto* connect =
        view().findChild<ui::ProgressButton*>(QStringLiteral("integration.revenueCatConnect"));
    // Clicks the button instead of calling connectRevenueCat(), because the notice belongs to the
    // click.
    connect->click();
    settleEvents();
    QMessageBox* notice = view().activePrompt();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Choose Custom permissions"));
    notice->findChild<QPushButton*>(QStringLiteral("integration.revenueCatNoticeCancel"))->click();
    settleEvents();
    // Closing the notice with Cancel starts nothing. The next click shows it again, so one refusal
    // does not count as an answer for later.
    EXPECT_EQ(connectCalls, 0);
    connect->click();
    settleEvents();
    ASSERT_NE(view().activePrompt(), nullptr);
    // The spy is made before the confirming click, since the scripted connection may finish within
    // it; the wait is then skipped.
    QSignalSpy finished(&view(), &RevenueCatIntegrationView::actionFinished);
    view()
        .activePrompt()
        ->findChild<QPushButton*>(QStringLiteral("integration.revenueCatGotIt"))
        ->click();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    EXPECT_EQ(connectCalls, 1);
}

TEST_F(RevenueCatIntegrationViewTest, SuccessNamesTheProjectAndOnlyAFirstConnectionIsReported) {
    signIn();
    showProjects();
    // A refresh asked for while one runs is queued and returns at once: the panel reads the
    // model as it stands.
    RevenueCatAccess::setLoading(rcModel(), true);
    nextTokens = RevenueCatOAuthTokens{QStringLiteral("a"), QStringLiteral("r"),
                                       clock->now().addSecs(3600), QStringLiteral("s")};
    // The first connection, from a state without tokens: it reports one event, and the button then
    // offers a reconnect.
    connectOnce();
    EXPECT_TRUE(view().isConnected());
    EXPECT_EQ(view().message(),
              QStringLiteral("RevenueCat connected. Metrics are loaded for <b>Alpha</b>."));
    EXPECT_FALSE(view().messageIsError());
    EXPECT_EQ(events,
              (std::vector<std::pair<QString, bool>>{{QStringLiteral("revenuecat"), true}}));
    EXPECT_EQ(view()
                  .findChild<ui::ProgressButton*>(QStringLiteral("integration.revenueCatConnect"))
                  ->title(),
              QStringLiteral("Reconnect RevenueCat"));

    // A reconnect sends nothing; a model message shows in red; no selection names no project.
    RevenueCatAccess::setMessage(rcModel(), QStringLiteral("RevenueCat refused the metrics."));
    connectOnce();
    EXPECT_EQ(view().message(), QStringLiteral("RevenueCat refused the metrics."));
    EXPECT_TRUE(view().messageIsError());
    // The model's message has to go first, because it takes the place of the success text; only
    // then can the wording without a selected project appear.
    RevenueCatAccess::setMessage(rcModel(), std::nullopt);
    RevenueCatAccess::setSelection(rcModel(), std::nullopt, false);
    connectOnce();
    EXPECT_EQ(
        view().message(),
        QStringLiteral("RevenueCat connected. Metrics are loaded for your selected project."));
    // Three connections succeeded, and the single event is still the one from the first.
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(RevenueCatIntegrationViewTest, DisconnectRemovesTheGrantAndTheProjectBox) {
    signIn();
    account.make();
    ASSERT_TRUE(rcModel()
                    .tokenStore()
                    .save(RevenueCatOAuthTokens{QStringLiteral("a"), QStringLiteral("r"),
                                                clock->now().addSecs(3600), QStringLiteral("s")})
                    .has_value());
    showProjects();
    view();
    // Connected already from the status read on showing, which found the saved item.
    ASSERT_TRUE(view().isConnected());
    QSignalSpy finished(&view(), &RevenueCatIntegrationView::actionFinished);
    // Removes the tokens directly, without the confirmation that askToDisconnect() opens.
    view().disconnectRevenueCat();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    settleEvents();
    EXPECT_FALSE(view().isConnected());
    EXPECT_EQ(view().message(),
              QStringLiteral("RevenueCat tokens were removed from this computer."));
    EXPECT_FALSE(view().messageIsError());
    EXPECT_EQ(events,
              (std::vector<std::pair<QString, bool>>{{QStringLiteral("revenuecat"), false}}));
    EXPECT_FALSE(isShown(find(QStringLiteral("integration.revenueCatDisconnect"))));
    EXPECT_FALSE(isShown(find(QStringLiteral("integration.revenueCatProjects"))));
    EXPECT_EQ(view()
                  .findChild<ui::ProgressButton*>(QStringLiteral("integration.revenueCatConnect"))
                  ->title(),
              QStringLiteral("Connect RevenueCat"));
    // Two layers are checked: value() needs the keychain read itself to have succeeded, and
    // has_value() then tells whether it found any tokens.
    EXPECT_FALSE(rcModel().tokenStore().load().value().has_value());
    EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("revenuecat-integration-disconnected")));
}
TEST_F(RevenueCatIntegrationViewTest, UnreadableGrantAndAFailedDisconnectShowInRed) {
    signIn();
    account.make();
    ASSERT_TRUE(rcModel()
                    .tokenStore()
                    .save(RevenueCatOAuthTokens{QStringLiteral("a"), QStringLiteral("r"),
                                                clock->now().addSecs(3600), QStringLiteral("s")})
                    .has_value());
    // Set before view(), because the status read on showing is the keychain copy that has to fail.
    // The tokens are stored all the same, so only the reading is at fault.
    rcKeychain->failNext(InMemoryKeychain::Operation::copy, keychain_status::interactionNotAllowed);
    view();
    EXPECT_FALSE(view().isConnected());
    EXPECT_EQ(view().message(), QStringLiteral("RevenueCat connection status is unavailable."));
    EXPECT_TRUE(view().messageIsError());

    // Shown again: the item reads, the panel is connected; removing it fails.
    QSignalSpy status(&view(), &RevenueCatIntegrationView::actionFinished);
    // Hiding and showing makes the panel read the item again. The failure was for one operation
    // only, so this read succeeds.
    view().hide();
    view().show();
    ASSERT_TRUE(waitForSignals(status, 1));
    ASSERT_TRUE(view().isConnected());
    rcKeychain->failNext(InMemoryKeychain::Operation::remove,
                         keychain_status::interactionNotAllowed);
    QSignalSpy finished(&view(), &RevenueCatIntegrationView::actionFinished);
    view().disconnectRevenueCat();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    settleEvents();
    EXPECT_TRUE(view().isConnected());
    EXPECT_TRUE(view().messageIsError());
    // The panel shows the model's own account of the failed removal. The item is still there, so
    // it stays connected, keeps Disconnect and reports no event.
    EXPECT_EQ(view().message(), rcModel().message());
    EXPECT_TRUE(isShown(find(QStringLiteral("integration.revenueCatDisconnect"))));
    EXPECT_EQ(view_->findChild<ui::SymbolLabel*>(QStringLiteral("integration.revenueCatConnection"))
                  ->text(),
              QStringLiteral("Connected on this computer"));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(
        saveScreenshot(&view(), QStringLiteral("revenuecat-integration-disconnect-failed")));
}

// A grant that expired where nothing can renew it: signed out, signing in is all it needs, so the
// panel asks for that alone; signed in, it asks for a new connection. Either way the token item
// is there and Disconnect removes it.
struct ExpiredGrantCase {
    const char* name;
    // Decides whether Connect is enabled and whether the sign-in control is shown instead.
    bool signedIn;
    bool itemStored;
    const char* button;
    const char* status;  // empty: no status line
    // Whether Disconnect is offered. In the table it goes with itemStored and not with signedIn,
    // so a signed-out user can still remove the tokens.
    bool disconnect;
};

void PrintTo(const ExpiredGrantCase& c, std::ostream* os) {
    *os << c.name;
}

class RevenueCatExpiredGrantTest : public RevenueCatIntegrationViewTest,
                                   public ::testing::WithParamInterface<ExpiredGrantCase> {};

TEST_P(RevenueCatExpiredGrantTest, AsksForWhatItNeedsAndKeepsDisconnectWhileTheItemExists) {
    const ExpiredGrantCase& c = GetParam();
    if (c.signedIn) {
        signIn();
    }
    account.make();
    if (c.itemStored) {
        // The expiry lies 60 seconds before the test clock's time, so the item exists but its
        // grant is over.
        ASSERT_TRUE(rcModel()
                        .tokenStore()
                        .save(RevenueCatOAuthTokens{QStringLiteral("a"), QStringLiteral("r"),
                                                    clock->now().addSecs(-60), QStringLiteral("s")})
                        .has_value());
    }
    // What a refresh leaves when the stored grant has expired and nothing could renew it.
    RevenueCatAccess::set(rcModel(), &RevenueCatReportingState::hasLoadedConnectionStatus, true);
    // The reason follows the item: a stored but expired grant is unauthorized, no item at all is
    // notConnected. The panel's wording depends on this difference.
    RevenueCatAccess::set(rcModel(), &RevenueCatReportingState::missingGrantReason,
                          std::optional<RevenueCatReportingError>(
                              c.itemStored ? RevenueCatReportingError::unauthorized
                                           : RevenueCatReportingError::notConnected));
    view();
    rcAnnounce();

    auto* connect =
        view().findChild<ui::ProgressButton*>(QStringLiteral("integration.revenueCatConnect"));
    EXPECT_EQ(connect->title(), QString::fromUtf8(c.button));
    EXPECT_EQ(connect->isEnabled(), c.signedIn);
    EXPECT_EQ(isShown(find(QStringLiteral("integration.revenueCatSignIn"))), !c.signedIn);
    // An absent message and an empty one both count as no text here, so an empty status in the
    // table matches either.
    EXPECT_EQ(view().message().value_or(QString()), QString::fromUtf8(c.status));
    // An empty C string starts with its terminator, so the row expects no status line; any other
    // text expects one.
    EXPECT_EQ(isShown(find(QStringLiteral("integration.revenueCatStatus"))), *c.status != '\0');
    EXPECT_EQ(view_->findChild<ui::SymbolLabel*>(QStringLiteral("integration.revenueCatConnection"))
                  ->text(),
              QStringLiteral("Not connected"));
    auto* disconnect = find(QStringLiteral("integration.revenueCatDisconnect"));
    EXPECT_EQ(isShown(disconnect), c.disconnect);
    EXPECT_TRUE(saveScreenshot(
        &view(), QStringLiteral("revenuecat-integration-expired-") + QString::fromLatin1(c.name)));
    // Without an item there is nothing to remove, so the rest applies only to the rows that offer
    // Disconnect.
    if (!c.disconnect) {
        return;
    }
    // Before it is pressed, the button says what it removes, in the confirmation's words: the
    // expired grant kept for renewal too.
    EXPECT_TRUE(disconnect->toolTip().startsWith(
        QStringLiteral("This removes the saved RevenueCat tokens from this computer, including "
                       "the expired grant kept for renewal.")))
        << disconnect->toolTip().toStdString();
    EXPECT_EQ(disconnect->accessibleDescription(), disconnect->toolTip());
    view().askToDisconnect();
    ASSERT_NE(view().activePrompt(), nullptr);
    EXPECT_EQ(view().activePrompt()->informativeText(), disconnect->toolTip());
    // Closing the prompt leaves the grant in place; the removal below is started by its own call.
    view().activePrompt()->close();
    settleEvents();

    QSignalSpy finished(&view(), &RevenueCatIntegrationView::actionFinished);
    view().disconnectRevenueCat();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    settleEvents();
    EXPECT_FALSE(rcModel().tokenStore().load().value().has_value());
    // The button goes once the item is gone, whether or not the user is signed in.
    EXPECT_FALSE(isShown(disconnect));
    EXPECT_EQ(view().message(),
              QStringLiteral("RevenueCat tokens were removed from this computer."));
}

// The item read when the panel opened held an expired grant, but a load has renewed it since (the
// model is connected): Disconnect names no expired grant.
TEST_F(RevenueCatIntegrationViewTest, AGrantRenewedSinceTheItemWasReadIsNoExpiredOne) {
    signIn();
    account.make();
    ASSERT_TRUE(rcModel()
                    .tokenStore()
                    .save(RevenueCatOAuthTokens{QStringLiteral("a"), QStringLiteral("r"),
                                                clock->now().addSecs(-60), QStringLiteral("s")})
                    .has_value());
    RevenueCatAccess::set(rcModel(), &RevenueCatReportingState::hasLoadedConnectionStatus, true);
    RevenueCatAccess::set(rcModel(), &RevenueCatReportingState::missingGrantReason,
                          std::optional(RevenueCatReportingError::unauthorized));
    view();
    rcAnnounce();
    auto* disconnect = find(QStringLiteral("integration.revenueCatDisconnect"));
    // First the expired wording has to be there, otherwise its absence further down would prove
    // nothing.
    ASSERT_TRUE(disconnect->toolTip().contains(QStringLiteral("expired grant")));

    // The model now says connected with no missing grant, while the stored item is still the one
    // that expired 60 seconds ago. The tooltip therefore has to follow the model's present state
    // and not the expiry read earlier.
    RevenueCatAccess::set(rcModel(), &RevenueCatReportingState::missingGrantReason,
                          std::optional<RevenueCatReportingError>());
    RevenueCatAccess::set(rcModel(), &RevenueCatReportingState::isConnected, true);
    rcAnnounce();
    EXPECT_FALSE(disconnect->toolTip().contains(QStringLiteral("expired grant")))
        << disconnect->toolTip().toStdString();
    view().askToDisconnect();
    ASSERT_NE(view().activePrompt(), nullptr);
    // The confirmation is worded when it opens and has to match the updated tooltip.
    EXPECT_EQ(view().activePrompt()->informativeText(), disconnect->toolTip());
    view().activePrompt()->close();
    settleEvents();
}

// Signed out with an item: Connect is disabled, there is no status line, and Disconnect is
// offered. Signed in with an item: the button reads Reconnect, and the status says access expired.
// Signed out with no item: the same button text as the first, but no Disconnect. The names also
// end up in the screenshot names, for example revenuecat-integration-expired-SignedIn.
INSTANTIATE_TEST_SUITE_P(
    Accounts, RevenueCatExpiredGrantTest,
    ::testing::Values(
        ExpiredGrantCase{"SignedOut", false, true, "Connect RevenueCat", "", true},
        ExpiredGrantCase{"SignedIn", true, true, "Reconnect RevenueCat",
                         "RevenueCat access expired. Reconnect RevenueCat to continue.", true},
        ExpiredGrantCase{"SignedOutWithNoItem", false, false, "Connect RevenueCat", "", false}),
    [](const ::testing::TestParamInfo<ExpiredGrantCase>& testCase) {
        return std::string(testCase.param.name);
    });

}  // namespace
}  // namespace vk::test
