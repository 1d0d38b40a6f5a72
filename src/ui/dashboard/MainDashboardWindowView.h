#pragma once

#include "reporting/DashboardSection.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPoint;
class QStackedWidget;

namespace vk {
class AccountSessionStore;
class AppUpdatePolicyStore;
class ProductAnalytics;
class RevenueCatAccountSession;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

class ForcedUpdateGateOverlay;

// The dashboard window's content: the setup guide until the first-run setup is done, then a
// sidebar of the five sections beside the selected section. The section lives in the preference
// "mainWindow.selectedSection", so the popover can open the window at a section by writing it.
// When it comes on screen it refreshes the version policy and both providers (the widget snapshot
// follows the models from the application, not from a window).
class MainDashboardWindowView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sidebarMinimumWidth = 184;
    static constexpr int sidebarIdealWidth = 210;
    static constexpr int sidebarMaximumWidth = 250;
    static constexpr int footerHeight = 68;
    // At the launch's opening, a Stripe refresh that ended less than this long ago (or is
    // running) is not repeated by the start-up: the tray has just started one.
    static constexpr qint64 stripeFreshSeconds = 30;

    // Builds a section's view; none shows the section's title alone.
    using SectionFactory =
        std::function<QWidget*(DashboardSection section, MainDashboardWindowView& window)>;
    // Builds the setup guide; `finish` is what its last step and its skip call. None: the
    // window shows an empty page until the setup is done some other way.
    using OnboardingFactory = std::function<QWidget*(std::function<void()> finish)>;

    struct Collaborators {
        StripeSandboxDashboardModel* stripeModel = nullptr;
        RevenueCatReportingModel* revenueCatModel = nullptr;
        std::shared_ptr<RevenueCatAccountSession> account;
        // The store of the persisted choices (the UI-test suite on the UI-test surface).
        std::shared_ptr<UserDefaults> defaults;
        bool isUITestSurface = false;
        AppUpdatePolicyStore* updatePolicy = nullptr;
        ProductAnalytics* analytics = nullptr;  // none: nothing is reported
        // The analytics user of the account, to follow sign-ins and sign-outs, and the store
        // whose changes announce them; none follows the models' changes only.
        std::function<std::optional<QString>()> analyticsUserID;
        QPointer<AccountSessionStore> accountStore;
        std::function<void()> openSettings;
        std::function<void()> quit;
        SectionFactory sectionFactory;
        OnboardingFactory onboardingFactory;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    explicit MainDashboardWindowView(Collaborators collaborators, QWidget* parent = nullptr);
    ~MainDashboardWindowView() override;

    // The shown section: the stored one, or the overview for a text that is no section.
    DashboardSection selectedSection() const;
    void showSection(DashboardSection section);
    bool isShowingOnboarding() const;
    // The "Run setup guide again" action of the account section.
    void runSetupAgain();
    // Reads the persisted choices again (another window wrote them).
    void reloadPreferences();

    // The start-up steps of an opening, awaited one after another.
    QCoro::Task<> runStartup();

    const Collaborators& collaborators() const { return c_; }
    // The parent a section's view is best made in (the factory's views are): a view made
    // elsewhere and placed here afterwards has its whole tree styled again on the move.
    QWidget* sectionHost() const;

Q_SIGNALS:
    // The start-up sequence ran to its end (tests wait for it).
    void startupFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildDashboard();
    // The line that says the preferences cannot be saved, shown while that holds.
    QLabel* makeUnsavedNotice();
    // The sidebar's section list and its name-and-tagline footer.
    QListWidget* makeSidebar(QWidget* column);
    QWidget* makeSidebarFooter(QWidget* column);
    void showSidebarMenu(const QPoint& at);
    // The sections' symbols and the footer's application picture, drawn once the window is up.
    void drawSidebarPictures();
    void rebuildContent();
    void selectRow(DashboardSection section);
    void finishOnboarding();
    void updateAnalyticsIntegrationState();
    void observeModels();
    QString currencyOrUsd() const;

    Collaborators c_;
    QStackedWidget* content_ = nullptr;
    QWidget* dashboard_ = nullptr;
    QListWidget* sidebar_ = nullptr;
    QLabel* footerIcon_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QPointer<QWidget> onboarding_;
    ForcedUpdateGateOverlay* gate_ = nullptr;
    std::optional<DashboardSection> builtSection_;
    QString sectionName_;
    bool onboardingCompleted_ = false;
    // Openings of the window so far, and the model's count of Stripe runs when the last began:
    // each opening reads Stripe once, and a run that some other surface of the window started
    // since it began (the overview's scope) is that one.
    int openings_ = 0;
    std::uint64_t stripeRunsAtOpening_ = 0;
    // While the constructor runs: the selected section is left for the next event-loop turn.
    bool openingInSteps_ = false;

    // Last seen values of what the change handlers follow.
};

}  // namespace vk::ui
