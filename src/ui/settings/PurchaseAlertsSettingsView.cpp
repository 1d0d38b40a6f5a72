#include "ui/settings/PurchaseAlertsSettingsView.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/UserDefaults.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace vk::ui {

namespace {

const char* muteKey(PurchaseAlertsSettingsView::Provider provider) {
    return provider == PurchaseAlertsSettingsView::Provider::stripe
               ? PurchaseSoundNotifier::mutedStripeAccountIDsKey
               : PurchaseSoundNotifier::mutedRevenueCatProjectIDsKey;
}

}  // namespace

PurchaseAlertsSettingsView::PurchaseAlertsSettingsView(
    StripeSandboxDashboardModel& stripeModel, RevenueCatReportingModel& revenueCatModel,
    PurchaseSoundNotifier& notifier, std::shared_ptr<UserDefaults> defaults,
    AppUpdateNotificationToggle::RefreshUpdatePolicy refreshUpdatePolicy, QWidget* parent)
    : QWidget(parent),
      stripeModel_(&stripeModel),
      revenueCatModel_(&revenueCatModel),
      defaults_(std::move(defaults)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);

    QVBoxLayout* updates = form->addSection(QStringLiteral("App updates"));
    updates_ = new AppUpdateNotificationToggle(notifier, defaults_,
                                               QStringLiteral("settings.appUpdateNotifications"),
                                               std::move(refreshUpdatePolicy), this);
    updates->addWidget(updates_);

    QVBoxLayout* purchases = form->addSection(QStringLiteral("Purchase alerts"));
    toggle_ = new QCheckBox(QStringLiteral("Notify me when a purchase is made"), this);
    toggle_->setObjectName(QStringLiteral("settings.purchaseAlerts"));
    toggle_->setFont(theme::font(theme::TextStyle::body));
    switch_ = new NotificationPermissionSwitch(
        toggle_, QLatin1String(PurchaseSoundNotifier::purchaseAlertsEnabledKey), defaults_,
        &notifier, QLatin1String(alertIdentifier),
        QStringLiteral("VembaKrolt could not show a test notification. In your desktop's "
                       "notification settings, allow VembaKrolt notifications, then try again."),
        this);
    connect(switch_, &NotificationPermissionSwitch::switchedOn, this, [this] { turnOn(); });
    purchases->addWidget(toggle_);
    purchases->addWidget(SettingsForm::caption(
        QStringLiteral("VembaKrolt shows a test notification when you turn this on. Alerts and "
                       "the purchase sound run after automatic refreshes, not manual refreshes."),
        this));
    sources_ = new QWidget(this);
    sourcesLayout_ = new QVBoxLayout(sources_);
    sourcesLayout_->setContentsMargins(0, 0, 0, 0);
    sourcesLayout_->setSpacing(8);
    purchases->addWidget(sources_);

    redraw_ = new RedrawCoalescer([this] { rebuildSources(); }, this);
    connect(&stripeModel, &StripeSandboxDashboardModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(&revenueCatModel, &RevenueCatReportingModel::changed, redraw_,
            &RedrawCoalescer::request);
    rebuildSources();
}

QSet<QString> PurchaseAlertsSettingsView::mutedSet(const QString& list) {
    QSet<QString> result;
    for (const QString& line : list.split(QLatin1Char('\n'))) {
        if (!line.isEmpty()) {
            result.insert(line);
        }
    }
    return result;
}

QString PurchaseAlertsSettingsView::mutedList(const QSet<QString>& set) {
    QStringList sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(QLatin1Char('\n'));
}

QList<QCheckBox*> PurchaseAlertsSettingsView::sourceToggles() const {
    return sources_->findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly);
}

void PurchaseAlertsSettingsView::rebuildSources() {
    while (QLayoutItem* item = sourcesLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (!stripeModel_ || !revenueCatModel_) {
        return;
    }
    const auto& accounts = stripeModel_->connectedAccounts();
    const auto& projects = revenueCatModel_->projects();
    if (accounts.empty() && projects.empty()) {
        QLabel* none = SettingsForm::caption(
            QStringLiteral("Connect Stripe or RevenueCat to choose which sources can send alerts."),
            sources_);
        none->setObjectName(QStringLiteral("settings.purchaseAlerts.noSources"));
        sourcesLayout_->addWidget(none);
        return;
    }
    auto* divider = new QFrame(sources_);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;")
                               .arg(theme::css(theme::color(VembaKroltStyle::brown, 0.12))));
    sourcesLayout_->addWidget(divider);
    QLabel* heading =
        theme::makeLabel(QStringLiteral("Send alerts from"), theme::TextStyle::subheadline,
                         theme::brown(), sources_, QFont::Medium);
    sourcesLayout_->addWidget(heading);
    // Each mute list is read once for all of its provider's switches.
    const auto muted = [this](Provider provider) {
        return mutedSet(
            defaults_->string(QString::fromLatin1(muteKey(provider))).value_or(QString()));
    };
    const QSet<QString> mutedAccounts = muted(Provider::stripe);
    for (const StripeConnectedAccount& account : accounts) {
        sourcesLayout_->addWidget(sourceToggle(QStringLiteral("Stripe · ") + account.name,
                                               account.id, Provider::stripe,
                                               !mutedAccounts.contains(account.id)));
    }
    const QSet<QString> mutedProjects = muted(Provider::revenueCat);
    for (const RevenueCatProject& project : projects) {
        sourcesLayout_->addWidget(sourceToggle(QStringLiteral("RevenueCat · ") + project.name,
                                               project.id, Provider::revenueCat,
                                               !mutedProjects.contains(project.id)));
    }
}

QCheckBox* PurchaseAlertsSettingsView::sourceToggle(const QString& title, const QString& sourceID,
                                                    Provider provider, bool initiallyAllowed) {
    // Account and project names come from the providers: a check box shows no markup, but an
    // ampersand would mark a shortcut key and vanish, so it is doubled.
    QString shown = title;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    auto* box = new QCheckBox(shown, sources_);
    box->setAccessibleName(title);
    box->setFont(theme::font(theme::TextStyle::body));
    const QString key = QString::fromLatin1(muteKey(provider));
    box->setChecked(initiallyAllowed);
    connect(box, &QCheckBox::toggled, this, [this, key, sourceID](bool allowed) {
        // Read at the moment of the switch: another toggle of the same provider may have
        // written the list since this one was built.
        QSet<QString> muted = mutedSet(defaults_->string(key).value_or(QString()));
        if (allowed) {
            muted.remove(sourceID);
        } else {
            muted.insert(sourceID);
        }
        defaults_->setString(key, mutedList(muted));
    });
    return box;
}

void PurchaseAlertsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    switch_->showStoredValue();
}

QCoro::Task<> PurchaseAlertsSettingsView::turnOn() {
    const QPointer<PurchaseAlertsSettingsView> self(this);
    const auto proof = co_await switch_->prove();
    if (!self || proof == NotificationPermissionSwitch::Proof::stopped) {
        co_return;
    }
    Q_EMIT flowFinished();
}

}  // namespace vk::ui
