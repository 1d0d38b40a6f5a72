#include "ui/dashboard/MainDashboardWindowView.h"

#include "platform/StringCatalog.h"

#include "ui/common/ReportingModelWatch.h"

#include "account/AccountSessionStore.h"
#include "models/revenuecat/RevenueCatAccountSession.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeRefreshFreshness.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "models/stripe/TrayReportingScope.h"
#include "platform/UserDefaults.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "support/AppUpdatePolicyStore.h"
#include "support/ProductAnalytics.h"
#include "ui/common/Icons.h"
#include "ui/common/OpeningSteps.h"
#include "ui/common/SvgImage.h"
#include "ui/common/Theme.h"
#include "ui/support/ForcedUpdateGate.h"
#include "ui/support/ForcedUpdateGateOverlay.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vk::ui {

namespace {

QPixmap appIconPreview(int size, qreal ratio) {
    QImage image =
        svg::renderFile(QStringLiteral(":/images/AppIconPreview.svg"), QSize(size, size) * ratio);
    if (image.isNull()) {
        image = QImage(QSize(size, size) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    image.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(image);
}

// The detail of a section whose own view is not there: its title on the cream background.
QWidget* titlePage(DashboardSection section) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 24, 28, 24);
    QLabel* heading = theme::makeLabel(title(section), theme::TextStyle::title2, theme::brown(),
                                       page, QFont::Bold);
    layout->addWidget(heading);
    layout->addStretch();
    return page;
}

// The dashboard: never smaller than its floor, and never narrower than the widest of its section
// pages at their smallest (which grows with the desktop's font), so every page shows whole.
class DashboardFrame final : public QWidget {
public:
    DashboardFrame(QSize floor, QWidget* parent) : QWidget(parent), floor_(floor) {}

    QSize minimumSizeHint() const override { return QWidget::minimumSizeHint().expandedTo(floor_); }

private:
    QSize floor_;
};

}  // namespace

