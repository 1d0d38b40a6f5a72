/*
 * Builds the five settings tabs and keeps the General tab in step with the reporting period and
 * the login item. The other four tabs are separate views that get what they need from c_ at
 * construction. The period is written to the Stripe model on a user's choice and read back by
 * showPeriod when the model changes. The login item's status is read afresh at construction, on
 * show, on return to the application or to the first tab, and after a click; showLoginItemState
 * then copies it to the widgets.
 */
#include "ui/settings/SettingsWindowView.h"

#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/StringCatalog.h"
#include "ui/common/Icons.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/settings/AppIconThemePicker.h"
#include "ui/settings/LegalLinksView.h"
#include "ui/settings/ProviderDiagnosticsSettingsView.h"
#include "ui/settings/PurchaseAlertsSettingsView.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vk::ui {

namespace {

// Returns the widget it was given, so a tab can be named within the addTab call.
QWidget* named(QWidget* content, const QString& identifier) {
    content->setObjectName(identifier);
    return content;
}

}  // namespace

SettingsWindowView::SettingsWindowView(Collaborators collaborators, QWidget* parent)
    : QWidget(parent), c_(std::move(collaborators)) {
    // stripeModel, revenueCatModel, notifier, account and diagnostics are dereferenced below and
    // must not be null; loginItem and openStartupApplications may be empty, as they are tested
    // before use.
    theme::setIdentifier(this, QLatin1String(identifier), uiText("Settings"));
    theme::applyWindowBackground(this);
    auto* layout = new QVBoxLayout(this);
    // These margins take 20 + 20 = 40 from each direction, which is why 40 is subtracted from the
    // window's floor below: 390 of height and 520 of width are left for the tabs.
    layout->setContentsMargins(20, 20, 20, 20);
    tabs_ = new QTabWidget(this);
    // The window's floor, 560 × 430; its tabs' content (which grows with the desktop's font) may
    // ask for more, and gets it, so nothing in a tab is cut off.
    tabs_->setMinimumHeight(430 - 40);
    tabs_->setObjectName(QStringLiteral("settings.tabs"));
    tabs_->setDocumentMode(true);
    tabs_->setIconSize(QSize(16, 16));
    tabs_->tabBar()->setFont(theme::font(theme::TextStyle::callout, QFont::Medium));
    // Every tab in view at the window's smallest width: no scroll arrows, no base line.
    tabs_->tabBar()->setUsesScrollButtons(false);
    tabs_->tabBar()->setDrawBase(false);
    // An unfocused tab already has a 2px transparent border, so focus changes a colour and not the
    // size, and the tabs do not shift.
    theme::setStyleSheet(tabs_, [=] {
        return QStringLiteral(
                   "QTabWidget::pane { border: none; padding-top: 12px; }"
                   "QTabWidget::tab-bar { alignment: center; }"
                   "QTabBar::tab { padding: 6px 10px; margin: 0px 2px; color: %1; "
                   "border-radius: 8px; border: 2px solid transparent; }"
                   "QTabBar::tab:selected { background: %2; }"
                   "QTabBar::tab:focus { border-color: %3; }")
            .arg(theme::css(theme::brown()), theme::css(theme::color(VembaKroltStyle::gold, 0.18)),
                 theme::css(theme::gold()));
    });
    layout->addWidget(tabs_);

    const auto addTab = [this](QWidget* content, const QString& symbol, const QString& title) {
        const int index = tabs_->addTab(content, title);
        icons::setSymbol(tabs_->tabBar(), index, symbol, 16, theme::brown());
        tabs_->tabBar()->setTabData(index, symbol);
        tabs_->setTabToolTip(index, title);
    };
    // General has to be added first: the currentChanged handler below knows it by index 0.
    addTab(named(buildGeneralTab(), QStringLiteral("settings.general")),
           QStringLiteral("gearshape"), uiText("General"));
    addTab(named(new PurchaseAlertsSettingsView(*c_.stripeModel, *c_.revenueCatModel, *c_.notifier,
                                                c_.defaults, c_.refreshUpdatePolicy, this),
                 QStringLiteral("settings.notifications")),
           QStringLiteral("bell.badge"), uiText("Notifications"));
    addTab(named(new LocalDataSettingsView(*c_.account, c_.localData, this),
                 QStringLiteral("settings.privacy")),
           QStringLiteral("lock.shield"), uiText("Privacy"));
    addTab(named(new LegalSettingsView(c_.openUrl, this), QStringLiteral("settings.legal")),
           QStringLiteral("doc.text"), uiText("Legal"));
    addTab(named(new ProviderDiagnosticsSettingsView(*c_.diagnostics, this),
                 QStringLiteral("settings.diagnostics")),
           QStringLiteral("waveform.path.ecg"), uiText("Diagnostics"));
    // Every tab stays in view with a large desktop font too: the window is never narrower than
    // the row of tabs.
    tabs_->tabBar()->ensurePolished();
    // In a vertical layout a strut sets the smallest width. Tabs that ask for 480 give max(520,
    // 480) = 520 and a window of 560; tabs that ask for 600 give a window of 640. The hint is read
    // after the last tab is added and after ensurePolished, since labels, style and font decide
    // it.
    layout->addStrut(std::max(560 - 40, tabs_->tabBar()->sizeHint().width()));

    // Approving the item in the desktop's settings and coming back shows the new status.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) {
                    refreshLoginItemStatus();
                }
            });
    // The General tab reads the status again each time it comes on screen.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 0) {
            refreshLoginItemStatus();
        }
    });
    // The period shown follows the model once per turn, however many changes a refresh makes.
    auto* redraw = new RedrawCoalescer([this] { showPeriod(); }, this);
    connect(c_.stripeModel, &StripeSandboxDashboardModel::changed, redraw,
            &RedrawCoalescer::request);
    // Gives the startup rows their first state; the error row, for one, was created without being
    // hidden.
    refreshLoginItemStatus();
}

