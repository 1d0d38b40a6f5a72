/*
 * Drives the Stripe settings screen through its buttons, prompts and key form, and checks what it
 * shows, which requests leave with which key and which connection events it reports. Connect tests
 * run the whole way through the model to the http object, which accepts the keys registered with
 * add() and records requests; the others write model state directly and publish it with
 * announce(). A form opens only after its explanation prompt is confirmed, and a connect or
 * removal ends with actionFinished, so tests wait for that signal before they check the outcome.
 */
#include "ui/stripe/StripeIntegrationView.h"

#include "common/TestCeiling.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "ui/common/ProgressButton.h"
#include "ui/common/SymbolLabel.h"
#include "ui/stripe/StripeViewFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>

namespace vk::test {
namespace {

using ui::StripeIntegrationView;

class StripeIntegrationViewTest : public StripeViewTest {
public:
    // The default lets the test framework construct the fixture without arguments, while the
    // release fixture further down passes false.
    explicit StripeIntegrationViewTest(bool showsTestData = true) : StripeViewTest(showsTestData) {}

    // Built on first use. find() goes through here too, so any lookup creates the screen, and
    // model state set before the first lookup is what the screen starts from.
    StripeIntegrationView& view() {
        if (!view_) {
            view_ = std::make_unique<StripeIntegrationView>(
                model(), nullptr,
                [this](const QUrl& url) {
                    // Records the address instead of opening a browser, so a test can check what
                    // would have been opened.
                    opened.push_back(url);
                    return true;
                },
                [this](const QString& integration, bool connected) {
                    events.emplace_back(integration, connected);
                });
            ui::theme::applyWindowBackground(view_.get());
            view_->resize(560, 760);
            view_->show();
            settleEvents();
        }
        return *view_;
    }
    template <typename T = QWidget>
    T* find(const QString& name) {
        return findView<T>(&view(), name);
    }
    QLineEdit* keyField() { return find<QLineEdit>(QStringLiteral("settings.stripeAPIKey")); }
    QPushButton* connectButton() {
        return find<QPushButton>(QStringLiteral("settings.stripeConnect"));
    }
    // Null while no prompt is open, which tests also use to check that none was asked.
    QMessageBox* prompt() { return view().activePrompt(); }
    // An ASSERT in a helper returns from the helper only, not from the calling test. The null
    // checks therefore protect the lines in here, and a caller that goes on to use the prompt
    // needs its own.
    void press(const QString& buttonName) {
        ASSERT_NE(prompt(), nullptr);
        auto* button = prompt()->findChild<QPushButton*>(buttonName);
        ASSERT_NE(button, nullptr) << buttonName.toStdString();
        button->click();
        settleEvents();
    }
    // Through the explanation to an open form, as the user goes.
    void openForm() {
        view().addAccount();
        press(QStringLiteral("settings.stripeGotIt"));
        ASSERT_TRUE(view().isShowingAccountForm());
    }
    void connectWith(const QString& typed) {
        openForm();
        keyField()->setText(typed);
        settleEvents();
        // The spy has to exist before the click, or a signal sent during the click would be
        // missed.
        QSignalSpy finished(&view(), &StripeIntegrationView::actionFinished);
        connectButton()->click();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(vk::test::waitCeiling()));
        // The signal marks the end of the action; the widgets may still have queued updates, which
        // run here before the caller looks at them.
        settleEvents();
    }
    // Counts exact matches of the account path, so the requests for other data that follow an
    // accepted key do not add to it.
    int accountRequests() const {
        int count = 0;
        for (const auto& request : http->requests) {
            count += request.second == QLatin1String("/v1/account") ? 1 : 0;
        }
        return count;
    }

