/*
 * Drives the menu bar popover through a shared fixture and checks what it shows and which
 * provider, window and close calls it makes, in order. A test first prepares the models,
 * preferences or stored tokens, then shows the popover, changes something, and either finds
 * widgets by object name or compares the recorded list of calls. Updates may need a turn of the
 * event loop, so tests settle events or announce model changes before they read the result.
 * Clearing the recorded calls just before an action separates its effects from those of startup.
 */
#include "ui/popover/PopoverFixture.h"

#include "common/TestCeiling.h"
#include "revenuecat/KeychainRevenueCatTokenStore.h"
#include "ui/UiBackendClient.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/SymbolLabel.h"
#include "ui/popover/PopoverSourcesSection.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace vk::test {
namespace {

using ui::MenuBarSection;

QString labelText(const QWidget* root, const QString& identifier) {
    const auto* label = findView<QLabel>(root, identifier);
    return label == nullptr ? QStringLiteral("<none>") : label->text();
}

TEST_F(PopoverTest, SurfaceIsFixedAtItsSizeAndEachTabShowsItsSection) {
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    EXPECT_EQ(view.objectName(), QStringLiteral("popover.surface"));
    EXPECT_EQ(view.size(), QSize(650, 438));
    EXPECT_EQ(view.selectedSection(), MenuBarSection::today);

    auto* sidebar = findView<QListWidget>(&view, QStringLiteral("popover.sidebar"));
    ASSERT_NE(sidebar, nullptr);
    ASSERT_EQ(sidebar->count(), 5);
    for (MenuBarSection section : ui::allMenuBarSections) {
        // The enum value doubles as the sidebar row, so the order of the enum and the order of the
        // list entries have to change together.
        const int row = static_cast<int>(section);
        // The tab's identifier is kept in the item's data under Qt::UserRole + 1, since a list
        // item is not a widget with an object name of its own.
        EXPECT_EQ(sidebar->item(row)->data(Qt::UserRole + 1).toString(),
                  QStringLiteral("popover.tab.") + ui::rawValue(section));
        sidebar->setCurrentRow(row);
        settleEvents();
        // The section view is asked for again after each row change, so no pointer to the previous
        // section's view is kept.
        ASSERT_NE(view.sectionView(), nullptr);
        EXPECT_EQ(view.sectionView()->objectName(),
                  QStringLiteral("popover.") + ui::rawValue(section));
        EXPECT_TRUE(isShown(view.sectionView()));
        EXPECT_TRUE(
            saveScreenshot(&view, QStringLiteral("popover-empty-") + ui::rawValue(section)));
    }

    // Clearing the list's selection (a click on empty space) keeps the section on screen.
    sidebar->clearSelection();
    settleEvents();
    // The loop above ended on account, so that is the section that has to stay.
    EXPECT_EQ(view.selectedSection(), MenuBarSection::account);
    EXPECT_EQ(view.sectionView()->objectName(), QStringLiteral("popover.account"));
}

// One startup situation and the exact calls it should lead to. The name becomes part of the test's
// name, so it has to be unique and made of letters, digits or underscores.
struct StartupCase {
    const char* name;
    bool uiTestSurface;
    bool stripeConnected;
    bool onboardingCompleted;
    QStringList expected;
};

class PopoverStartupTest : public PopoverTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(PopoverStartupTest, StepsRunInOrder) {
    const StartupCase& c = GetParam();
    // The preference and the Stripe account are set before the popover is asked for, so that its
    // startup already finds them.
    preferences.defaults->setBool(QStringLiteral("onboarding.completed"), c.onboardingCompleted);
    if (c.stripeConnected) {
        StripeAccess::setAccounts(
            model(), {stripeAccount(QStringLiteral("acct_1"), QStringLiteral("Shop"), true)});
    }
    popover(c.uiTestSurface);
    // Drops whatever was recorded while preparing, so the comparison covers just what showing the
    // popover causes.
    calls.clear();
    showPopover();
    // Comparing complete lists makes a missing, extra or reordered call fail alike.
    EXPECT_EQ(calls, c.expected);
}

// The RevenueCat steps shared by the startup cases: the token check comes first, then the figures
// for the default period and currency, then the activity feed.
const QStringList commonTail{QStringLiteral("revenueCat.tokens"),
                             QStringLiteral("revenueCat.refresh thisMonth USD"),
                             QStringLiteral("revenueCat.activities automatic")};

INSTANTIATE_TEST_SUITE_P(
    Cases, PopoverStartupTest,
    ::testing::Values(
        // Before the first-run setup is done the application hands over to the dashboard, and
        // the popover closes after the window change.
        StartupCase{"appBeforeSetup", false, true, false,
                    QStringList{QStringLiteral("policy"), QStringLiteral("stripe.connection"),
                                QStringLiteral("stripe.refresh automatic")} +
                        commonTail +
                        QStringList{QStringLiteral("dashboard overview"), QStringLiteral("close")}},
        StartupCase{"appAfterSetup", false, true, true,
                    QStringList{QStringLiteral("policy"), QStringLiteral("stripe.connection"),
                                QStringLiteral("stripe.refresh automatic")} +
                        commonTail},
        // Without Stripe nothing asks Stripe for figures; the surface never opens the dashboard.
        StartupCase{"surfaceWithoutStripe", true, false, false,
                    QStringList{QStringLiteral("policy"), QStringLiteral("stripe.connection")} +
                        commonTail}),
    [](const ::testing::TestParamInfo<StartupCase>& testCase) {
        return std::string(testCase.param.name);
    });

TEST_F(PopoverTest, ChangeHandlersRefreshWhatTheChangeConcerns) {
    popover();
    showPopover();

    // A new period without Stripe: RevenueCat only.
    calls.clear();
    model().setMenuBarPeriod(StripeReportingPeriod::last7Days);
    settleEvents();
    EXPECT_EQ(calls, QStringList{QStringLiteral("revenueCat.refresh last7Days USD")});

    // With Stripe connected both providers, Stripe by hand.
    StripeAccess::setConnected(model(), true);
    calls.clear();
    model().setMenuBarPeriod(StripeReportingPeriod::thisYear);
    settleEvents();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("stripe.refresh manual"),
                                  QStringLiteral("revenueCat.refresh thisYear USD")}));

    // Another project: its figures, then its feed, both forced.
    calls.clear();
    // The period is still thisYear from the step above, which is why the expected refresh names
    // it.
    RevenueCatActivityAccess::setSelection(rcModel(), QStringLiteral("proj_b"), false);
    announceBoth();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("revenueCat.refresh thisYear USD force"),
                                  QStringLiteral("revenueCat.activities force manual")}));

    // Insights asks Stripe again each time it is chosen while Stripe is connected.
    for (int i = 0; i < 2; ++i) {
        calls.clear();
        choose(MenuBarSection::insights);
        EXPECT_EQ(calls, QStringList{QStringLiteral("stripe.refresh manual")});
        choose(MenuBarSection::today);
    }
}

