#pragma once

#include "ui/settings/AppUpdateNotificationToggle.h"
#include "ui/settings/NotificationPermissionSwitch.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <vector>

class QCheckBox;
class QLabel;

class QVBoxLayout;

namespace vk {
class PurchaseSoundNotifier;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

class RedrawCoalescer;

// The Notifications tab: update alerts, purchase alerts, and which connected sources may announce
// purchases (every source may, unless it is on its provider's mute list).
class PurchaseAlertsSettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto alertIdentifier = "purchaseAlerts.permissionAlert";

    enum class Provider { stripe, revenueCat };

    PurchaseAlertsSettingsView(StripeSandboxDashboardModel& stripeModel,
                               RevenueCatReportingModel& revenueCatModel,
                               PurchaseSoundNotifier& notifier,
                               std::shared_ptr<UserDefaults> defaults,
                               AppUpdateNotificationToggle::RefreshUpdatePolicy refreshUpdatePolicy,
                               QWidget* parent = nullptr);

    QCheckBox* purchaseAlertsToggle() const { return toggle_; }
    AppUpdateNotificationToggle* appUpdateToggle() const { return updates_; }
    // The source switches in order (Stripe accounts, then RevenueCat projects).
    QList<QCheckBox*> sourceToggles() const;
    bool notificationPermissionUnavailable() const { return permissionAlert() != nullptr; }
    QMessageBox* permissionAlert() const { return switch_->permissionAlert(); }

    // The mute list as its readers take it: the set of its non-empty lines.
    static QSet<QString> mutedSet(const QString& list);
    // The set as stored: sorted, one per line, no empty lines.
    static QString mutedList(const QSet<QString>& set);

Q_SIGNALS:
    void flowFinished();

protected:
    // The notifier switches alerts off by itself when notifications stopped working.
    void showEvent(QShowEvent* event) override;

private:
    // One source's switch, kept while its source stays.
    struct SourceRow {
        Provider provider = Provider::stripe;
        QString id;
        QPointer<QCheckBox> box;
    };

    QWidget* buildSources();
    void observeChanges(StripeSandboxDashboardModel& stripeModel,
                        RevenueCatReportingModel& revenueCatModel);
    void updateSources();
    void showMuteLists();
    QSet<QString> muted(Provider provider) const;
    QCheckBox* sourceToggle(const QString& sourceID, Provider provider);
    QCoro::Task<> turnOn();

    QPointer<StripeSandboxDashboardModel> stripeModel_;
    QPointer<RevenueCatReportingModel> revenueCatModel_;
    std::shared_ptr<UserDefaults> defaults_;
    AppUpdateNotificationToggle* updates_;
    QCheckBox* toggle_;
    NotificationPermissionSwitch* switch_;
    QWidget* sources_ = nullptr;
    QVBoxLayout* sourcesLayout_ = nullptr;
    QLabel* noSources_ = nullptr;
    QWidget* sourcesHeader_ = nullptr;
    std::vector<SourceRow> rows_;
    RedrawCoalescer* redraw_ = nullptr;
};

}  // namespace vk::ui