    std::vector<QUrl> opened;
    std::vector<std::pair<QString, bool>> events;
    // Declared last, so it is destroyed first: the screen's callbacks append to opened and events
    // through this.
    std::unique_ptr<StripeIntegrationView> view_;
};

TEST_F(StripeIntegrationViewTest, EmptyScreenLeadsThroughTheExplanationToTheAddForm) {
    view();
    EXPECT_FALSE(isShown(find(QStringLiteral("settings.stripeConnectedCount"))));
    EXPECT_FALSE(isShown(find(QStringLiteral("settings.stripeAccounts"))));
    EXPECT_TRUE(isShown(find(QStringLiteral("settings.stripeEmpty"))));
    EXPECT_FALSE(isShown(find(QStringLiteral("settings.stripeAccountForm"))));
    EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("stripe-integration-empty")));

    find<QPushButton>(QStringLiteral("settings.stripeAddFirstAccount"))->click();
    ASSERT_NE(prompt(), nullptr);
    EXPECT_EQ(prompt()->objectName(), QStringLiteral("settings.stripeCustomPermissions"));
    EXPECT_EQ(prompt()->text(), QStringLiteral("Create a Custom restricted key"));
    press(QStringLiteral("settings.stripeGotIt"));
    EXPECT_TRUE(isShown(find(QStringLiteral("settings.stripeAccountForm"))));
    // No target account is what makes this the add form; with one set, the same form replaces that
    // account's key.
    EXPECT_FALSE(view().accountToReplaceID().has_value());
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Connect account"));
    EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("stripe-integration-form")));
}

TEST_F(StripeIntegrationViewTest, KeyFieldIsMaskedAndNamesNoKey) {
    openForm();
    QLineEdit* field = keyField();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    // The hints ask input methods not to store the typed text and not to offer predictions from
    // it, which masking on the screen alone does not cover.
    EXPECT_TRUE(field->inputMethodHints().testFlag(Qt::ImhSensitiveData));
    EXPECT_TRUE(field->inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Stripe restricted API key"));
    // The key contains an ordinary word that no label uses, so searching for that word finds a
    // leak even if only part of the key is exposed.
    field->setText(QStringLiteral("rk_test_secret123"));
    // Assistive technologies get the mask, never the key.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr);
    EXPECT_FALSE(accessible->text(QAccessible::Value).contains(QStringLiteral("secret")));
    EXPECT_FALSE(accessible->text(QAccessible::Name).contains(QStringLiteral("secret")));
}

TEST_F(StripeIntegrationViewTest, ConnectSendsTheTrimmedKeyOnceAndClearsTheForm) {
    openForm();
    // The spaces and the newline are what a pasted key often brings along. They must be gone from
    // the key of each recorded request, not just from the first one.
    keyField()->setText(QStringLiteral("  rk_test_x\n"));
    settleEvents();
    QSignalSpy finished(&view(), &StripeIntegrationView::actionFinished);
    connectButton()->click();
    // The form closes and the field empties before the model has answered.
    EXPECT_FALSE(view().isShowingAccountForm());
    EXPECT_TRUE(keyField()->text().isEmpty());
    ASSERT_TRUE(vk::test::signalCaught(finished));
    settleEvents();
    // A single account request shows that the click sent the key once and that a refusal is not
    // tried again.
    EXPECT_EQ(accountRequests(), 1);
    for (const auto& [key, path] : http->requests) {
        EXPECT_EQ(key, QStringLiteral("rk_test_x")) << path.toStdString();
    }
    // Stripe refused the unknown key: the model's message is the status line, no event is sent.
    auto* status = find<QLabel>(QStringLiteral("settings.stripeStatus"));
    EXPECT_TRUE(isShown(status));
    EXPECT_FALSE(status->text().contains(QStringLiteral("rk_test_x")));
    EXPECT_TRUE(events.empty());
}

// A reopened form starts clean: the failed attempt's line does not stand under its empty field.
// The next attempt's outcome shows, though its words are the same.
TEST_F(StripeIntegrationViewTest, AReopenedFormLeavesTheEarlierAttemptsLineOut) {
    connectWith(QStringLiteral("rk_test_refused"));
    // The same label serves all attempts, so this pointer stays in use after the form is reopened.
    auto* status = find<QLabel>(QStringLiteral("settings.stripeStatus"));
    ASSERT_TRUE(isShown(status));
    const QString refused = status->text();

    openForm();
    EXPECT_TRUE(keyField()->text().isEmpty());
    EXPECT_FALSE(isShown(status));
    EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("stripe-integration-form-reopened")));

    // The steps of connectWith() are written out here because the form is already open, and
    // connectWith() would begin by opening it again.
    keyField()->setText(QStringLiteral("rk_test_refused"));
    settleEvents();
    QSignalSpy finished(&view(), &StripeIntegrationView::actionFinished);
    connectButton()->click();
    ASSERT_TRUE(vk::test::signalCaught(finished));
    settleEvents();
    EXPECT_TRUE(isShown(status));
    EXPECT_EQ(status->text(), refused);
}

