#pragma once

#include "platform/NotificationCenter.h"
#include "ui/common/IntegrationChangeTracker.h"
#include "ui/common/UrlOpener.h"
#include "ui/onboarding/OnboardingAnalyticsTracker.h"
#include "ui/onboarding/OnboardingStep.h"
#include "ui/settings/AppUpdateNotificationToggle.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vk {
class AccountSessionStore;
class NotificationCenter;
class PurchaseSoundNotifier;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

// The first-run setup guide: four steps (allow notifications, sign in, connect providers, choose
// sources), each a heading, an explanation and its own contents, under a header and a progress
// bar and above a footer to go back, skip or continue. The current step is the preference
// "onboarding.currentStep" (its raw value), so a guide left on a step opens there again; a
// number that names no step shows the sign-in step and is not rewritten until the user moves.
// Return continues, except while a text field has the focus (it belongs to that field then).
class OnboardingFlowView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "onboarding.flow";

    // The product-analytics calls of the guide; empty ones send nothing.
    struct Analytics {
        OnboardingAnalyticsTracker::Capture capture;
        std::function<void()> markOnboardingStarted;
        std::function<void()> markOnboardingCompleted;
    };

    struct Collaborators {
        AccountSessionStore* account = nullptr;
        StripeSandboxDashboardModel* stripeModel = nullptr;
        RevenueCatReportingModel* revenueCatModel = nullptr;
        // The standard preferences (the UI-test suite on the UI-test surface).
        std::shared_ptr<UserDefaults> defaults;
        PurchaseSoundNotifier* notifier = nullptr;
        // Where the permissions step reads whether notifications are allowed.
        NotificationCenter* notificationCenter = nullptr;
        AppUpdateNotificationToggle::RefreshUpdatePolicy refreshUpdatePolicy;
        Analytics analytics;
        // Reports the providers connected or disconnected in the guide; none reports nothing.
        IntegrationChangeTracker integrationTracker;
        UrlOpener openUrl;
        // The RevenueCat connection panel of the providers step; none: the RevenueCat
        // connection view on the RevenueCat model with the tray's period and currency.
        std::function<QWidget*(QWidget* parent)> revenueCatPanel;
        // The Stripe connection panel; none: the Stripe connection view on the Stripe model.
        std::function<QWidget*(QWidget* parent)> stripePanel;
        // The step timer's clock (tests move it by hand); empty: a monotonic clock.
        OnboardingAnalyticsTracker::Uptime uptime;
        // Called when the user skips or finishes the guide; what follows is the owner's.
        std::function<void()> onFinish;
    };

    explicit OnboardingFlowView(Collaborators collaborators, QWidget* parent = nullptr);
    ~OnboardingFlowView() override;

    // The shown step: the stored one, sign-in for a number that names no step.
    OnboardingStep step() const;
    void moveForward();
    void moveBack();
    void continueOrFinish();
    void skip();

    OnboardingAnalyticsTracker& tracker() { return *tracker_; }
    NotificationAuthorizationStatus notificationAuthorizationStatus() const {
        return authorizationStatus_;
    }
    bool isRequestingNotificationAuthorization() const { return requestingAuthorization_; }

Q_SIGNALS:
    // The permissions step read the notification status, or a request ended (tests wait).
    void notificationStatusChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The frame around the steps: header, progress and the Back / Skip / Continue row.
    QWidget* makeHeader();
    QHBoxLayout* makeProgressRow();
    QHBoxLayout* makeFooter();
    qint64 storedStep() const;
    void setStoredStep(qint64 raw);
    void rebuild();
    QWidget* buildPermissionsStep();
    QWidget* buildSignInStep();
    QWidget* buildProvidersStep();
    QWidget* buildSourcesStep();
    void showPermissionsStatus();
    void showAccountState();
    QCoro::Task<> refreshNotificationAuthorizationStatus();
    QCoro::Task<> requestNotificationAuthorization();

    Collaborators c_;
    OnboardingAnalyticsTracker* tracker_;
    bool didStartAnalytics_ = false;
    NotificationAuthorizationStatus authorizationStatus_ =
        NotificationAuthorizationStatus::notDetermined;
    bool requestingAuthorization_ = false;

    QLabel* headerLine_;
    QProgressBar* progress_;
    QScrollArea* scroll_;
    QWidget* content_ = nullptr;
    QPushButton* back_;
    QPushButton* skip_;
    QPushButton* continue_;
    // The parts of the current step that follow state.
    QPointer<QWidget> permissionsStatus_;
    QPointer<QWidget> accountBox_;
};

}  // namespace vk::ui
