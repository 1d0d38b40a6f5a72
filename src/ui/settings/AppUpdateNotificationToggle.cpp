/*
 * Puts one captioned check box on a stored preference and runs the steps that follow a switch-on.
 * Clicks go to NotificationPermissionSwitch, which stores off by itself and emits switchedOn for
 * on; turnOn() then awaits prove(), clears the last announced version, checks the sound and
 * refreshes the policy. The widget or the notifier may go away during an await, so the coroutine
 * holds guarded pointers and tests the one it needs after resuming.
 */
#include "ui/settings/AppUpdateNotificationToggle.h"

#include "platform/UserDefaults.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "support/AppUpdatePolicyStore.h"
#include "ui/common/Theme.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QLabel>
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
    stack->addWidget(toggle_);
    stack->addWidget(SettingsForm::caption(
        QStringLiteral("VembaKrolt checks on startup and every 60 seconds while running. Turn "
                       "this on for one notification per new version. A test notification "
                       "and a short sound confirm the setting."),
        this));
    switch_ = new NotificationPermissionSwitch(
        toggle_, preference::appUpdatesEnabled, defaults_, &notifier,
        QLatin1String(alertIdentifier),
        QStringLiteral("VembaKrolt could not reach the desktop's notification service. In your "
                       "desktop's notification settings, allow VembaKrolt notifications, then "
                       "try again."),
        this);
    // The returned task is dropped: a QCoro task starts at once and runs on without its owner, so
    // this slot returns at the first suspension.
    connect(switch_, &NotificationPermissionSwitch::switchedOn, this, [this] { turnOn(); });
}

bool AppUpdateNotificationToggle::isEnabled() const {
    return switch_->storedValue();
}

void AppUpdateNotificationToggle::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    switch_->showStoredValue();
}

QCoro::Task<> AppUpdateNotificationToggle::turnOn() {
    const QPointer<AppUpdateNotificationToggle> self(this);
    const QPointer<PurchaseSoundNotifier> notifier = notifier_;
    const auto finish = [self] {
        if (self) {
            Q_EMIT self->flowFinished();
        }
    };
    using Proof = NotificationPermissionSwitch::Proof;
    const Proof proof = co_await switch_->prove();
    // A stop ends without flowFinished, while a refusal, which prove() has already stored as off
    // and shown, still emits it.
    if (!self || proof == Proof::stopped) {
        co_return;
    }
    if (proof == Proof::refused) {
        finish();
        co_return;
    }
    if (!notifier) {
        co_return;
    }
    // The latest version may be announced again, now that the user asked for it.
    defaults_->remove(preference::lastAppUpdateAlertVersion);
    const bool sound = co_await notifier->notificationSoundIsAvailable();
    if (!self) {
        co_return;
    }
    // Missing sound does not undo the switch: prove() has stored on, so only the alert appears and
    // the refresh below still runs.
    if (!sound) {
        switch_->showPermissionAlert();
    }
    if (refreshUpdatePolicy_) {
        // The local copy keeps the callable and its captures alive while its task runs, even if
        // the widget and its refreshUpdatePolicy_ are destroyed meanwhile.
        const RefreshUpdatePolicy refresh = refreshUpdatePolicy_;
        co_await refresh();
    }
    finish();
}

}  // namespace vk::ui
