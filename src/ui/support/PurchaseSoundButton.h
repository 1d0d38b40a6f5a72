#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QToolButton>

#include <memory>

#include <QMessageBox>

namespace vk {
class PurchaseSoundNotifier;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

// The small round speaker toggle that switches purchase alerts on and off. Switching on makes
// sure notifications can appear as banners (asking for permission when it was never asked) and
// proves it with the test notification; when they cannot appear, an alert explains what to change
// in the system settings. Each time the button is shown it checks that alerts which are on can
// still appear, and switches them off otherwise.
//
// The switch is the preference "notifications.purchaseAlertsEnabled" in the standard defaults,
// shared with the notifier and the settings; every button on screen shows the same state.
class PurchaseSoundButton final : public QToolButton {
    Q_OBJECT
public:
    static constexpr auto identifier = "purchaseSound.toggle";
    static constexpr auto alertIdentifier = "purchaseSound.permissionAlert";

    PurchaseSoundButton(PurchaseSoundNotifier& notifier, std::shared_ptr<UserDefaults> defaults,
                        QWidget* parent = nullptr);
    ~PurchaseSoundButton() override;

    // The preference as stored (false when absent).
    bool isAlertsEnabled() const;
    // The "Notifications are disabled" alert while it is on screen, else null.
    QMessageBox* permissionAlert() const { return alert_; }

Q_SIGNALS:
    // A press or the on-show check has finished its work (tests wait for it).
    void actionFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void press();
    void setAlertsEnabled(bool enabled);
    void refresh();
    void showPermissionAlert();
    QCoro::Task<> enableAlerts();
    QCoro::Task<> verifyAlertsStillAvailable();

    QPointer<PurchaseSoundNotifier> notifier_;
    std::shared_ptr<UserDefaults> defaults_;
    QPointer<QMessageBox> alert_;
    bool enabling_ = false;
};

}  // namespace vk::ui