MainDashboardWindowView::MainDashboardWindowView(Collaborators collaborators, QWidget* parent)
    : QWidget(parent), c_(std::move(collaborators)) {
    theme::setIdentifier(this, QStringLiteral("dashboard.mainWindow"));
    theme::applyWindowBackground(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (c_.defaults) {
        layout->addWidget(makeUnsavedNotice());
    }
    content_ = new QStackedWidget(this);
    layout->addWidget(content_);
    buildDashboard();
    if (c_.updatePolicy != nullptr) {
        gate_ = new ForcedUpdateGateOverlay(this, *c_.updatePolicy, c_.isUITestSurface);
    }
    // The window opens in steps that each fit a frame: the frame and the sidebar's titles now,
    // the selected section once the window's first picture is on the screen (the section adds
    // its own steps), and the sidebar's pictures on the turn after, so the window is up and
    // drawing before the costly parts are made.
    openingInSteps_ = true;
    reloadPreferences();
    openingInSteps_ = false;
    observeModels();
    // A preferences file the store reads anew while the window is open (one it ran beside from
    // memory until it could check it, or write its folder) may hold a completed setup or another
    // section: the window shows what it holds.
    connect(c_.defaults->changes(), &UserDefaultsChanges::reread, this,
            [this] { reloadPreferences(); });
    afterFirstPicture(this, [this] {
        rebuildContent();
        afterDueTimers(this, [this] { drawSidebarPictures(); });
    });
}

MainDashboardWindowView::~MainDashboardWindowView() = default;

// Above everything, for as long as the preferences cannot be written: every choice made meanwhile
// holds only until the application quits.
QLabel* MainDashboardWindowView::makeUnsavedNotice() {
    const QString folder = QDir::toNativeSeparators(QFileInfo(c_.defaults->filePath()).path());
    QLabel* notice = theme::makeLabel(
        uiText("Settings cannot be saved until the folder %1 can be written.").arg(folder),
        theme::TextStyle::callout, theme::errorRed(), this, QFont::DemiBold);
    theme::setIdentifier(notice, QStringLiteral("dashboard.settingsNotSaved"));
    notice->setWordWrap(true);
    notice->setContentsMargins(16, 8, 16, 8);
    notice->setVisible(!c_.defaults->canSave());
    connect(c_.defaults->changes(), &UserDefaultsChanges::saveStateChanged, notice,
            [notice](bool canSave) { notice->setVisible(!canSave); });
    return notice;
}

void MainDashboardWindowView::buildDashboard() {
    dashboard_ = new DashboardFrame(QSize(860, 600), content_);
    auto* row = new QHBoxLayout(dashboard_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* column = new QWidget(dashboard_);
    // The sidebar's widths hold at the standard text size and grow with the desktop's font, so
    // its section titles and the footer's name stay whole.
    column->setFixedWidth(theme::scaled(sidebarIdealWidth));
    theme::applyWindowBackground(column, VembaKroltStyle::cardCream);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 12, 0, 0);
    columnLayout->setSpacing(0);

    QLabel* header = theme::makeLabel(QStringLiteral("VembaKrolt"), theme::TextStyle::caption,
                                      theme::secondaryText(), column, QFont::DemiBold);
    header->setContentsMargins(16, 0, 16, 6);
    columnLayout->addWidget(header);

    columnLayout->addWidget(makeSidebar(column), 1);
    columnLayout->addWidget(sidebar_, 1);

    auto* divider = theme::makeDivider(column);
    columnLayout->addWidget(divider);

    columnLayout->addWidget(makeSidebarFooter(column));
    row->addWidget(column);

    detail_ = new QStackedWidget(dashboard_);
    theme::applyWindowBackground(detail_);
    row->addWidget(detail_, 1);
    content_->addWidget(dashboard_);
}

void MainDashboardWindowView::showSidebarMenu(const QPoint& at) {
    if (sidebar_->itemAt(at) == nullptr) {
        return;
    }
    QMenu menu(this);
    QAction* settings = menu.addAction(icons::icon(QStringLiteral("gearshape"), 16, theme::brown()),
                                       uiText("Settings\u2026"));
    menu.addSeparator();
    QAction* quit = menu.addAction(uiText("Quit VembaKrolt"));
    QAction* chosen = menu.exec(sidebar_->viewport()->mapToGlobal(at));
    if (chosen == settings && c_.openSettings) {
        c_.openSettings();
    } else if (chosen == quit && c_.quit) {
        c_.quit();
    }
}

QListWidget* MainDashboardWindowView::makeSidebar(QWidget* column) {
    sidebar_ = new QListWidget(column);
    theme::setIdentifier(sidebar_, QStringLiteral("dashboard.sidebar"), uiText("Sections"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setIconSize(QSize(18, 18));
    sidebar_->setSpacing(2);
    sidebar_->setContextMenuPolicy(Qt::CustomContextMenu);
    theme::setStyleSheet(sidebar_, [=] {
        return QStringLiteral(
                   "QListWidget { background: transparent; border: none; outline: 0;"
                   " padding: 0 8px; }"
                   "QListWidget::item { padding: 6px 8px; border-radius: 8px; color: %1;"
                   " border: 2px solid transparent; }"
                   "QListWidget::item:selected { background: %2; color: %1; }"
                   "QListWidget::item:selected:focus { border: 2px solid %3; }")
            .arg(theme::css(theme::brown()), theme::css(theme::color(VembaKroltStyle::gold, 0.18)),
                 theme::css(theme::gold()));
    });
    sidebar_->setFont(theme::font(theme::TextStyle::body));
    for (DashboardSection section : allDashboardSections) {
        auto* item = new QListWidgetItem(title(section), sidebar_);
        item->setData(Qt::UserRole, rawValue(section));
        item->setData(Qt::AccessibleTextRole, title(section));
        item->setData(Qt::UserRole + 1, QStringLiteral("dashboard.section.") + rawValue(section));
        item->setData(Qt::UserRole + 2, symbol(section));
    }
    connect(sidebar_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) {
                if (current == nullptr) {
                    return;
                }
                const auto section =
                    dashboardSectionFromRawValue(current->data(Qt::UserRole).toString());
                if (section && *section != selectedSection()) {
                    showSection(*section);
                }
            });
    connect(sidebar_, &QWidget::customContextMenuRequested, this,
            &MainDashboardWindowView::showSidebarMenu);
    return sidebar_;
}

QWidget* MainDashboardWindowView::makeSidebarFooter(QWidget* column) {
    auto* footer = new QWidget(column);
    footer->setMinimumHeight(theme::scaled(footerHeight));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(12, 0, 12, 0);
    footerLayout->setSpacing(10);
    // The picture comes with the sidebar's symbols (drawSidebarPictures); its room is kept.
    footerIcon_ = new QLabel(footer);
    footerIcon_->setFixedSize(34, 34);
    footerIcon_->setAccessibleName(QString());
    footerLayout->addWidget(footerIcon_);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addStretch();
    names->addWidget(theme::makeLabel(QStringLiteral("VembaKrolt"), theme::TextStyle::headline,
                                      theme::brown(), footer, QFont::DemiBold));
    QLabel* tagline = theme::makeLabel(uiText("Your revenue, at a glance."),
                                       theme::TextStyle::caption, theme::secondaryText(), footer);
    tagline->setWordWrap(true);
    names->addWidget(tagline);
    names->addStretch();
    footerLayout->addLayout(names);
    footerLayout->addStretch();
    return footer;
}

void MainDashboardWindowView::drawSidebarPictures() {
    for (int row = 0; row < sidebar_->count(); ++row) {
        QListWidgetItem* item = sidebar_->item(row);
        icons::setSymbol(item, item->data(Qt::UserRole + 2).toString(), 18, theme::brown());
    }
    footerIcon_->setPixmap(appIconPreview(34, devicePixelRatioF()));
}

QWidget* MainDashboardWindowView::sectionHost() const {
    return detail_;
}

DashboardSection MainDashboardWindowView::selectedSection() const {
    return dashboardSectionFromRawValue(sectionName_).value_or(DashboardSection::overview);
}

void MainDashboardWindowView::showSection(DashboardSection section) {
    const QString old = sectionName_;
    sectionName_ = rawValue(section);
    c_.defaults->set(preference::dashboardSelectedSection, sectionName_);
    if (old != sectionName_ && !c_.isUITestSurface && c_.analytics != nullptr) {
        c_.analytics->trackDashboardSection(sectionName_, QStringLiteral("main_window"));
    }
    rebuildContent();
}

void MainDashboardWindowView::selectRow(DashboardSection section) {
    const int row = static_cast<int>(section);
    if (sidebar_->currentRow() != row) {
        const QSignalBlocker block(sidebar_);
        sidebar_->setCurrentRow(row);
    }
}

bool MainDashboardWindowView::isShowingOnboarding() const {
    return content_->currentWidget() != dashboard_;
}

void MainDashboardWindowView::reloadPreferences() {
    const QString stored = c_.defaults->value(preference::dashboardSelectedSection);
    const QString previous = sectionName_;
    sectionName_ = stored;
    if (!previous.isEmpty() && previous != stored && !c_.isUITestSurface &&
        c_.analytics != nullptr) {
        c_.analytics->trackDashboardSection(stored, QStringLiteral("main_window"));
    }
    onboardingCompleted_ = c_.defaults->value(preference::onboardingCompleted);
    rebuildContent();
}

void MainDashboardWindowView::rebuildContent() {
    const bool showsOnboarding = !onboardingCompleted_ && !c_.isUITestSurface;
    if (showsOnboarding) {
        if (!onboarding_) {
            onboarding_ = c_.onboardingFactory
                              ? c_.onboardingFactory([this] { finishOnboarding(); })
                              : new QWidget;
            content_->addWidget(onboarding_);
        }
        content_->setCurrentWidget(onboarding_);
        return;
    }
    if (onboarding_) {
        content_->removeWidget(onboarding_);
        onboarding_->deleteLater();
    }
    content_->setCurrentWidget(dashboard_);
    const DashboardSection section = selectedSection();
    selectRow(section);
    if (openingInSteps_) {
        return;
    }
    if (builtSection_ != section) {
        while (detail_->count() > 0) {
            QWidget* old = detail_->widget(0);
            detail_->removeWidget(old);
            old->deleteLater();
        }
        QWidget* view = c_.sectionFactory ? c_.sectionFactory(section, *this) : nullptr;
        if (view == nullptr) {
            view = titlePage(section);
        }
        detail_->addWidget(view);
        builtSection_ = section;
    }
}

void MainDashboardWindowView::runSetupAgain() {
    onboardingCompleted_ = false;
    c_.defaults->set(preference::onboardingCompleted, false);
    rebuildContent();
}

void MainDashboardWindowView::finishOnboarding() {
    c_.defaults->set(preference::dashboardSelectedSection, QStringLiteral("overview"));
    c_.defaults->set(preference::onboardingCurrentStep, -1);
    c_.defaults->set(preference::onboardingCompleted, true);
    sectionName_ = QStringLiteral("overview");
    onboardingCompleted_ = true;
    rebuildContent();
}

void MainDashboardWindowView::updateAnalyticsIntegrationState() {
    if (c_.isUITestSurface || c_.analytics == nullptr) {
        return;
    }
    c_.analytics->updateIntegrationState(c_.stripeModel->isConnected(),
                                         c_.revenueCatModel->isConnected());
}

QString MainDashboardWindowView::currencyOrUsd() const {
    return TrayReportingScope::of(*c_.stripeModel).currency;
}

void MainDashboardWindowView::observeModels() {
    StripeSandboxDashboardModel* stripe = c_.stripeModel;
    RevenueCatReportingModel* revenueCat = c_.revenueCatModel;
    // The models outlive the window, so the pointers stay good for the watch's life.
    auto* watch = new ReportingModelWatch(
        stripe, revenueCat,
        [this] { return c_.analyticsUserID ? c_.analyticsUserID() : std::nullopt; },
        [this, stripe, revenueCat](const ReportingModelChanges& moved) {
            if (moved.stripeConnected || moved.revenueCatConnected || moved.analyticsUser) {
                updateAnalyticsIntegrationState();
            }
            if (moved.period || moved.currency) {
                revenueCat->refresh(c_.account, stripe->menuBarPeriod(), currencyOrUsd(), false,
                                    c_.now());
            }
            if (moved.project) {
                revenueCat->refreshActivities(c_.account, true, PurchaseRefreshOrigin::manual,
                                              c_.now());
            }
        },
        this);
    // Signing in or out moves the analytics user; the account store says so.
    if (c_.accountStore) {
        watch->alsoWatch(c_.accountStore.data(), &AccountSessionStore::changed);
    }
}

void MainDashboardWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show is the desktop giving back a minimised window: the window was open all
    // along, so it neither reports an opening nor refreshes everything again.
    if (event->spontaneous()) {
        return;
    }
    if (!c_.isUITestSurface && onboardingCompleted_ && c_.analytics != nullptr) {
        c_.analytics->capture(QStringLiteral("dashboard_opened"),
                              {{QStringLiteral("surface"), QStringLiteral("main_window")}}, true);
    }
    ++openings_;
    stripeRunsAtOpening_ = c_.stripeModel->refreshRunsStarted();
    runStartup();
}

QCoro::Task<> MainDashboardWindowView::runStartup() {
    QPointer<MainDashboardWindowView> self(this);
    const bool launchOpening = openings_ <= 1;
    const std::uint64_t runsAtOpening = stripeRunsAtOpening_;
    // The opening's own moment, before anything is awaited: the version policy and the keyring
    // may take seconds to answer, and a read that was fresh at the click stays the opening's.
    const QDateTime openedAt = c_.now();
    const bool readingAtOpening = c_.stripeModel->isRefreshUnderWay();
    if (c_.updatePolicy != nullptr) {
        co_await c_.updatePolicy->refresh(c_.isUITestSurface);
        if (!self) {
            co_return;
        }
    }
    co_await c_.stripeModel->loadConnectionStatus();
    if (!self) {
        co_return;
    }
    // One Stripe run per opening, whichever surface starts it and however fast it ends: none
    // while one is under way or asked for, none when one has started since the opening began
    // (the overview's scope may have asked first and be done by now). At launch the tray's first
    // appearance has just refreshed Stripe, or is doing so: that run is the opening's, even when
    // it ended before the window appeared. Any later opening takes a run that ended a few seconds
    // ago (the minute clock's, most often) as its own, as the minute clock takes the window's;
    // "a few seconds" are counted to the opening, not to the end of the waits above, and a run
    // under way at the opening is its own even when it has ended since.
    const StripeSandboxDashboardModel& stripe = *c_.stripeModel;
    const qint64 freshSeconds = launchOpening ? stripeFreshSeconds : stripeScheduledFreshSeconds;
    const bool alreadyRead = readingAtOpening || stripe.isRefreshUnderWay() ||
                             stripe.refreshRunsStarted() != runsAtOpening ||
                             stripeRefreshIsRedundant(stripe, openedAt, freshSeconds);
    if (stripe.isConnected() && !alreadyRead) {
        co_await c_.stripeModel->refresh(PurchaseRefreshOrigin::automatic);
        if (!self) {
            co_return;
        }
    }
    // RevenueCat's figures are asked for in Stripe's currency: when the run is the launch's,
    // still reading, they wait for it.
    const TrayReportingScope scope = co_await TrayReportingScope::settled(c_.stripeModel);
    if (!self) {
        co_return;
    }
    co_await c_.revenueCatModel->refresh(c_.account, scope.period, scope.currency, false, c_.now());
    if (!self) {
        co_return;
    }
    co_await c_.revenueCatModel->refreshActivities(c_.account, false,
                                                   PurchaseRefreshOrigin::automatic, c_.now());
    if (!self) {
        co_return;
    }
    updateAnalyticsIntegrationState();
    Q_EMIT startupFinished();
}

}  // namespace vk::ui