// The minute's refresh clears the model's message; a failed connect's line stays on the screen
// through it, with what the refresh says after it, until the form opens again or the screen
// closes.
TEST_F(StripeIntegrationViewTest, AFailedConnectsLineOutlastsTheNextRefresh) {
    // One accepted key comes first, so that the refused one fails beside a connected account and
    // the refresh below runs on a connected model.
    http->add(QStringLiteral("rk_test_first"), {"acct_first", "First", false});
    connectWith(QStringLiteral("rk_test_first"));
    ASSERT_TRUE(model().isConnected()) << model().message().value_or(QString()).toStdString();
    connectWith(QStringLiteral("rk_test_refused"));
    auto* status = find<QLabel>(QStringLiteral("settings.stripeStatus"));
    const QString refused = status->text();
    ASSERT_TRUE(refused.startsWith(QStringLiteral("Stripe rejected this key.")))
        << refused.toStdString();

    const auto refreshModel = [this] {
        ASSERT_TRUE(runVoidTask(model().refresh(PurchaseRefreshOrigin::automatic)));
        settleEvents();
    };
    refreshModel();
    // The model has dropped its message while the label still shows it, so the screen must be
    // keeping the failed line itself.
    EXPECT_FALSE(model().message().has_value());
    EXPECT_TRUE(isShown(status));
    EXPECT_EQ(status->text(), refused);
    // What a later refresh says comes after it.
    StripeAccess::setMessage(model(), QStringLiteral("Stripe couldn't be reached."));
    announce();
    EXPECT_EQ(status->text(), refused + QStringLiteral("\nStripe couldn't be reached."));
    EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("stripe-integration-connect-failure-kept")));
    // Clearing the later message leaves the kept line as the only text, so the hidden label below
    // can only mean that the kept line was dropped.
    StripeAccess::setMessage(model(), std::nullopt);
    announce();

    // Closed and opened again, the screen starts without it.
    view().hide();
    view().show();
    settleEvents();
    EXPECT_FALSE(isShown(status));

    // So does a reopened form.
    connectWith(QStringLiteral("rk_test_refused"));
    // Refreshing first empties the model's message again, so opening the form is tested against
    // the line that the screen keeps.
    refreshModel();
    ASSERT_TRUE(isShown(status));
    openForm();
    EXPECT_FALSE(isShown(status));
}

TEST_F(StripeIntegrationViewTest, KeyOfSpacesChangesNothing) {
    openForm();
    keyField()->setText(QStringLiteral("   "));
    settleEvents();
    // The button goes by the text as typed, so three spaces enable it. Only the press finds that
    // no key is left after trimming; it then sends nothing and leaves both the form and the field
    // as they were.
    EXPECT_TRUE(connectButton()->isEnabled());
    connectButton()->click();
    settleEvents();
    EXPECT_TRUE(view().isShowingAccountForm());
    EXPECT_EQ(keyField()->text(), QStringLiteral("   "));
    EXPECT_TRUE(http->requests.empty());
}

