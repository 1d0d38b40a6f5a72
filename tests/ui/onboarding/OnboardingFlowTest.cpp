/*
 * Drives the setup guide through its buttons and keys and checks four results: the step shown, the
 * step number stored in the preferences, the analytics events sent, and the calls made when the
 * guide ends. The fixture's open() builds a guide over the settings fixture's stores and replaces
 * its analytics, clock and finish callbacks with ones that write to the fixture's own members.
 * Tests then press buttons, let events settle and read those members. Stored step numbers are not
 * positions: -1, 0, 2 and 3 stand for steps 1 to 4, and 1 is no step. A separate notification
 * centre holds back its authorisation answer so that the state in between can be seen.
 */
#include "ui/onboarding/OnboardingFlowView.h"

#include "reporting/InsightsProviderFilter.h"
#include "ui/account/AccountAuthenticationView.h"
#include "ui/common/SymbolLabel.h"
#include "ui/settings/SettingsFixture.h"

#include "common/TaskRunner.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <QCoroTimer>

namespace vk::test {
namespace {

using ui::OnboardingFlowView;
using ui::OnboardingStep;

// A notification centre whose authorisation request waits until the test answers for the user.
class WaitingCenter final : public NotificationCenter {
public:
    // Supplies the settings and the final answer, so a test sets both here before it opens the
    // guide.
    FakeNotificationCenter inner;
    bool waiting = false;
    bool answered = false;

    QCoro::Task<NotificationSettings> notificationSettings() override {
        co_return co_await inner.notificationSettings();
    }
    QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization(
        NotificationAuthorizationOptions options) override {
        // Raised before the first suspension, so a test can run events until the request has
        // really arrived here.
        waiting = true;
        // Polls every 5 ms and gives the event loop back in between, which lets the test go on
        // while the request is open. Nothing lowers the flag again, so a second request on the
        // same centre would pass straight through.
        while (!answered) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        waiting = false;
        co_return co_await inner.requestAuthorization(options);
    }
    QCoro::Task<std::expected<void, NotificationError>> add(NotificationRequest request) override {
        co_return co_await inner.add(std::move(request));
    }
    void removeDeliveredNotifications(const QStringList& identifiers) override {
        inner.removeDeliveredNotifications(identifiers);
    }
};

// One captured analytics call. The capture callback's third argument, a bool, is not kept.
struct Sent {
    QString event;
    AnalyticsProperties properties;
};

class OnboardingFlowTest : public SettingsTest {
public:
    // Opens a new guide in place of any earlier one. The events, counters and clock are not reset,
    // so a test that opens several guides clears what it wants to count afresh. Without a stored
    // step the preference is left untouched; without a centre or notifier of its own, a test gets
    // the fixture's.
    OnboardingFlowView& open(std::optional<qint64> storedStep = std::nullopt,
                             NotificationCenter* statusCenter = nullptr,
                             PurchaseSoundNotifier* requestNotifier = nullptr) {
        // Tests whether a number was given, not its value: 0 is a real step and must be stored
        // too. It is stored before the guide is built, so that the guide opens on it.
        if (storedStep) {
            standard.defaults->set(preference::onboardingCurrentStep, *storedStep);
        }
        OnboardingFlowView::Collaborators c;
        c.account = account.store.get();
        c.stripeModel = &model();
        c.revenueCatModel = &revenueCat();
        c.defaults = standard.defaults;
        c.notifier = requestNotifier != nullptr ? requestNotifier : &notifier;
        c.notificationCenter = statusCenter != nullptr ? statusCenter : &center;
        c.analytics.capture = [this](const QString& event, const AnalyticsProperties& properties,
                                     bool) {
            sent.push_back({event, properties});
        };
        c.analytics.markOnboardingStarted = [this] { ++started; };
        c.analytics.markOnboardingCompleted = [this] { ++completed; };
        c.openUrl = [](const QUrl&) { return true; };
        // The guide's clock moves only when a test changes it, which makes the reported durations
        // exact.
        c.uptime = [this] { return now; };
        c.onFinish = [this] { ++finished; };
        flow = std::make_unique<OnboardingFlowView>(std::move(c));
        flow->resize(1040, 720);
        flow->show();
        settleEvents();
        return *flow;
    }

