#include "ui/settings/AppUpdateNotificationToggle.h"

#include "platform/UserDefaults.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "support/AppUpdatePolicyStore.h"
#include "ui/common/Theme.h"
#include "ui/settings/NotificationPermissionAlert.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace vk::ui {

AppUpdateNotificationToggle::AppUpdateNotificationToggle(PurchaseSoundNotifier& notifier,
                                                         std::shared_ptr<UserDefaults> defaults,
                                                         const QString& accessibilityIdentifier,
                                                         RefreshUpdatePolicy refreshUpdatePolicy,
                                                         QWidget* parent)
    : QWidget(parent),
      notifier_(&notifier),
      defaults_(std::move(defaults)),
      refreshUpdatePolicy_(std::move(refreshUpdatePolicy)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    toggle_ = new QCheckBox(QStringLiteral("Notify me when an update is available"), this);
    toggle_->setObjectName(accessibilityIdentifier);
    toggle_->setFont(theme::font(theme::TextStyle::body));
    toggle_->setChecked(isEnabled());
    stack->addWidget(toggle_);
    stack->addWidget(SettingsForm::caption(
        QStringLiteral("VembaKrolt checks on startup and every 60 seconds while running. Turn "
                       "this on for one notification per new version. Linux asks permission, "
                       "and a short sound confirms the setting."),
        this));
    connect(toggle_, &QCheckBox::clicked, this, [this](bool checked) {
        if (!checked) {
            setEnabled(false);
            return;
        }
        // Off until permission is proven.
        toggle_->setChecked(false);
        turnOn();
    });
}

bool AppUpdateNotificationToggle::isEnabled() const {
    return defaults_->boolValue(QLatin1String(AppUpdatePolicyStore::appUpdatesEnabledKey));
}

void AppUpdateNotificationToggle::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    toggle_->setChecked(isEnabled());
}

void AppUpdateNotificationToggle::setEnabled(bool enabled) {
    defaults_->setBool(QLatin1String(AppUpdatePolicyStore::appUpdatesEnabledKey), enabled);
    toggle_->setChecked(enabled);
}

void AppUpdateNotificationToggle::showPermissionAlert() {
    if (alert_) {
        alert_->raise();
        return;
    }
    alert_ = presentNotificationPermissionAlert(
        this, QLatin1String(alertIdentifier),
        QStringLiteral("In system settings, allow VembaKrolt notifications and choose Banners as "
                       "the alert style. Turn on notification sounds to hear update alerts."),
        notifier_);
}

QCoro::Task<> AppUpdateNotificationToggle::turnOn() {
    const QPointer<AppUpdateNotificationToggle> self(this);
    const QPointer<PurchaseSoundNotifier> notifier = notifier_;
    const auto finish = [self] {
        if (self) {
            Q_EMIT self->flowFinished();
        }
    };
    if (!notifier) {
        co_return;
    }
    const bool authorized = co_await notifier->requestAuthorization();
    if (!self || !notifier) {
        co_return;
    }
    if (!authorized) {
        setEnabled(false);
        showPermissionAlert();
        finish();
        co_return;
    }
    setEnabled(true);
    const bool posted = co_await notifier->postTestNotification();
    if (!self || !notifier) {
        co_return;
    }
    if (!posted) {
        setEnabled(false);
        showPermissionAlert();
        finish();
        co_return;
    }
    // The latest version may be announced again, now that the user asked for it.
    defaults_->remove(QLatin1String(AppUpdatePolicyStore::lastAppUpdateAlertVersionKey));
    const bool sound = co_await notifier->notificationSoundIsAvailable();
    if (!self) {
        co_return;
    }
    if (!sound) {
        showPermissionAlert();
    }
    if (refreshUpdatePolicy_) {
        const RefreshUpdatePolicy refresh = refreshUpdatePolicy_;
        co_await refresh();
    }
    finish();
}

}  // namespace vk::ui