// Sets period_, launchAtLogin_, approvalRow_ and errorRow_, so it has to run before the first
// refreshLoginItemStatus, which uses the last three without a test.
QWidget* SettingsWindowView::buildGeneralTab() {
    auto* form = new SettingsForm(this);
    addTraySection(form);
    addStartupSection(form);
    QVBoxLayout* appearance = form->addSection(uiText("Appearance"));
    appearance->addWidget(new AppIconThemePicker(c_.defaults, form));
    appearance->addWidget(SettingsForm::caption(
        uiText("This changes the app icon. VembaKrolt continues to follow your computer\u2019s "
               "light or dark appearance."),
        form, theme::TextStyle::body));
    return form;
}

void SettingsWindowView::addTraySection(SettingsForm* form) {
    QVBoxLayout* menuBar = form->addSection(uiText("Tray"));
    menuBar->addWidget(SettingsForm::caption(
        uiText("The Revenue source selector in Overview also controls the total beside the "
               "VembaKrolt icon."),
        form));
    auto* periodRow = new QHBoxLayout;
    QLabel* periodLabel =
        theme::makeLabel(uiText("Reporting period"), theme::TextStyle::body, theme::brown(), form);
    periodRow->addWidget(periodLabel);
    periodRow->addStretch();
    period_ = new QComboBox(form);
    period_->setObjectName(QStringLiteral("settings.reportingPeriod"));
    period_->setAccessibleName(uiText("Reporting period"));
    period_->setFont(theme::font(theme::TextStyle::body));
    periodLabel->setBuddy(period_);
    // Each item carries its enum value as data, so reading and finding a period do not depend on
    // its position in the list.
    for (StripeReportingPeriod period : allStripeReportingPeriods) {
        period_->addItem(title(period), static_cast<int>(period));
    }
    // activated is sent for a user's choice and not for setCurrentIndex, so showPeriod does not
    // set off a write to the model.
    connect(period_, &QComboBox::activated, this, [this](int index) {
        const auto period = static_cast<StripeReportingPeriod>(period_->itemData(index).toInt());
        // activated also comes when the user picks the period already shown; the comparison spares
        // the model that write.
        if (c_.stripeModel && c_.stripeModel->menuBarPeriod() != period) {
            c_.stripeModel->setMenuBarPeriod(period);
        }
    });
    periodRow->addWidget(period_);
    menuBar->addLayout(periodRow);
    showPeriod();
}

