/*
 * Draws a round toggle whose state lives in a shared preference, not in the button. A press either
 * clears the preference at once or starts a coroutine that asks for permission, sets the
 * preference and posts a test notification, undoing the change if that fails. Showing the button
 * starts a second coroutine that rechecks an enabled preference. Both can outlive the button, so
 * they hold guarded pointers and test them after each wait before touching members. Failures end
 * in one shared permission alert.
 */
#include "ui/support/PurchaseSoundButton.h"

#include "platform/StringCatalog.h"
#include "platform/UserDefaults.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "ui/common/Icons.h"
#include "ui/common/NotificationPermissionAlert.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"

#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

namespace vk::ui {

namespace {

constexpr int buttonSize = 32;
constexpr int symbolSize = 17;

}  // namespace

PurchaseSoundButton::PurchaseSoundButton(PurchaseSoundNotifier& notifier,
                                         std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QToolButton(parent), notifier_(&notifier), defaults_(std::move(defaults)) {
    theme::setIdentifier(this, QLatin1String(identifier));
    setFixedSize(buttonSize, buttonSize);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(symbolSize, symbolSize));
    connect(this, &QToolButton::clicked, this, &PurchaseSoundButton::press);
    // Every button, the settings and the notifier share the one preference: whoever writes it,
    // each button on screen follows.
    connect(new PreferenceBinding(defaults_, preference::purchaseAlertsEnabled, this),
            &PreferenceBinding::changed, new RedrawCoalescer([this] { refresh(); }, this),
            &RedrawCoalescer::request);
    refresh();
}

// The alert is a child of the window, not of the button, so it would stay on screen after the
// button is gone. The pointer is already null if the alert was closed.
PurchaseSoundButton::~PurchaseSoundButton() {
    if (alert_) {
        alert_->deleteLater();
    }
}

bool PurchaseSoundButton::isAlertsEnabled() const {
    return defaults_->value(preference::purchaseAlertsEnabled);
}

// Only writes the preference; icon, tooltip and colour follow through the binding set up in the
// constructor.
void PurchaseSoundButton::setAlertsEnabled(bool enabled) {
    defaults_->set(preference::purchaseAlertsEnabled, enabled);
}

void PurchaseSoundButton::refresh() {
    const bool on = isAlertsEnabled();
    icons::setSymbol(
        this, on ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash.fill"),
        symbolSize, on ? theme::brown() : theme::secondaryText());
    // The label names what a press will do, not the present state: while alerts are on it offers
    // to mute them.
    const QString label = on ? uiText("Mute purchase alerts") : uiText("Enable purchase alerts");
    setToolTip(label);
    setAccessibleName(label);
    update();
}

// Paints everything itself without calling the base class, so the style's own button frame,
// pressed look and focus mark do not appear and are drawn here instead.
void PurchaseSoundButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = isAlertsEnabled() ? theme::color(VembaKroltStyle::gold, 0.22)
                                    : theme::color(VembaKroltStyle::brown, 0.10);
    // Pressing deepens whichever fill applies: from 0.22 to 0.34 when on, from 0.10 to 0.22 when
    // off.
    if (isDown()) {
        fill.setAlphaF(fill.alphaF() + 0.12f);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    if (hasFocus()) {
        painter.setPen(QPen(theme::gold(), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by 1 with a 1.5 wide pen, the ring's outer edge lies 0.25 inside the widget, so it
        // is not clipped.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    const QPixmap symbol = icon().pixmap(iconSize(), devicePixelRatioF(),
                                         isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // Centring needs the logical size: at a pixel ratio of 2 a 34 pixel pixmap still measures 17,
    // giving an offset of (32 - 17) / 2 = 7.5.
    const QSizeF logical = symbol.deviceIndependentSize();
    painter.drawPixmap(
        QPointF((width() - logical.width()) / 2.0, (height() - logical.height()) / 2.0), symbol);
}

void PurchaseSoundButton::press() {
    // This branch comes before the pending check, so a press during the test notification still
    // switches alerts off; enableAlerts() does not set them on again afterwards.
    if (isAlertsEnabled()) {
        // Switching off asks nothing and plays nothing.
        setAlertsEnabled(false);
        Q_EMIT actionFinished();
        return;
    }
    if (enabling_) {
        // One permission request at a time: a second press while it is pending does nothing.
        return;
    }
    // The task is not awaited: it runs at once up to its first suspension and continues later from
    // the event loop, after press() has returned.
    enableAlerts();
}

QCoro::Task<> PurchaseSoundButton::enableAlerts() {
    // The button may be destroyed during either wait, so no member may be used after a co_await
    // until self has been checked.
    QPointer<PurchaseSoundButton> self(this);
    QPointer<PurchaseSoundNotifier> notifier = notifier_;
    if (!notifier) {
        co_return;
    }
    enabling_ = true;
    const bool authorised = co_await notifier->requestAuthorization();
    if (!self) {
        co_return;
    }
    // A notifier that vanished during the wait is treated like a refusal. The flag is cleared
    // first, so the user can try again after the alert.
    if (!authorised || !notifier) {
        enabling_ = false;
        showPermissionAlert();
        Q_EMIT actionFinished();
        co_return;
    }
    // The preference goes on before the test is posted, so the buttons sharing it can show "on"
    // briefly and return to "off" if posting fails.
    setAlertsEnabled(true);
    const bool posted = co_await notifier->postTestNotification();
    if (!self) {
        co_return;
    }
    // Cleared only after both waits, which keeps a second enabling run from starting anywhere in
    // between.
    enabling_ = false;
    if (!posted) {
        setAlertsEnabled(false);
        showPermissionAlert();
    }
    Q_EMIT actionFinished();
}

void PurchaseSoundButton::showEvent(QShowEvent* event) {
    QToolButton::showEvent(event);
    refresh();
    verifyAlertsStillAvailable();
}

QCoro::Task<> PurchaseSoundButton::verifyAlertsStillAvailable() {
    QPointer<PurchaseSoundButton> self(this);
    QPointer<PurchaseSoundNotifier> notifier = notifier_;
    // With alerts off there is nothing to verify, so merely showing the button does not prompt for
    // permission.
    if (!notifier || !isAlertsEnabled()) {
        Q_EMIT actionFinished();
        co_return;
    }
    const bool available = co_await notifier->notificationAuthorizationIsAvailable();
    if (!self || !notifier) {
        co_return;
    }
    if (available) {
        Q_EMIT actionFinished();
        co_return;
    }
    // Permission is requested only after the plain query said no. If it is granted now, the
    // preference stays on and no alert appears.
    const bool authorised = co_await notifier->requestAuthorization();
    if (!self) {
        co_return;
    }
    if (!authorised) {
        setAlertsEnabled(false);
        showPermissionAlert();
    }
    Q_EMIT actionFinished();
}

void PurchaseSoundButton::showPermissionAlert() {
    // Each button has at most one alert; a further failure brings the open one forward instead of
    // stacking another.
    if (alert_) {
        alert_->raise();
        return;
    }
    auto* alert = new QMessageBox(window());
    alert->setObjectName(QLatin1String(alertIdentifier));
    // Closing deletes the box, which resets the guarded alert_ to null, so permissionAlert()
    // reports none and the next failure can build a new one.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(uiText("Notifications are disabled"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(uiText("Notifications are disabled"));
    alert->setInformativeText(
        uiText("Allow VembaKrolt notifications in your desktop's notification settings. Purchase "
               "alerts need the desktop's notification service to be running."));
    QPushButton* open =
        alert->addButton(uiText("Open Notification Settings"), QMessageBox::AcceptRole);
    open->setObjectName(QStringLiteral("purchaseSound.openNotificationSettings"));
    QPushButton* notNow = alert->addButton(uiText("Not Now"), QMessageBox::RejectRole);
    notNow->setObjectName(QStringLiteral("purchaseSound.notNow"));
    alert->setDefaultButton(open);
    alert->setEscapeButton(notNow);
    // The click handler holds a guarded pointer because the notifier may go away while the alert
    // is open; the click then only closes the alert.
    QPointer<PurchaseSoundNotifier> notifier = notifier_;
    connect(open, &QPushButton::clicked, this, [this, notifier] {
        if (notifier) {
            openNotificationSettingsOrExplain(this, notifier);
        }
    });
    alert_ = alert;
    // open() returns immediately, unlike exec(), so the calling coroutine goes on to emit
    // actionFinished() while the alert is still showing.
    alert->open();
}

}  // namespace vk::ui