    QPushButton* button(const char* identifier) const {
        return findView<QPushButton>(flow.get(), QLatin1String(identifier));
    }
    QString stepLine() const {
        return findView<QLabel>(flow.get(), QStringLiteral("onboarding.stepLine"))->text();
    }
    // Reads the preference itself, not the guide's idea of its step, so the two can be compared:
    // with 7 stored, the guide shows sign-in while this still gives 7.
    std::optional<qint64> stored() const {
        return standard.defaults->stored(preference::onboardingCurrentStep);
    }
    QStringList events() const {
        QStringList names;
        for (const Sent& s : sent) {
            names.append(s.event);
        }
        return names;
    }
    // A missing button ends only this helper, not the calling test, because a fatal assertion
    // returns from the function it stands in. Clicking a disabled button does nothing, so the
    // checks after a press are what show that it worked.
    void press(const char* identifier) {
        QPushButton* target = button(identifier);
        ASSERT_NE(target, nullptr) << identifier;
        target->click();
        settleEvents();
    }
    void shoot(const QString& name) {
        saveScreenshot(flow.get(), QStringLiteral("onboarding-") + name);
    }

    std::unique_ptr<OnboardingFlowView> flow;
    std::vector<Sent> sent;
    // In seconds: adding 3 is reported as 3000 in time_on_step_ms.
    double now = 100;
    int started = 0;
    int completed = 0;
    int finished = 0;
};

TEST_F(OnboardingFlowTest, TheWalkThroughStoresEachStepAndReportsEachMove) {
    OnboardingFlowView& guide = open();
    EXPECT_EQ(guide.step(), OnboardingStep::permissions);
    EXPECT_EQ(stepLine(), QStringLiteral("Setup · Step 1 of 4"));
    auto* progress = findView<QProgressBar>(flow.get(), QStringLiteral("onboarding.progress"));
    EXPECT_EQ(progress->value(), 1);
    EXPECT_EQ(progress->maximum(), 4);
    EXPECT_EQ(started, 1);
    // Opening the guide already reports one view, so later counts start from one unless the list
    // is cleared.
    EXPECT_EQ(events(), QStringList{QStringLiteral("onboarding_step_viewed")});

    // Back on the first step: shown, and does nothing.
    ASSERT_TRUE(isShown(button("onboarding.back")));
    press("onboarding.back");
    EXPECT_EQ(guide.step(), OnboardingStep::permissions);
    EXPECT_EQ(sent.size(), 1U);

    now += 12;
    press("onboarding.continue");
    EXPECT_EQ(stored(), 0);
    // Back is hidden on the second step, although the first step shows it without effect.
    EXPECT_FALSE(isShown(button("onboarding.back")));
    EXPECT_EQ(stepLine(), QStringLiteral("Setup · Step 2 of 4"));
    press("onboarding.continue");
    // The number goes from 0 straight to 2, while the step line goes from 2 to 3.
    EXPECT_EQ(stored(), 2);
    EXPECT_EQ(stepLine(), QStringLiteral("Setup · Step 3 of 4"));

    sent.clear();
    press("onboarding.back");
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(events(), QStringList({QStringLiteral("onboarding_back_clicked"),
                                     QStringLiteral("onboarding_step_left"),
                                     QStringLiteral("onboarding_step_viewed")}));
    // The first of the three events describes the step being left, with the step Back leads to as
    // the next one. Its index 2 is both the stored number and the position counted from zero.
    const AnalyticsProperties& back = sent[0].properties;
    EXPECT_EQ(back.at(QStringLiteral("step_id")),
              AnalyticsValue(QStringLiteral("connect_providers")));
    EXPECT_EQ(back.at(QStringLiteral("step_index")), AnalyticsValue(2));
    EXPECT_EQ(back.at(QStringLiteral("total_steps")), AnalyticsValue(4));
    EXPECT_EQ(back.at(QStringLiteral("next_step_id")), AnalyticsValue(QStringLiteral("sign_in")));

    // Two moves, from 0 to 2 and from 2 to 3, reach the last step again.
    press("onboarding.continue");
    press("onboarding.continue");
    EXPECT_EQ(stored(), 3);
    EXPECT_EQ(button("onboarding.continue")->text(), QStringLiteral("Finish setup"));
    sent.clear();
    now += 3;
    press("onboarding.continue");
    // Finishing sends this one event: no further step is viewed, and so no next step is named.
    ASSERT_EQ(events(), QStringList{QStringLiteral("onboarding_step_completed")});
    EXPECT_FALSE(sent[0].properties.contains(QStringLiteral("next_step_id")));
    EXPECT_EQ(sent[0].properties.at(QStringLiteral("time_on_step_ms")),
              AnalyticsValue(qint64(3000)));
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(finished, 1);
}

TEST_F(OnboardingFlowTest, SkipReportsAbandonmentNotCompletion) {
    open(0);
    press("onboarding.skip");
    EXPECT_EQ(events(), QStringList({QStringLiteral("onboarding_step_viewed"),
                                     QStringLiteral("onboarding_step_skipped"),
                                     QStringLiteral("onboarding_abandoned")}));
    EXPECT_EQ(sent[1].properties.at(QStringLiteral("total_steps")), AnalyticsValue(4));
    // Skipping still calls the finish callback, once, but must not mark the setup as completed.
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(finished, 1);
}

TEST_F(OnboardingFlowTest, AStoredNumberThatIsNoStepShowsSignInUntilTheFirstMove) {
    // 1 lies in the gap between the stored numbers; 7 and -5 lie beyond either end.
    for (qint64 raw : {1, 7, -5}) {
        sent.clear();
        OnboardingFlowView& guide = open(raw);
        EXPECT_EQ(guide.step(), OnboardingStep::signIn) << raw;
        EXPECT_EQ(stepLine(), QStringLiteral("Setup · Step 2 of 4")) << raw;
        EXPECT_FALSE(isShown(button("onboarding.back"))) << raw;
        EXPECT_EQ(stored(), raw);  // reading never rewrites it
        press("onboarding.continue");
        // The move starts from the sign-in step on show, not from the unknown number, so each case
        // arrives at 2.
        EXPECT_EQ(stored(), 2) << raw;
        // The step reached from an unknown number is neither timed nor announced.
        EXPECT_FALSE(guide.tracker().activeStep().has_value()) << raw;
        // The one view counted is the opening's.
        EXPECT_EQ(events().count(QStringLiteral("onboarding_step_viewed")), 1) << raw;
    }
}

// A preferences file read anew while the guide is open (the store ran beside it from memory
// until it could check it) may hold a later step: the guide shows the stored step, and reports
// no move of the user's.
TEST_F(OnboardingFlowTest, AFileReadAgainShowsItsStoredStep) {
    open();
    EXPECT_EQ(stepLine(), QStringLiteral("Setup · Step 1 of 4"));
    sent.clear();
    // What the file read again holds; the store announces the file read again after its keys.
    standard.defaults->set(preference::onboardingCurrentStep, 2);
    // A changed key alone does not move an open guide; only the reread signal below does.
    EXPECT_EQ(stepLine(), QStringLiteral("Setup · Step 1 of 4"));
    Q_EMIT standard.defaults->changes()->reread();
    settleEvents();
    EXPECT_EQ(stepLine(), QStringLiteral("Setup · Step 3 of 4"));
    EXPECT_TRUE(sent.empty());
}

TEST_F(OnboardingFlowTest, ReturnContinuesExceptInATextField) {
    open(-1);
    // The key goes to the Skip button on purpose. Had Return pressed that button, the guide would
    // have finished; instead it moves on from -1 to 0.
    QTest::keyClick(button("onboarding.skip"), Qt::Key_Return);
    settleEvents();
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(finished, 0);

    // The sign-in form's e-mail field keeps its Return.
    QLineEdit* field = flow->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("ana@example.com"));
    QTest::keyClick(field, Qt::Key_Return);
    settleEvents();
    // Had the guide taken this Return as well, 2 would be stored.
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(field->text(), QStringLiteral("ana@example.com"));
}

TEST_F(OnboardingFlowTest, ThePermissionsStepFollowsTheNotificationStatus) {
    using Auth = NotificationAuthorizationStatus;
    struct Case {
        Auth status;
        const char* shown;
    };
    const Case cases[] = {
        {Auth::authorized, "onboarding.notificationsAllowed"},
        {Auth::provisional, "onboarding.notificationsAllowed"},
        {Auth::ephemeral, "onboarding.notificationsAllowed"},
        {Auth::denied, "onboarding.notificationsDenied"},
        {Auth::notDetermined, "onboarding.allowNotifications"},
    };
    for (const Case& c : cases) {
        // Set before the guide opens, since each case checks the status that a newly opened guide
        // shows.
        center.settings = FakeNotificationCenter::withStatus(c.status);
        OnboardingFlowView& guide = open(-1);
        EXPECT_EQ(guide.notificationAuthorizationStatus(), c.status);
        EXPECT_TRUE(isShown(findView(flow.get(), QLatin1String(c.shown)))) << c.shown;
    }
    // Shows the last case, where the user has not been asked yet.
    shoot(QStringLiteral("permissions"));
}

TEST_F(OnboardingFlowTest, AllowingWaitsForTheUserAndShowsTheAnswer) {
    WaitingCenter waiting;
    waiting.inner.settings =
        FakeNotificationCenter::withStatus(NotificationAuthorizationStatus::notDetermined);
    waiting.inner.authorizationAnswer = false;  // the user declines
    // Asks through the same centre that the guide reads its status from, so the answer and the
    // status shown cannot disagree.
    PurchaseSoundNotifier asking(PurchaseSoundNotifier::Services{
        &waiting, &sound, &launcher, standard.defaults, {}, [](const QString&) {}});
    OnboardingFlowView& guide = open(-1, &waiting, &asking);
    QPushButton* allow = button("onboarding.allowNotifications");
    ASSERT_NE(allow, nullptr);
    allow->click();
    ASSERT_TRUE(runEventsUntil([&] { return waiting.waiting; }));
    settleEvents();
    EXPECT_TRUE(guide.isRequestingNotificationAuthorization());
    // While the request is open the button is disabled, so a second click cannot start another
    // one.
    EXPECT_FALSE(button("onboarding.allowNotifications")->isEnabled());

    waiting.answered = true;
    ASSERT_TRUE(runEventsUntil([&] { return !guide.isRequestingNotificationAuthorization(); }));
    settleEvents();
    EXPECT_TRUE(isShown(findView(flow.get(), QStringLiteral("onboarding.notificationsDenied"))));
    press("onboarding.openNotificationSettings");
    // The settings button starts exactly one program through the recording launcher.
    EXPECT_EQ(launchedPrograms.size(), 1);
    shoot(QStringLiteral("permissions-denied"));
}

TEST_F(OnboardingFlowTest, TheAccountBoxShowsTheFormUnlessSignedInOutsideRecovery) {
    open(0);
    // Before signing in the label does not exist at all, rather than being hidden.
    EXPECT_EQ(findView(flow.get(), QStringLiteral("onboarding.signedIn")), nullptr);
    EXPECT_NE(flow->findChild<ui::AccountAuthenticationView*>(), nullptr);
    EXPECT_NE(findView(flow.get(), QStringLiteral("legal.links")), nullptr);
    shoot(QStringLiteral("signIn"));

    // The answer must be in place before signIn asks the backend client for it.
    account.client->signInResult = UiBackendClient::session(QStringLiteral("ana@example.com"));
    runVoidTask(account.store->signIn(QStringLiteral("ana@example.com"), QStringLiteral("pw")));
    settleEvents();
    auto* signedIn = findView<ui::SymbolLabel>(flow.get(), QStringLiteral("onboarding.signedIn"));
    ASSERT_NE(signedIn, nullptr);
    EXPECT_EQ(signedIn->text(), QStringLiteral("Signed in as ana@example.com"));
    EXPECT_TRUE(isShown(signedIn));
    shoot(QStringLiteral("signIn-signedIn"));
}

TEST_F(OnboardingFlowTest, TheProvidersStepPlacesBothConnectionPanels) {
    open(2);
    EXPECT_TRUE(isShown(findView(flow.get(), QStringLiteral("onboarding.providersStep"))));
    EXPECT_TRUE(isShown(findView(flow.get(), QStringLiteral("integration.revenueCat"))));
    EXPECT_TRUE(isShown(findView(flow.get(), QStringLiteral("settings.stripe"))));
    shoot(QStringLiteral("providers"));
}

TEST_F(OnboardingFlowTest, TheSourcesStepStoresTheFirstInsightSource) {
    open(3);
    const QString key = preference::insightsProviderSelection.key();
    QList<QRadioButton*> rows;
    for (const char* raw : {"all", "stripe", "revenueCat"}) {
        rows.append(findView<QRadioButton>(
            flow.get(), QStringLiteral("onboarding.sourceSelection.") + QLatin1String(raw)));
        // Stops the test here, because the rows are dereferenced below.
        ASSERT_NE(rows.back(), nullptr) << raw;
    }
    EXPECT_EQ(rows[0]->text(), QStringLiteral("All Sources"));
    EXPECT_EQ(rows[1]->text(), QStringLiteral("Stripe"));
    EXPECT_EQ(rows[2]->text(), QStringLiteral("RevenueCat"));
    EXPECT_TRUE(rows[0]->isChecked());
    // Positions are mapped to the guide because a widget's own y is relative to its parent.
    EXPECT_LT(rows[0]->mapTo(flow.get(), QPoint()).y(), rows[1]->mapTo(flow.get(), QPoint()).y());
    EXPECT_LT(rows[1]->mapTo(flow.get(), QPoint()).y(), rows[2]->mapTo(flow.get(), QPoint()).y());
    rows[1]->click();
    // The click stores the choice at once, without Continue or Finish.
    EXPECT_EQ(standard.defaults->string(key), QStringLiteral("stripe"));
    EXPECT_NE(findView(flow.get(), QStringLiteral("onboarding.appUpdateNotifications")), nullptr);
    EXPECT_NE(findView(flow.get(), QStringLiteral("appearance.appIconTheme")), nullptr);
    shoot(QStringLiteral("sources"));
}

}  // namespace
}  // namespace vk::test
