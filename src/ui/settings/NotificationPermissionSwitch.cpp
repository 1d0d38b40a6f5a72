/*
 * Keeps a check box and a stored boolean in step, and lets on take effect only through prove(). A
 * click on the box either stores off or emits switchedOn, whose handler is expected to await
 * prove(); that stores on after authorization and takes it back if the test banner fails. Changes
 * to the preference come back through a binding and redraw the box.
 */
#include "ui/settings/NotificationPermissionSwitch.h"

#include "platform/UserDefaults.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "ui/common/NotificationPermissionAlert.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RedrawCoalescer.h"

#include <QCheckBox>

namespace vk::ui {

NotificationPermissionSwitch::NotificationPermissionSwitch(QCheckBox* box,
                                                           const PreferenceKey<bool>& preferenceKey,
                                                           std::shared_ptr<UserDefaults> defaults,
                                                           PurchaseSoundNotifier* notifier,
                                                           QString alertIdentifier,
                                                           QString alertMessage, QObject* parent)
    : QObject(parent),
      box_(box),
      key_(preferenceKey),
      defaults_(std::move(defaults)),
      notifier_(notifier),
      alertIdentifier_(std::move(alertIdentifier)),
      alertMessage_(std::move(alertMessage)) {
    showStoredValue();
    // The same preference has other switches (the speaker button, the setup guide) and the
    // notifier turns it off when notifications stop working: the box follows every change made
    // in this process while it is on screen.
    connect(new PreferenceBinding(defaults_, key_, this), &PreferenceBinding::changed,
            new RedrawCoalescer([this] { showStoredValue(); }, this), &RedrawCoalescer::request);
    // clicked reports user clicks but not setChecked(), so the box can be corrected here and in
    // showStoredValue() without starting this handler again.
    connect(box_, &QCheckBox::clicked, this, [this](bool checked) {
        if (!checked) {
            store(false);
            return;
        }
        // Off until permission is proven.
        box_->setChecked(false);
        Q_EMIT switchedOn();
    });
}

bool NotificationPermissionSwitch::storedValue() const {
    return defaults_->value(key_);
}

void NotificationPermissionSwitch::store(bool enabled) {
    defaults_->set(key_, enabled);
    box_->setChecked(enabled);
}

void NotificationPermissionSwitch::showStoredValue() {
    box_->setChecked(storedValue());
}

void NotificationPermissionSwitch::showPermissionAlert() {
    // alert_ empties itself when the dialog is deleted, so a closed alert is built anew and an
    // open one is raised.
    if (alert_) {
        alert_->raise();
        return;
    }
    alert_ = presentNotificationPermissionAlert(box_, alertIdentifier_, alertMessage_, notifier_);
}

QCoro::Task<NotificationPermissionSwitch::Proof> NotificationPermissionSwitch::prove() {
    const QPointer<NotificationPermissionSwitch> self(this);
    const QPointer<PurchaseSoundNotifier> notifier = notifier_;
    if (!notifier) {
        co_return Proof::stopped;
    }
    const bool authorized = co_await notifier->requestAuthorization();
    // Both may have been destroyed during the await: self is needed for storing, the notifier for
    // the banner.
    if (!self || !notifier) {
        co_return Proof::stopped;
    }
    if (!authorized) {
        store(false);
        showPermissionAlert();
        co_return Proof::refused;
    }
    // On is stored before the banner is posted, so anyone following the preference may see it go
    // on and, if posting fails, off again.
    store(true);
    const bool posted = co_await notifier->postTestNotification();
    if (!self) {
        co_return Proof::stopped;
    }
    if (!posted) {
        store(false);
        showPermissionAlert();
        co_return Proof::refused;
    }
    co_return Proof::proven;
}

}  // namespace vk::ui
