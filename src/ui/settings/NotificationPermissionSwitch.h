#pragma once

#include "platform/PreferenceKeys.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>

class QCheckBox;

namespace vk {
class PurchaseSoundNotifier;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

// A check box bound to a boolean preference that stays off until notifications are shown to
// work. Clicking it off stores off at once; clicking it on leaves it off and emits
// switchedOn(), whose handler runs prove() and then its own steps. A refusal stores off and
// shows the permission alert (raised again rather than stacked). The box shows the stored value
// whenever this process changes it, whoever writes.
class NotificationPermissionSwitch final : public QObject {
    Q_OBJECT
public:
    enum class Proof {
        stopped,  // the switch or the notifier went away on the way: nothing more to do
        refused,  // no permission or no test banner: stored off, alert shown
        proven,   // permission given and the test banner posted: stored on
    };

    NotificationPermissionSwitch(QCheckBox* box, const PreferenceKey<bool>& preferenceKey,
                                 std::shared_ptr<UserDefaults> defaults,
                                 PurchaseSoundNotifier* notifier, QString alertIdentifier,
                                 QString alertMessage, QObject* parent);

    bool storedValue() const;
    // Stores `enabled` and shows it.
    void store(bool enabled);
    // Shows what is stored (the same preference may have changed elsewhere).
    void showStoredValue();
    void showPermissionAlert();
    QMessageBox* permissionAlert() const { return alert_; }

    // Asks for permission and posts the test banner, storing on in between.
    QCoro::Task<Proof> prove();

Q_SIGNALS:
    void switchedOn();

private:
    QCheckBox* box_;
    PreferenceKey<bool> key_;
    std::shared_ptr<UserDefaults> defaults_;
    QPointer<PurchaseSoundNotifier> notifier_;
    QString alertIdentifier_;
    QString alertMessage_;
    QPointer<QMessageBox> alert_;
};

}  // namespace vk::ui