TEST_F(StripeIntegrationViewTest, ConnectButtonFollowsTheFieldAndTheModel) {
    openForm();
    EXPECT_FALSE(connectButton()->isEnabled());  // empty field
    keyField()->setText(QStringLiteral("rk_test_x"));
    settleEvents();
    EXPECT_TRUE(connectButton()->isEnabled());

    // Setting a flag does not yet reach the screen; announce() publishes it. The key stays in the
    // field throughout, so each change of the button below comes from the model alone.
    StripeAccess::setLoading(model(), true);
    announce();
    EXPECT_FALSE(connectButton()->isEnabled());
    auto* progress = find(QStringLiteral("settings.stripeProgress"));
    EXPECT_TRUE(isShown(progress));
    EXPECT_TRUE(progress->findChild<QLabel*>()->text().contains(QStringLiteral("Loading")));

    // A connect wins the progress text, even while a refresh runs too.
    StripeAccess::setConnecting(model(), true);
    announce();
    EXPECT_FALSE(connectButton()->isEnabled());
    EXPECT_EQ(progress->findChild<QLabel*>()->text(),
              QStringLiteral("Verifying Stripe account\u2026"));

    // Both flags have to be cleared, since either one disables the button. It then comes back
    // without any new typing.
    StripeAccess::setLoading(model(), false);
    StripeAccess::setConnecting(model(), false);
    announce();
    EXPECT_TRUE(connectButton()->isEnabled());
    EXPECT_FALSE(isShown(progress));
}

TEST_F(StripeIntegrationViewTest, AnalyticsFollowOnlyAFlipOfTheConnectedState) {
    // Registers two keys that will be accepted. Each is answered with its own account id, so the
    // second connect adds an account and does not update the first.
    http->add(QStringLiteral("rk_test_first"), {"acct_first", "First", false});
    http->add(QStringLiteral("rk_test_second"), {"acct_second", "Second", false});

    connectWith(QStringLiteral("rk_test_first"));
    ASSERT_TRUE(model().isConnected()) << model().message().value_or(QString()).toStdString();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::pair(QStringLiteral("stripe"), true));

    connectWith(QStringLiteral("rk_test_second"));
    EXPECT_EQ(model().connectedAccounts().size(), 2u);
    EXPECT_EQ(events.size(), 1u);  // a further account is no flip

    // Removing one of two sends nothing; removing the last one sends the disconnect.
    const auto remove = [this](const QString& id) {
        QSignalSpy finished(&view(), &StripeIntegrationView::actionFinished);
        view().confirmRemoval(id);
        ASSERT_EQ(prompt()->objectName(), QStringLiteral("settings.stripeRemoveAccount"));
        press(QStringLiteral("settings.stripeRemoveConfirm"));
        // press() lets events run, so the removal may have finished already: a wait would then
        // wait for a second one that never comes.
        ASSERT_TRUE(finished.count() > 0 || finished.wait(vk::test::waitCeiling()));
        settleEvents();
    };
    // Both ids are copied before anything is removed, because the list shrinks with the first
    // removal and its positions no longer match.
    const QString first = model().connectedAccounts()[0].id;
    const QString second = model().connectedAccounts()[1].id;
    remove(first);
    EXPECT_EQ(events.size(), 1u);
    remove(second);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], std::pair(QStringLiteral("stripe"), false));
    EXPECT_FALSE(model().isConnected());
}

