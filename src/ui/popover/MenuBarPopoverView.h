#pragma once

#include "reporting/ActivityProviderFilter.h"
#include "reporting/InsightsProviderFilter.h"
#include "reporting/OverviewRevenueSource.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "stripe/StripeReportingPeriod.h"
#include "ui/popover/MenuBarSection.h"
#include "ui/popover/PopoverEmbeds.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QListWidget;
class QStackedWidget;

namespace vk {
class AccountSessionStore;
class AppUpdatePolicyStore;
class Keychain;
class KeychainWorker;
class ProductAnalytics;
class RevenueCatAccountSession;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

class ForcedUpdateGateOverlay;
class MetricModePreference;
class PreferenceBinding;

// The content of the tray popover: a narrow sidebar of five sections beside the chosen
// section. Each time it comes on screen it refreshes the version policy and both providers (the
// Stripe connection first, then its figures, then the RevenueCat grant check, figures and
// activity) and reports the connected providers; before the first-run setup is done it then hands
// over to the dashboard window.
//
// It keeps only the shown section and the activity filter; the revenue source, the insights
// source and the dashboard section are shared preferences, read on every redraw.
class MenuBarPopoverView final : public QWidget {
    Q_OBJECT

public:
    // At the desktop's standard text size; both grow with the desktop's font.
    static constexpr int popoverWidth = 650;
    static constexpr int popoverHeight = 438;
    static constexpr int sidebarWidth = 154;

    // The provider operations the popover starts. Each one left empty calls the shared model
    // (or the keyring) itself; tests put recorders in their place.
    struct ProviderCalls {
        std::function<QCoro::Task<>()> refreshUpdatePolicy;
        std::function<QCoro::Task<>()> loadStripeConnectionStatus;
        std::function<QCoro::Task<>(PurchaseRefreshOrigin)> refreshStripe;
        // Whether RevenueCat tokens are stored; read off the main thread.
        std::function<QCoro::Task<bool>()> revenueCatTokensStored;
        std::function<QCoro::Task<>(StripeReportingPeriod, QString currency, bool force)>
            refreshRevenueCat;
        std::function<QCoro::Task<>(bool force, PurchaseRefreshOrigin)> refreshRevenueCatActivities;
    };

    struct Collaborators {
        StripeSandboxDashboardModel* stripeModel = nullptr;
        RevenueCatReportingModel* revenueCatModel = nullptr;
        // The signed-in user's e-mail and analytics identity; none: nobody is signed in.
        QPointer<AccountSessionStore> accountStore;
        // Handed to the RevenueCat refreshes, which renew the grant through it.
        std::shared_ptr<RevenueCatAccountSession> account;
        // The store of the shared choices (the UI-test suite on the UI-test surface).
        std::shared_ptr<UserDefaults> defaults;
        bool isUITestSurface = false;
        AppUpdatePolicyStore* updatePolicy = nullptr;  // none: no policy, no gate
        ProductAnalytics* analytics = nullptr;         // none: nothing is reported
        // Where the RevenueCat grant check reads (the item's service follows the surface).
        std::shared_ptr<Keychain> keychain;
        std::shared_ptr<KeychainWorker> keychainWorker;
        // Brings the one dashboard window forward, or opens it when none is on screen; it shows
        // the section stored under "mainWindow.selectedSection".
        std::function<void()> showDashboard;
        std::function<void()> openSettings;
        std::function<void()> quit;
        // Closes the window that holds the popover, and brings the application forward.
        std::function<void()> closePanel;
        std::function<void()> activateApplication;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // The metric detail shared by every metric cards view; none: the popover keeps its own
        // on `defaults`.
        QPointer<MetricModePreference> metricMode;
        ProviderCalls calls;
        PopoverEmbeds embeds;
    };

    explicit MenuBarPopoverView(Collaborators collaborators, QWidget* parent = nullptr);
    ~MenuBarPopoverView() override;

    // --- State ---
    MenuBarSection selectedSection() const { return selectedSection_; }
    void setSelectedSection(MenuBarSection section);
    bool revenueCatIsConnected() const { return revenueCatIsConnected_; }
    // The Activity section's provider filter; kept while the popover lives, never stored.
    ActivityProviderFilter activityProviderFilter() const { return activityProviderFilter_; }
    void setActivityProviderFilter(ActivityProviderFilter filter) {
        activityProviderFilter_ = filter;
    }
    const Collaborators& collaborators() const { return c_; }
    StripeSandboxDashboardModel& stripeModel() const { return *c_.stripeModel; }
    RevenueCatReportingModel& revenueCatModel() const { return *c_.revenueCatModel; }
    // The view of the shown section.
    QWidget* sectionView() const;

    // The shared choices, read afresh (another window may have written them).
    OverviewRevenueSource overviewRevenueSource() const;
    InsightsProviderFilter providerSelection() const;
    QString providerSelectionRawValue() const;
    void setProviderSelectionRawValue(const QString& raw);
    // Announces every change of the insights source made through any binding of it.
    PreferenceBinding* providerSelectionBinding() const { return providerSelection_; }
    bool onboardingCompleted() const;

    // The currencies the Today section offers, and the Stripe figure the metric cards show.
    std::vector<QString> overviewCurrencyOptions() const;
    // The same for a source the caller has already read.
    std::vector<QString> overviewCurrencyOptions(OverviewRevenueSource source) const;
    std::optional<QString> overviewStripeRevenueValue() const;
    // The menu-bar currency, or "USD" when it has none.
    QString currencyOrUsd() const;

    // --- Operations ---
    // Shows the dashboard window at a dashboard section ("overview", "activity", ...) and closes
    // the popover.
    void openDashboard(const QString& section);
    void openSettings();
    QCoro::Task<> refreshRevenueCatStatus();
    void updateAnalyticsIntegrationState();
    // The start-up steps, awaited one after another.
    QCoro::Task<> runStartup();

    // The provider calls, through the test seam when one is set.
    QCoro::Task<> refreshStripe(PurchaseRefreshOrigin origin);
    QCoro::Task<> refreshRevenueCat(StripeReportingPeriod period, QString currency, bool force);
    QCoro::Task<> refreshRevenueCatActivities(bool force, PurchaseRefreshOrigin origin);

    // The subscription metric cards as a section asks for them, and the compact RevenueCat
    // project picker with its "All Projects" entry.
    QWidget* makeMetricCards(QWidget* parent, const MetricCardsRequest& request);
    QWidget* makeProjectSelector(QWidget* parent);
    MetricModePreference& metricMode() const;
    // Takes the size its content needs within the screen (see the definition).
    void fitToContent();

    // The message-and-button block of an empty section.
    QWidget* emptyState(const QString& message, const QString& action,
                        std::function<void()> perform, QWidget* parent);

Q_SIGNALS:
    // The start-up sequence ran to its end (tests wait for it).
    void startupFinished();
    void revenueCatStatusChanged();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSidebar();
    QListWidget* buildSectionList(QWidget* column);
    void showSidebarMenu(const QPoint& at);
    void showSectionContent();
    void observeModels();
    void afterNextYield(std::function<void()> work);

    Collaborators c_;
    MenuBarSection selectedSection_ = MenuBarSection::today;
    bool revenueCatIsConnected_ = false;
    ActivityProviderFilter activityProviderFilter_ = ActivityProviderFilter::all;
    QListWidget* sidebar_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QPointer<QWidget> sectionView_;
    ForcedUpdateGateOverlay* gate_ = nullptr;
    PreferenceBinding* providerSelection_ = nullptr;

    // Last seen values of what the change handlers follow.
};

}  // namespace vk::ui