TEST_F(PopoverTest, OpeningTheDashboardStoresTheSectionAndClosesThePanelAfterwards) {
    popover();
    showPopover();
    calls.clear();
    choose(MenuBarSection::account);
    auto* button = findView<QPushButton>(&popover(), QStringLiteral("popover.account.button"));
    ASSERT_NE(button, nullptr);
    // click() runs the connected handlers before it returns, so the dashboard call can be checked
    // before the event loop turns. Settling events earlier would hide the order that this test is
    // about.
    button->click();
    // The window change comes first; the panel closes only after a turn of the event loop.
    EXPECT_EQ(calls, QStringList{QStringLiteral("dashboard account")});
    settleEvents();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("dashboard account"), QStringLiteral("close")}));
}

// Names the keyring service that holds the tokens and says whether the popover should then count
// as connected.
struct TokenCase {
    const char* name;
    const char* service;
    bool expectConnected;
};

class PopoverTokenCheckTest : public PopoverTest,
                              public ::testing::WithParamInterface<TokenCase> {};

// The surface reads only its own keyring item: the user's grant never makes it "Connected".
TEST_P(PopoverTokenCheckTest, RevenueCatStatusFollowsTheSurfacesOwnItem) {
    // Has to be set before the popover is first asked for, because the token check is part of its
    // startup.
    realTokenCheck = true;
    // Encoding with the store's own function keeps the item in the format that the store reads, so
    // a "Not connected" result cannot come from a badly written item.
    const auto data = KeychainRevenueCatTokenStore::encode(RevenueCatOAuthTokens{
        QStringLiteral("at"), QStringLiteral("rt"),
        QDateTime(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc()), QStringLiteral("scope")});
    ASSERT_TRUE(data.has_value());
    // Both cases write the same account name and the same data, so the service name alone decides
    // the outcome.
    rcKeychain->add(QString::fromLatin1(GetParam().service),
                    QString(KeychainRevenueCatTokenStore::tokensAccount), *data);
    ui::MenuBarPopoverView& view = popover();
    // The spy is attached before show(), so a startup that finishes very quickly is still caught.
    QSignalSpy finished(&view, &ui::MenuBarPopoverView::startupFinished);
    view.show();
    ASSERT_TRUE(vk::test::signalCaught(finished));
    choose(MenuBarSection::sources);
    EXPECT_EQ(view.revenueCatIsConnected(), GetParam().expectConnected);
    // The Stripe and RevenueCat rows use the same identifier for their status labels, so the
    // search has to begin at the row and not at the whole view.
    const QWidget* row = findView(&view, QStringLiteral("popover.sources.revenueCat"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(
        labelText(row, QStringLiteral("popover.sources.status")),
        GetParam().expectConnected ? QStringLiteral("Connected") : QStringLiteral("Not connected"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PopoverTokenCheckTest,
                         ::testing::Values(TokenCase{"surfaceItem", "com.vembakrolt.uitest", true},
                                           TokenCase{"usersItem", "pellwyndarose.VembaKrolt",
                                                     false}),
                         [](const ::testing::TestParamInfo<TokenCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

// Tokens are stored, but the model found them unusable (past their renewal margin with no backend
// to renew them): the row says what the cards say, not "Connected".
TEST_F(PopoverTest, SourcesRowAgreesWithTheCardsOnAnUnusableGrant) {
    tokensStored = true;
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    choose(MenuBarSection::sources);
    const auto status = [&view] {
        const QWidget* row = findView(&view, QStringLiteral("popover.sources.revenueCat"));
        return row != nullptr ? labelText(row, QStringLiteral("popover.sources.status"))
                              : QString();
    };
    ASSERT_TRUE(view.revenueCatIsConnected());
    EXPECT_EQ(status(), QStringLiteral("Connected"));

    RevenueCatActivityAccess::setConnectionStatusLoaded(rcModel(), true);
    RevenueCatActivityAccess::setConnected(rcModel(), false);
    announceBoth();
    // The two answers part here: the view still reports connected because tokens are stored, while
    // the row's text follows the model.
    EXPECT_TRUE(view.revenueCatIsConnected());
    EXPECT_EQ(status(), QStringLiteral("Not connected"));

    // Reconnecting the model alone brings the text back, which shows that the row does not stay
    // stuck on the earlier refusal.
    RevenueCatActivityAccess::setConnected(rcModel(), true);
    announceBoth();
    EXPECT_EQ(status(), QStringLiteral("Connected"));
}

TEST(PopoverSourcesStatusTest, StripeStatusSaysWhichModeTheBalanceIsIn) {
    using ui::PopoverSourcesSection;
    // Being disconnected wins over a known mode, so a balance left from earlier cannot make the
    // row look connected.
    EXPECT_EQ(PopoverSourcesSection::stripeStatus(false, true), QStringLiteral("Not connected"));
    // With no balance the mode is unknown, and the text leaves it out instead of assuming live or
    // test.
    EXPECT_EQ(PopoverSourcesSection::stripeStatus(true, std::nullopt), QStringLiteral("Connected"));
    EXPECT_EQ(PopoverSourcesSection::stripeStatus(true, true),
              QStringLiteral("Connected \u00b7 Live"));
    EXPECT_EQ(PopoverSourcesSection::stripeStatus(true, false),
              QStringLiteral("Connected \u00b7 Test"));
}

TEST_F(PopoverTest, SourcesReadConnectedLiveForALiveBalanceAndAccountFollowsTheSignIn) {
    StripeAccess::setAccounts(
        model(), {stripeAccount(QStringLiteral("acct_1"), QStringLiteral("Shop"), true)});
    tokensStored = true;
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    choose(MenuBarSection::sources);
    const QWidget* stripeRow = findView(&view, QStringLiteral("popover.sources.stripe"));
    ASSERT_NE(stripeRow, nullptr);
    // An account is enough for "Connected"; the mode is added once a balance has been set.
    EXPECT_EQ(labelText(stripeRow, QStringLiteral("popover.sources.status")),
              QStringLiteral("Connected"));
    StripeAccess::setBalance(model(),
                             StripeBalanceResponse{true, {{5000, QStringLiteral("usd")}}, {}});
    announceBoth();
    // The row is looked up again because the announced change may have replaced it.
    stripeRow = findView(&view, QStringLiteral("popover.sources.stripe"));
    EXPECT_EQ(labelText(stripeRow, QStringLiteral("popover.sources.status")),
              QStringLiteral("Connected \u00b7 Live"));
    // The accessible name has to change along with the visible label, or a screen reader would
    // announce an outdated status.
    EXPECT_EQ(stripeRow->accessibleName(), QStringLiteral("Stripe, Connected \u00b7 Live"));
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("popover-sources")));

    choose(MenuBarSection::account);
    auto* button = findView<QPushButton>(&view, QStringLiteral("popover.account.button"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Sign in or create account"));
    EXPECT_TRUE(isShown(findView(&view, QStringLiteral("popover.account.signedOut"))));
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("popover-account")));
}

TEST_F(PopoverTest, AccountShowsTheSignedInAddressOnOneLineAndFollowsTheSignOut) {
    const QString longAddress = QStringLiteral(
        "jane.alexandra.montgomery-featherstonehaugh.billing@subscriptions.example.com");
    StoreFixture account;
    // The stored session has to be in place before make(), so that the store can find it and sign
    // in.
    account.client->storedSessionResult = UiBackendClient::session(longAddress);
    account.make();
    // Signing in finishes later, so the test waits for it, up to the shared time limit, before the
    // popover is built on this store.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return account.store->isSignedIn(); }, vk::test::waitCeiling()));
    accountStore = account.store.get();
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    choose(MenuBarSection::account);
    auto* address = findView<ui::ElidedLabel>(&view, QStringLiteral("popover.account.email"));
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(isShown(address));
    // The label keeps the full address in text() and shortens just what it draws, so the ellipsis
    // (U+2026) is looked for in displayedText().
    EXPECT_EQ(address->text(), longAddress);
    EXPECT_TRUE(address->displayedText().contains(QChar(0x2026)));
    auto* button = findView<QPushButton>(&view, QStringLiteral("popover.account.button"));
    EXPECT_EQ(button->text(), QStringLiteral("Manage account"));
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("popover-account-signed-in")));

    account.store->signOut();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !account.store->isSignedIn(); }, vk::test::waitCeiling()));
    // The store can report the sign-out before the view has reacted, so pending events are handled
    // first. The checks below reuse the earlier label and button, which means the view has to
    // update them in place.
    settleEvents();
    EXPECT_FALSE(isShown(address));
    EXPECT_EQ(button->text(), QStringLiteral("Sign in or create account"));
}

}  // namespace
}  // namespace vk::test