TEST_F(StripeIntegrationViewTest, AccountRowsShowNamesVerbatimAndTheirSwitches) {
    // The flags after the name are live, visible and included. The first name is valid markup, so
    // a label that interpreted it would show a bold x instead of the typed characters.
    showAccounts(
        {stripeAccount(QStringLiteral("acct_live"), QStringLiteral("<b>x</b>"), true),
         stripeAccount(QStringLiteral("acct_test"), QStringLiteral("Sandbox"), false, false, false),
         stripeAccount(QStringLiteral("acct_third"), QStringLiteral("Third"), true)});
    StripeAccess::setSelected(model(), QStringLiteral("acct_test"));
    announce();
    view();

    auto* count = find<ui::SymbolLabel>(QStringLiteral("settings.stripeConnectedCount"));
    EXPECT_TRUE(isShown(count));
    EXPECT_EQ(count->text(), QStringLiteral("3 connected"));
    EXPECT_FALSE(isShown(find(QStringLiteral("settings.stripeEmpty"))));
    // Dividers stand between rows only, so three accounts need two.
    EXPECT_EQ(view().findChildren<QFrame*>(QStringLiteral("settings.stripeAccountDivider")).size(),
              2);

    auto* name = find<QLabel>(QStringLiteral("stripe.account.name.acct_live"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(
        find<QToolButton>(QStringLiteral("stripe.account.actions.acct_live"))->accessibleName(),
        QStringLiteral("Actions for <b>x</b>"));
    // The tool tip shows the name as typed, not as markup.
    auto* actions = find<QToolButton>(QStringLiteral("stripe.account.actions.acct_live"));
    // The event is sent straight to the button, so the test needs neither a mouse nor the hover
    // delay. The expected text has the name's angle brackets escaped inside a rich text wrapper,
    // which makes them appear as typed.
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), actions->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(actions, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("<qt>Actions for &lt;b&gt;x&lt;/b&gt;</qt>"));
    // The tool tip belongs to the whole application and not to this button, so it is taken down
    // before the screenshot and later checks.
    QToolTip::hideText();

    auto* visible = find<QCheckBox>(QStringLiteral("stripe.account.visible.acct_test"));
    EXPECT_FALSE(visible->isChecked());
    // "Selected" only on the selected account, and only outside the All-accounts mode.
    EXPECT_NE(find(QStringLiteral("stripe.account.selected.acct_test")), nullptr);
    // Absence is checked by the missing widget: an account that is not selected has no such label
    // at all, not a hidden one.
    EXPECT_EQ(find(QStringLiteral("stripe.account.selected.acct_live")), nullptr);
    EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("stripe-integration-accounts")));

    StripeAccess::setShowingAll(model(), true);
    announce();
    EXPECT_EQ(find(QStringLiteral("stripe.account.selected.acct_test")), nullptr);

    // "Refresh" needs a connected, idle model.
    auto* refresh = find<QPushButton>(QStringLiteral("settings.stripeRefresh"));
    EXPECT_TRUE(refresh->isEnabled());
    StripeAccess::setLoading(model(), true);
    announce();
    EXPECT_FALSE(refresh->isEnabled());
    // Loading is turned off as the connection is taken away, so only the missing connection can
    // keep the button disabled.
    StripeAccess::setLoading(model(), false);
    StripeAccess::setConnected(model(), false);
    announce();
    EXPECT_FALSE(refresh->isEnabled());
}

