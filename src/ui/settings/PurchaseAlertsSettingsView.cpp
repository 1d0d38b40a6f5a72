/*
 * Lets the user switch on update alerts and purchase alerts and choose which connected sources may
 * send the latter. That choice is stored as one mute list per provider, one source ID per line.
 * Changes of either model or either list reach updateSources through one coalescer; it matches the
 * rows to the connected sources, and showMuteLists then sets their check marks. A user's toggle
 * goes the other way: the row's handler reads the list, changes one ID and writes it back.
 */
#include "ui/settings/PurchaseAlertsSettingsView.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/StringCatalog.h"
#include "platform/UserDefaults.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/WrappingCheckBox.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace vk::ui {

namespace {

// Reading, writing and observing a mute list all get their key here. Anything that is not stripe
// takes the RevenueCat key, so a further provider would need its own case.
const PreferenceKey<QString>& muteKey(PurchaseAlertsSettingsView::Provider provider) {
    return provider == PurchaseAlertsSettingsView::Provider::stripe
               ? preference::mutedStripeAccountIDs
               : preference::mutedRevenueCatProjectIDs;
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

    QVBoxLayout* updates = form->addSection(uiText("App updates"));
    updates_ = new AppUpdateNotificationToggle(notifier, defaults_,
                                               QStringLiteral("settings.appUpdateNotifications"),
                                               std::move(refreshUpdatePolicy), this);
    updates->addWidget(updates_);

    QVBoxLayout* purchases = form->addSection(uiText("Purchase alerts"));
    toggle_ = new QCheckBox(uiText("Notify me when a purchase is made"), this);
    toggle_->setObjectName(QStringLiteral("settings.purchaseAlerts"));
    toggle_->setFont(theme::font(theme::TextStyle::body));
    switch_ = new NotificationPermissionSwitch(
        toggle_, preference::purchaseAlertsEnabled, defaults_, &notifier,
        QLatin1String(alertIdentifier),
        uiText("VembaKrolt could not show a test notification. In your desktop's notification "
               "settings, allow VembaKrolt notifications, then try again."),
        this);
    connect(switch_, &NotificationPermissionSwitch::switchedOn, this, [this] { turnOn(); });
    purchases->addWidget(toggle_);
    purchases->addWidget(SettingsForm::caption(
        uiText("VembaKrolt shows a test notification when you turn this on. Alerts and the "
               "purchase sound run after automatic refreshes, not manual refreshes."),
        this));
    purchases->addWidget(buildSources());
    observeChanges(stripeModel, revenueCatModel);
    // The signals report later changes alone, so the first rows are made here, after buildSources
    // has created the layout they go into.
    updateSources();
}

// The note and the header are both made here, and updateSources shows one or the other. They are
// the first two items of the layout, so rows appended later fall below them.
QWidget* PurchaseAlertsSettingsView::buildSources() {
    sources_ = new QWidget(this);
    sourcesLayout_ = new QVBoxLayout(sources_);
    sourcesLayout_->setContentsMargins(0, 0, 0, 0);
    sourcesLayout_->setSpacing(8);
    noSources_ = SettingsForm::caption(
        uiText("Connect Stripe or RevenueCat to choose which sources can send alerts."), sources_);
    noSources_->setObjectName(QStringLiteral("settings.purchaseAlerts.noSources"));
    sourcesLayout_->addWidget(noSources_);
    sourcesHeader_ = new QWidget(sources_);
    auto* header = new QVBoxLayout(sourcesHeader_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    auto* divider = theme::makeDivider(sourcesHeader_);
    header->addWidget(divider);
    header->addWidget(theme::makeLabel(uiText("Send alerts from"), theme::TextStyle::subheadline,
                                       theme::brown(), sourcesHeader_, QFont::Medium));
    sourcesLayout_->addWidget(sourcesHeader_);
    return sources_;
}

// The source rows follow both models and the mute lists, once per turn; the switches above
// follow their own preferences.
void PurchaseAlertsSettingsView::observeChanges(StripeSandboxDashboardModel& stripeModel,
                                                RevenueCatReportingModel& revenueCatModel) {
    redraw_ = new RedrawCoalescer([this] { updateSources(); }, this);
    connect(&stripeModel, &StripeSandboxDashboardModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(&revenueCatModel, &RevenueCatReportingModel::changed, redraw_,
            &RedrawCoalescer::request);
    for (const Provider provider : {Provider::stripe, Provider::revenueCat}) {
        connect(new PreferenceBinding(defaults_, muteKey(provider), this),
                &PreferenceBinding::changed, redraw_, &RedrawCoalescer::request);
    }
}

// Blank lines are skipped and duplicates merge: the lines a, blank, b, a give the set {a, b}. An
// empty text splits into one empty line and so gives an empty set, meaning nothing is muted.
QSet<QString> PurchaseAlertsSettingsView::mutedSet(const QString& list) {
    QSet<QString> result;
    for (const QString& line : list.split(QLatin1Char('\n'))) {
        if (!line.isEmpty()) {
            result.insert(line);
        }
    }
    return result;
}

// A QSet has no fixed order; sorting makes equal sets give equal text, so {b, a} is stored as a,
// then b. IDs must not hold a line break, or mutedSet would read one back as two.
QString PurchaseAlertsSettingsView::mutedList(const QSet<QString>& set) {
    QStringList sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(QLatin1Char('\n'));
}

QList<QCheckBox*> PurchaseAlertsSettingsView::sourceToggles() const {
    QList<QCheckBox*> toggles;
    for (const SourceRow& row : rows_) {
        toggles.append(row.box);
    }
    return toggles;
}

QSet<QString> PurchaseAlertsSettingsView::muted(Provider provider) const {
    return mutedSet(defaults_->value(muteKey(provider)));
}

// The rows are updated in place: a check box that stays keeps its keyboard focus, and only the
// rows of sources that came or went are made or dropped.
void PurchaseAlertsSettingsView::updateSources() {
    // If either model has been destroyed, the rows already shown are left as they are.
    if (!stripeModel_ || !revenueCatModel_) {
        return;
    }
    struct Wanted {
        Provider provider;
        QString id;
        QString title;
    };
    std::vector<Wanted> wanted;
    for (const StripeConnectedAccount& account : stripeModel_->connectedAccounts()) {
        wanted.push_back(
            {Provider::stripe, account.id, uiText("Stripe \u00b7 %1").arg(account.name)});
    }
    for (const RevenueCatProject& project : revenueCatModel_->projects()) {
        wanted.push_back(
            {Provider::revenueCat, project.id, uiText("RevenueCat \u00b7 %1").arg(project.name)});
    }
    noSources_->setVisible(wanted.empty());
    sourcesHeader_->setVisible(!wanted.empty());

    // rows_ is emptied here and refilled in the order of wanted. With old rows A and B and wanted
    // sources B and C, B is carried over, C is made, and A is left in previous to be removed
    // below.
    std::vector<SourceRow> previous = std::exchange(rows_, {});
    for (const Wanted& source : wanted) {
        // Matching goes by provider and ID, not by name, so a renamed source keeps its check box,
        // and equal IDs from two providers stay apart.
        const auto same = std::find_if(previous.begin(), previous.end(), [&](const SourceRow& row) {
            return row.box && row.provider == source.provider && row.id == source.id;
        });
        SourceRow row;
        if (same != previous.end()) {
            row = *same;
            previous.erase(same);
            // Taken out of the layout and added again below, the box moves to its new place
            // without being hidden or recreated.
            sourcesLayout_->removeWidget(row.box);
        } else {
            row = {source.provider, source.id, sourceToggle(source.id, source.provider)};
        }
        // Account and project names come from the providers: a check box shows no markup, but
        // an ampersand would mark a shortcut key and vanish, so it is doubled.
        QString shown = source.title;
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        row.box->setText(shown);
        // The accessible name keeps the single ampersand: for a source named A&B the box text
        // holds A&&B and the accessible name A&B.
        row.box->setAccessibleName(source.title);
        sourcesLayout_->addWidget(row.box);
        rows_.push_back(row);
    }
    // The mute lists are not touched here, so a muted source that goes and comes back under the
    // same ID is still muted.
    for (const SourceRow& gone : previous) {
        if (gone.box) {
            gone.box->hide();
            gone.box->deleteLater();
        }
    }
    showMuteLists();
}

// Each mute list is read once for all of its provider's switches.
void PurchaseAlertsSettingsView::showMuteLists() {
    const QSet<QString> mutedAccounts = muted(Provider::stripe);
    const QSet<QString> mutedProjects = muted(Provider::revenueCat);
    for (const SourceRow& row : rows_) {
        const QSet<QString>& list =
            row.provider == Provider::stripe ? mutedAccounts : mutedProjects;
        // The row's handler listens to toggled, which setChecked also emits; without the blocker,
        // showing a list would write it back to the preferences.
        const QSignalBlocker block(row.box);
        row.box->setChecked(!list.contains(row.id));
    }
}

// Makes the box without a check state; showMuteLists sets it afterwards. The handler captures its
// key and ID by value because it outlives this call.
QCheckBox* PurchaseAlertsSettingsView::sourceToggle(const QString& sourceID, Provider provider) {
    // Long account and project names wrap rather than widen the window.
    auto* box = new WrappingCheckBox(sources_);
    box->setFont(theme::font(theme::TextStyle::body));
    const PreferenceKey<QString> key = muteKey(provider);
    connect(box, &QCheckBox::toggled, this, [this, key, sourceID](bool allowed) {
        // Read at the moment of the switch: another toggle of the same provider may have
        // written the list since this one was built.
        QSet<QString> list = mutedSet(defaults_->value(key));
        // With a and b muted, switching a on stores b; switching c off then stores b and c.
        if (allowed) {
            list.remove(sourceID);
        } else {
            list.insert(sourceID);
        }
        defaults_->set(key, mutedList(list));
    });
    return box;
}

void PurchaseAlertsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    switch_->showStoredValue();
}

QCoro::Task<> PurchaseAlertsSettingsView::turnOn() {
    // The view may be destroyed while the proof is awaited, so self is tested before any member is
    // used again.
    const QPointer<PurchaseAlertsSettingsView> self(this);
    const auto proof = co_await switch_->prove();
    if (!self || proof == NotificationPermissionSwitch::Proof::stopped) {
        co_return;
    }
    // Sent for each outcome other than stopped, so it marks the end of the flow and not its
    // success.
    Q_EMIT flowFinished();
}

}  // namespace vk::ui