void SettingsWindowView::addStartupSection(SettingsForm* form) {
    QVBoxLayout* startup = form->addSection(uiText("Startup"));
    launchAtLogin_ = new QCheckBox(uiText("Open VembaKrolt when I log in"), form);
    launchAtLogin_->setObjectName(QStringLiteral("settings.launchAtLogin"));
    launchAtLogin_->setFont(theme::font(theme::TextStyle::body));
    // With clicked, the setChecked in showLoginItemState does not register or unregister the item
    // again.
    connect(launchAtLogin_, &QCheckBox::clicked, this, &SettingsWindowView::setLaunchAtLogin);
    startup->addWidget(launchAtLogin_);
    startup->addWidget(SettingsForm::caption(
        uiText("VembaKrolt will start in the tray when you log in to your computer."), form));
    approvalRow_ = new QWidget(form);
    approvalRow_->setObjectName(QStringLiteral("settings.loginItemApproval"));
    auto* approval = new QVBoxLayout(approvalRow_);
    approval->setContentsMargins(0, 0, 0, 0);
    approval->setSpacing(8);
    approval->addWidget(SettingsForm::symbolRow(
        QStringLiteral("exclamationmark.triangle"),
        uiText("VembaKrolt is switched off in your desktop's startup applications. Switch it on "
               "there, or turn this option off and on again, to finish enabling it."),
        theme::secondaryText(), approvalRow_));
    auto* open = new QPushButton(uiText("Open Startup Applications"), approvalRow_);
    open->setObjectName(QStringLiteral("settings.openLoginItems"));
    open->setFont(theme::font(theme::TextStyle::body, QFont::Medium));
    theme::styleSecondaryButton(open);
    // Said when the desktop has none of the settings programs we know: the button then had
    // nothing to open.
    noStartupSettings_ = theme::makeLabel(
        uiText("No startup-applications settings were found for this desktop. Turn this option "
               "off and on again to switch VembaKrolt back on."),
        theme::TextStyle::callout, theme::secondaryText(), approvalRow_);
    noStartupSettings_->setObjectName(QStringLiteral("settings.noStartupApplicationsSettings"));
    noStartupSettings_->setWordWrap(true);
    noStartupSettings_->hide();
    connect(open, &QPushButton::clicked, this, [this] {
        // An empty function counts as a failure to open, and a later success hides the notice
        // again.
        const bool opened = c_.openStartupApplications && c_.openStartupApplications();
        noStartupSettings_->setVisible(!opened);
    });
    approval->addWidget(open, 0, Qt::AlignLeft);
    approval->addWidget(noStartupSettings_);
    startup->addWidget(approvalRow_);
    // Made without text; showLoginItemState fills it in and decides whether it is seen.
    errorRow_ = SettingsForm::symbolRow(QStringLiteral("exclamationmark.triangle"), QString(),
                                        theme::errorRed(), form);
    errorRow_->setObjectName(QStringLiteral("settings.loginItemError"));
    startup->addWidget(errorRow_);
}

void SettingsWindowView::showPeriod() {
    if (!period_ || !c_.stripeModel) {
        return;
    }
    // findData gives -1 for a period that is not in the list, and the box then shows no selection.
    const int index = period_->findData(static_cast<int>(c_.stripeModel->menuBarPeriod()));
    if (index != period_->currentIndex()) {
        period_->setCurrentIndex(index);
    }
}

// An item awaiting approval counts as on: the box stays ticked while approvalRow_ explains what is
// left to do, and unticking it unregisters the item.
bool SettingsWindowView::launchAtLogin() const {
    return loginItemStatus_ == LoginItem::Status::enabled ||
           loginItemStatus_ == LoginItem::Status::requiresApproval;
}

void SettingsWindowView::setLaunchAtLogin(bool on) {
    loginItemError_.reset();
    if (!c_.loginItem) {
        // The click has already flipped the box; this puts it back to the last known status.
        showLoginItemState();
        return;
    }
    const auto changed = on ? c_.loginItem->registerItem() : c_.loginItem->unregisterItem();
    // The status is read back and not inferred from on. If registering fails and the item is still
    // not enabled, the box returns to unticked and the error row gives the reason.
    loginItemStatus_ = c_.loginItem->status();
    if (!changed) {
        loginItemError_ =
            uiText("Could not update the login item: %1").arg(changed.error().description);
    }
    showLoginItemState();
}

void SettingsWindowView::refreshLoginItemStatus() {
    if (c_.loginItem) {
        loginItemStatus_ = c_.loginItem->status();
    }
    // The error stays until the switch is changed again.
    showLoginItemState();
}

// Changes of status and error both end here, so the box, the approval row and the error row are
// updated together.
void SettingsWindowView::showLoginItemState() {
    launchAtLogin_->setChecked(launchAtLogin());
    approvalRow_->setVisible(loginItemStatus_ == LoginItem::Status::requiresApproval);
    errorRow_->setVisible(loginItemError_.has_value());
    errorRow_->setText(loginItemError_.value_or(QString()));
    // symbolRow set the accessible name when the row was made empty, so it has to follow the text.
    errorRow_->setAccessibleName(loginItemError_.value_or(QString()));
}

void SettingsWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The startup setting may have been changed elsewhere while the window was hidden.
    refreshLoginItemStatus();
}

}  // namespace vk::ui