TEST_F(StripeIntegrationViewTest, AddAccountTogglesTheFormAndReplaceTurnsItIntoTheReplaceForm) {
    showAccounts({stripeAccount(QStringLiteral("acct_1"), QStringLiteral("One"), true)});
    auto* add = find<QPushButton>(QStringLiteral("settings.stripeAddAccount"));
    add->click();
    press(QStringLiteral("settings.stripeGotIt"));
    EXPECT_TRUE(view().isShowingAccountForm());
    add->click();  // closes instead of asking again
    EXPECT_FALSE(view().isShowingAccountForm());
    EXPECT_EQ(prompt(), nullptr);

    // The add form is opened again so that the replace action starts with a form already on the
    // screen. Replacing asks through the same explanation prompt, and the form changes its purpose
    // only once that is confirmed.
    openForm();
    auto* menu = find<QToolButton>(QStringLiteral("stripe.account.actions.acct_1"))->menu();
    menu->findChild<QAction*>(QStringLiteral("stripe.account.replaceKey.acct_1"))->trigger();
    press(QStringLiteral("settings.stripePromptCancel"));
    // Cancel leaves the add form open and drops the target.
    EXPECT_TRUE(view().isShowingAccountForm());
    EXPECT_FALSE(view().accountToReplaceID().has_value());
    menu = find<QToolButton>(QStringLiteral("stripe.account.actions.acct_1"))->menu();
    menu->findChild<QAction*>(QStringLiteral("stripe.account.replaceKey.acct_1"))->trigger();
    press(QStringLiteral("settings.stripeGotIt"));
    EXPECT_EQ(view().accountToReplaceID(), QStringLiteral("acct_1"));
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Replace key"));
    auto* form = find<QFrame>(QStringLiteral("settings.stripeAccountForm"));
    ASSERT_NE(form, nullptr);
    // The form's first label is its heading, which changes along with the button text.
    EXPECT_EQ(form->findChild<QLabel*>()->text(), QStringLiteral("Replace restricted key"));

    // Closing keeps the typed key, hides the form and forgets the target.
    keyField()->setText(QStringLiteral("rk_test_kept"));
    find<QToolButton>(QStringLiteral("settings.stripeCloseForm"))->click();
    EXPECT_FALSE(view().isShowingAccountForm());
    EXPECT_FALSE(view().accountToReplaceID().has_value());
    // A connect empties the field, while closing the form does not, so a key typed before closing
    // is not lost.
    EXPECT_EQ(keyField()->text(), QStringLiteral("rk_test_kept"));
}

// A publication mid-refresh updates the rows in place: an open "…" menu stays open on the same
// row, the focused switch keeps the focus, and the switches show the new values.
TEST_F(StripeIntegrationViewTest, AnOpenMenuAndTheFocusSurviveAModelPublication) {
    showAccounts({stripeAccount(QStringLiteral("acct_1"), QStringLiteral("One"), true),
                  stripeAccount(QStringLiteral("acct_2"), QStringLiteral("Two"), true)});
    // Both widgets are fetched before the publication, so that comparing pointers afterwards tells
    // an updated row from a rebuilt one.
    auto* actions = find<QToolButton>(QStringLiteral("stripe.account.actions.acct_1"));
    auto* included = find<QCheckBox>(QStringLiteral("stripe.account.included.acct_2"));
    ASSERT_NE(actions, nullptr);
    ASSERT_NE(included, nullptr);
    ASSERT_TRUE(included->isChecked());
    view().activateWindow();
    included->setFocus(Qt::TabFocusReason);
    // The guarded pointer turns null if the menu is deleted, so a rebuilt row shows up as a failed
    // check instead of a use of a dead object.
    const QPointer<QMenu> menu = actions->menu();
    // popup() returns at once, whereas exec() would block here until the menu closed and the
    // publication could not arrive in between.
    menu->popup(actions->mapToGlobal(QPoint(0, actions->height())));
    settleEvents();
    ASSERT_TRUE(menu->isVisible());

    StripeAccess::setLoading(model(), true);
    announce();
    // The second account changes its name and its last flag, included, goes from on to off. Its
    // switch therefore has to keep the focus and change its value in the same update.
    showAccounts({stripeAccount(QStringLiteral("acct_1"), QStringLiteral("One"), true),
                  stripeAccount(QStringLiteral("acct_2"), QStringLiteral("Two renamed"), true, true,
                                false)});
    StripeAccess::setLoading(model(), false);
    announce();

    EXPECT_EQ(find<QToolButton>(QStringLiteral("stripe.account.actions.acct_1")), actions);
    ASSERT_FALSE(menu.isNull());
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(find<QCheckBox>(QStringLiteral("stripe.account.included.acct_2")), included);
    // focusWidget() gives the child that has the focus within this window, or would get it on
    // activation, so the check does not depend on the window being active.
    EXPECT_EQ(view().focusWidget(), included);
    EXPECT_FALSE(included->isChecked());
    EXPECT_EQ(find<QLabel>(QStringLiteral("stripe.account.name.acct_2"))->text(),
              QStringLiteral("Two renamed"));
    // The menu still acts on its account.
    menu->findChild<QAction*>(QStringLiteral("stripe.account.remove.acct_1"))->trigger();
    settleEvents();
    ASSERT_NE(prompt(), nullptr);
    // The prompt is only inspected and not confirmed, so the account stays for the row checks
    // below.
    EXPECT_EQ(prompt()->objectName(), QLatin1String(StripeIntegrationView::removePromptIdentifier));
    // Triggering an action from code does not close the menu as a click would, so it is closed by
    // hand.
    menu->close();

    // An account that goes takes its row and divider with it; the other row stays.
    auto* kept = find(QStringLiteral("stripe.account.row.acct_1"));
    showAccounts({stripeAccount(QStringLiteral("acct_1"), QStringLiteral("One"), true)});
    EXPECT_EQ(find(QStringLiteral("stripe.account.row.acct_1")), kept);
    EXPECT_FALSE(isShown(find(QStringLiteral("stripe.account.row.acct_2"))));
    const QList<QFrame*> dividers =
        view().findChildren<QFrame*>(QStringLiteral("settings.stripeAccountDivider"));
    // Passes whether the leftover divider was deleted or merely hidden, since with no dividers at
    // all the condition holds too.
    EXPECT_TRUE(std::none_of(dividers.begin(), dividers.end(),
                             [](const QFrame* divider) { return isShown(divider); }));
}

TEST_F(StripeIntegrationViewTest, OpenStripeOpensTheFixedKeysPage) {
    find<QPushButton>(QStringLiteral("settings.stripeOpenDashboard"))->click();
    // The size is asserted first because the next line reads the first entry; exactly one also
    // shows that a click opens the page once.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://dashboard.stripe.com/apikeys")));
}

// A release build: test accounts stay out of totals unless connected with the prefix.
class StripeIntegrationReleaseTest : public StripeIntegrationViewTest {
public:
    // False selects the release behaviour for test data, while the helpers of the base fixture
    // stay the same.
    StripeIntegrationReleaseTest() : StripeIntegrationViewTest(false) {}
};

TEST_F(StripeIntegrationReleaseTest, IncludeSwitchFollowsThePolicy) {
    // The last two accounts are both test accounts. They differ in the included flag and in the
    // final flag, which marks one connected with the prefix and is what enables its switch.
    showAccounts({stripeAccount(QStringLiteral("live"), QStringLiteral("Live"), true),
                  stripeAccount(QStringLiteral("test"), QStringLiteral("Test"), false, true, false),
                  stripeAccount(QStringLiteral("prefixed"), QStringLiteral("Prefixed"), false, true,
                                true, true)});
    struct Case {
        const char* id;
        bool enabled;
        const char* help;
    };
    // Each row gives an account id, whether its switch can be used and the tool tip that explains
    // why. The id is printed with a failure, as the three share the same checks.
    for (const Case& c : {
             Case{"live", true, "Include this account in aggregate totals."},
             Case{"test", false, "Test accounts stay separate from Live totals."},
             Case{"prefixed", true, "Include this authorized test account in aggregate totals."},
         }) {
        auto* box =
            find<QCheckBox>(QStringLiteral("stripe.account.included.") + QLatin1String(c.id));
        ASSERT_NE(box, nullptr) << c.id;
        EXPECT_EQ(box->isEnabled(), c.enabled) << c.id;
        EXPECT_EQ(box->toolTip(), QLatin1String(c.help)) << c.id;
    }
    openForm();
    EXPECT_TRUE(isShown(find(QStringLiteral("settings.stripeTestKeyNote"))));
}

// Counterpart of the release test above: this fixture shows test data, so the note about test keys
// has nothing to explain.
TEST_F(StripeIntegrationViewTest, DebugBuildHidesTheTestKeyNote) {
    openForm();
    EXPECT_FALSE(isShown(find(QStringLiteral("settings.stripeTestKeyNote"))));
}

}  // namespace
}  // namespace vk::test
