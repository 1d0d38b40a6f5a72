/*
 * Builds the tray popover, a sidebar of sections beside a stack holding the page of the selected
 * one, and runs the refreshes behind it. Pages receive the view itself and reach models,
 * preferences and refresh calls through it. Showing the popover starts a chain of loads in a fixed
 * order; later model changes arrive through a watch that refreshes what depends on them. Refreshes
 * are coroutines, so the view may be destroyed while one waits, and code that touches it
 * afterwards checks a QPointer first. Functions supplied in the collaborators' calls take the
 * place of the model or keychain work.
 */
#include "ui/popover/MenuBarPopoverView.h"

#include "ui/common/ReportingModelWatch.h"

#include "account/AccountSessionStore.h"
#include "models/revenuecat/RevenueCatAccountSession.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "models/stripe/TrayReportingScope.h"
#include "platform/StringCatalog.h"
#include "platform/UserDefaults.h"
#include "reporting/DashboardSection.h"
#include "revenuecat/KeychainRevenueCatTokenStore.h"
#include "support/AppUpdatePolicyStore.h"
#include "support/ProductAnalytics.h"
#include "ui/common/Icons.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RevenueCatProjectSelectorView.h"
#include "ui/common/SvgImage.h"
#include "ui/common/Theme.h"
#include "ui/popover/PopoverAccountSection.h"
#include "ui/popover/PopoverActivitySection.h"
#include "ui/popover/PopoverInsightsSection.h"
#include "ui/popover/PopoverSourcesSection.h"
#include "ui/popover/PopoverTodaySection.h"
#include "ui/revenuecat/MetricModePreference.h"
#include "ui/revenuecat/RevenueCatMetricCardsView.h"
#include "ui/support/ForcedUpdateGate.h"
#include "ui/support/ForcedUpdateGateOverlay.h"

#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace vk::ui {

using theme::TextStyle;

namespace {

// The application's mark beside the name; the paw symbol where the program carries no mark.
QPixmap mascot(int size, qreal ratio) {
    const QString file = QStringLiteral(":/images/AppIconPreview.svg");
    if (!QFile::exists(file)) {
        return icons::pixmap(QStringLiteral("pawprint"), size, theme::gold(), ratio);
    }
    // Rendered at device pixels and then tagged with the ratio: size 20 at ratio 2 gives a 40 by
    // 40 image that still lays out as 20 by 20.
    QImage image = svg::renderFile(file, QSize(size, size) * ratio);
    if (image.isNull()) {
        return icons::pixmap(QStringLiteral("pawprint"), size, theme::gold(), ratio);
    }
    image.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(image);
}

QPushButton* footerButton(const QString& text, const QString& symbol, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(theme::font(TextStyle::caption));
    icons::setSymbol(button, symbol, 14, theme::secondaryText());
    // The colours are looked up inside the function, so each run of it reads the theme's current
    // ones. %2 serves both hover and keyboard focus, and arg fills every place where it stands.
    theme::setStyleSheet(button, [=] {
        return QStringLiteral(
                   "QPushButton { color: %1; text-align: left; border: none; padding: 2px 0; }"
                   "QPushButton:hover { color: %2; }"
                   "QPushButton:focus { color: %2; text-decoration: underline; }")
            .arg(theme::css(theme::secondaryText()), theme::css(theme::brown()));
    });
    return button;
}

}  // namespace

MenuBarPopoverView::MenuBarPopoverView(Collaborators collaborators, QWidget* parent)
    : QWidget(parent), c_(std::move(collaborators)) {
    theme::setIdentifier(this, QStringLiteral("popover.surface"), QStringLiteral("VembaKrolt"));
    theme::applyWindowBackground(this);
    // Has to exist before the first page is built, because metricMode() dereferences it without a
    // check. A preference object passed in is used as it is; one made here is a child of the view
    // and goes with it.
    if (!c_.metricMode) {
        c_.metricMode = new MetricModePreference(c_.defaults, this);
    }
    providerSelection_ =
        new PreferenceBinding(c_.defaults, preference::insightsProviderSelection, this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());
    auto* divider = theme::makeDivider(this, Qt::Vertical);
    row->addWidget(divider);

    auto* detail = new QWidget(this);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(20, 20, 20, 20);
    content_ = new QStackedWidget(detail);
    detailLayout->addWidget(content_);
    row->addWidget(detail, 1);

    // Without an update policy no overlay is made, and runStartup then skips the policy refresh
    // too, unless a call for it was supplied.
    if (c_.updatePolicy != nullptr) {
        gate_ = new ForcedUpdateGateOverlay(this, *c_.updatePolicy, c_.isUITestSurface);
    }
    // Comes after the stack, the metric mode and the provider selection are in place, since the
    // page gets this view in its constructor and may ask for them at once.
    showSectionContent();
    observeModels();
    fitToContent();
}

MenuBarPopoverView::~MenuBarPopoverView() = default;

// The popover's size holds at the desktop's standard text size and grows with the desktop's
// font, as its text does, so a larger font never cuts its titles or buttons short; a smaller
// font keeps the standard size rather than shrinking the panel. It grows further where a
// section's content needs more than that, and never past the room it has: there the sections
// wrap and scroll within what there is. The room is what its window may take where that window
// says (the tray's popover window, between the panel and the far side of the screen's free
// area), else the screen's free area.
void MenuBarPopoverView::fitToContent() {
    // Taking the larger of the two keeps the standard size as a floor: at a text scale of 0.8 the
    // standard width stays, at 1.25 it grows by a quarter.
    QSize wanted(std::max(popoverWidth, theme::scaled(popoverWidth)),
                 std::max(popoverHeight, theme::scaled(popoverHeight)));
    if (layout() != nullptr) {
        wanted = wanted.expandedTo(layout()->minimumSize());
    }
    const QWidget* holder = window();
    // A popover that is its own window is excluded because setFixedSize below sets its maximum;
    // reading that back as the room would stop it from ever growing. QWIDGETSIZE_MAX in both
    // directions means the holder has set no limit.
    if (holder != this && holder->maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) {
        wanted = wanted.boundedTo(holder->maximumSize());
    } else if (const QScreen* display = screen()) {
        // The bound is applied last and wins over the content's minimum: 900 wanted on a screen
        // with 800 free gives 800.
        wanted = wanted.boundedTo(display->availableGeometry().size());
    }
    // Setting a size can itself lead to another layout request and so back here through event();
    // leaving an unchanged size alone ends that round.
    if (minimumSize() != wanted || maximumSize() != wanted) {
        setFixedSize(wanted);
    }
}

// Refits when the layout asks for a new pass or the widget moves to another screen, whose free
// area may differ. The base class handles the event first, and its result is returned unchanged.
bool MenuBarPopoverView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ScreenChangeInternal) {
        fitToContent();
    }
    return handled;
}

QWidget* MenuBarPopoverView::buildSidebar() {
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("popover.sidebarColumn"));
    // Scales with the text like the popover's own width, and has the same floor, so the sidebar
    // keeps its share when the font grows.
    column->setFixedWidth(std::max(sidebarWidth, theme::scaled(sidebarWidth)));
    column->setAutoFillBackground(true);
    QPalette palette = column->palette();
    // Card cream at 0.72 over the cream of the popover.
    palette.setColor(QPalette::Window, theme::mix(theme::cardCream(), theme::cream(), 0.72));
    column->setPalette(palette);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(14);

    auto* header = new QWidget(column);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 8, 0, 0);
    headerRow->setSpacing(8);
    auto* mark = new QLabel(header);
    mark->setPixmap(mascot(20, devicePixelRatioF()));
    mark->setFixedSize(20, 20);
    mark->setAccessibleName(QString());
    headerRow->addWidget(mark);
    headerRow->addWidget(theme::makeLabel(QStringLiteral("VembaKrolt"), TextStyle::headline,
                                          theme::brown(), header, QFont::DemiBold));
    headerRow->addStretch();
    layout->addWidget(header);

    layout->addWidget(buildSectionList(column));
    // Takes up the spare height, which keeps the section list at the top and the two footer
    // buttons at the bottom.
    layout->addStretch(1);

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(4, 0, 0, 4);
    footer->setSpacing(6);
    QPushButton* open =
        footerButton(uiText("Open dashboard"), QStringLiteral("arrow.up.right.square"), column);
    open->setObjectName(QStringLiteral("popover.openDashboard"));
    connect(open, &QPushButton::clicked, this,
            [this] { openDashboard(QStringLiteral("overview")); });
    footer->addWidget(open);
    QPushButton* settings =
        footerButton(uiText("Settings\u2026"), QStringLiteral("gearshape"), column);
    settings->setObjectName(QStringLiteral("popover.settings"));
    connect(settings, &QPushButton::clicked, this, [this] { openSettings(); });
    footer->addWidget(settings);
    layout->addLayout(footer);
    return column;
}

// The five sections, with the menu of the application's commands on a right click.
QListWidget* MenuBarPopoverView::buildSectionList(QWidget* column) {
    sidebar_ = new QListWidget(column);
    theme::setIdentifier(sidebar_, QStringLiteral("popover.sidebar"), uiText("Sections"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setIconSize(QSize(16, 16));
    sidebar_->setSpacing(1);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setContextMenuPolicy(Qt::CustomContextMenu);
    sidebar_->setFont(theme::font(TextStyle::body));
    theme::setStyleSheet(sidebar_, [=] {
        return QStringLiteral(
                   "QListWidget { background: transparent; border: none; outline: 0; }"
                   "QListWidget::item { padding: 5px 6px; border-radius: 7px; color: %1;"
                   " border: 2px solid transparent; }"
                   "QListWidget::item:selected { background: %2; color: %1; }"
                   "QListWidget::item:selected:focus { border: 2px solid %3; }")
            .arg(theme::css(theme::brown()), theme::css(theme::color(VembaKroltStyle::gold, 0.2)),
                 theme::css(theme::gold()));
    });
    for (MenuBarSection section : allMenuBarSections) {
        auto* item = new QListWidgetItem(title(section), sidebar_);
        icons::setSymbol(item, symbol(section), 16, theme::gold());
        // The raw value is what the selection handler reads back to find the section. The roles
        // after it carry the tab's identifier and its symbol name.
        item->setData(Qt::UserRole, rawValue(section));
        item->setData(Qt::AccessibleTextRole, title(section));
        item->setData(Qt::UserRole + 1, QStringLiteral("popover.tab.") + rawValue(section));
        item->setData(Qt::UserRole + 2, symbol(section));
    }
    // Done before the handlers are connected, so filling the list does not reach
    // setSelectedSection; the constructor has not created content_ yet at this point. Using the
    // enum value as the row requires allMenuBarSections to list the sections in enum order.
    sidebar_->setCurrentRow(static_cast<int>(selectedSection_));
    // Losing the list's selection (a click on empty space) keeps the section on screen.
    connect(sidebar_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) {
                if (current == nullptr) {
                    return;
                }
                if (const auto section =
                        menuBarSectionFromRawValue(current->data(Qt::UserRole).toString())) {
                    setSelectedSection(*section);
                }
            });
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        if (sidebar_->selectedItems().isEmpty()) {
            // Blocks the list's signals while the row is restored, so putting the selection back
            // is not taken for a new choice.
            const QSignalBlocker block(sidebar_);
            sidebar_->setCurrentRow(static_cast<int>(selectedSection_));
        }
    });
    connect(sidebar_, &QWidget::customContextMenuRequested, this,
            &MenuBarPopoverView::showSidebarMenu);
    const int rowHeight = sidebar_->sizeHintForRow(0) + 2 * sidebar_->spacing();
    // With scrolling turned off the list must be tall enough for all its rows. For a row hint of
    // 30 and a spacing of 1 that is 32 per row, so 5 rows need 160, plus 4 makes 164.
    sidebar_->setFixedHeight(rowHeight * static_cast<int>(allMenuBarSections.size()) + 4);
    return sidebar_;
}

// The position is in the coordinates of the list's viewport, which is why both itemAt and the
// mapping to the screen start from there. A click below the last row opens no menu.
void MenuBarPopoverView::showSidebarMenu(const QPoint& at) {
    if (sidebar_->itemAt(at) == nullptr) {
        return;
    }
    QMenu menu(this);
    QAction* settings = menu.addAction(icons::icon(QStringLiteral("gearshape"), 16, theme::brown()),
                                       uiText("Settings\u2026"));
    QAction* dashboard =
        menu.addAction(icons::icon(QStringLiteral("arrow.up.right.square"), 16, theme::brown()),
                       uiText("Open dashboard"));
    menu.addSeparator();
    QAction* quit = menu.addAction(icons::icon(QStringLiteral("power"), 16, theme::errorRed()),
                                   uiText("Quit VembaKrolt"));
    // exec waits until the menu closes and returns null when it is dismissed, in which case none
    // of the branches below matches.
    QAction* chosen = menu.exec(sidebar_->viewport()->mapToGlobal(at));
    if (chosen == settings) {
        openSettings();
    } else if (chosen == dashboard) {
        openDashboard(QStringLiteral("overview"));
    } else if (chosen == quit && c_.quit) {
        c_.quit();
    }
}

// Single way to change the section, for the list's handler and for callers in code. Choosing the
// section already shown does nothing: no rebuilt page, no analytics, no refresh.
void MenuBarPopoverView::setSelectedSection(MenuBarSection section) {
    if (section == selectedSection_) {
        return;
    }
    selectedSection_ = section;
    // When the list started the change its row already matches. When code did, the row is moved
    // with signals blocked, so the handler does not call back into this method.
    if (sidebar_->currentRow() != static_cast<int>(section)) {
        const QSignalBlocker block(sidebar_);
        sidebar_->setCurrentRow(static_cast<int>(section));
    }
    showSectionContent();
    // The change handler of the shown section.
    if (!c_.isUITestSurface && onboardingCompleted() && c_.analytics != nullptr) {
        c_.analytics->trackDashboardSection(rawValue(section), QStringLiteral("menu_bar"));
    }
    // Opening the insights refreshes Stripe at once with the manual origin, whereas the load at
    // startup uses automatic. The task is not awaited, so the page is on screen while figures
    // load.
    if (section == MenuBarSection::insights && c_.stripeModel->isConnected()) {
        refreshStripe(PurchaseRefreshOrigin::manual);
    }
}

QWidget* MenuBarPopoverView::sectionView() const {
    return sectionView_;
}

// Pages are not kept: each switch builds a new one, so state held only inside a page is lost when
// the user leaves it.
void MenuBarPopoverView::showSectionContent() {
    if (sectionView_) {
        content_->removeWidget(sectionView_);
        // Deletion waits for the event loop, because the switch may have been started by a handler
        // of the very page being replaced, which must return first.
        sectionView_->deleteLater();
    }
    QWidget* view = nullptr;
    switch (selectedSection_) {
        case MenuBarSection::today:
            view = new PopoverTodaySection(*this, content_);
            break;
        case MenuBarSection::activity:
            view = new PopoverActivitySection(*this, content_);
            break;
        case MenuBarSection::insights:
            view = new PopoverInsightsSection(*this, content_);
            break;
        case MenuBarSection::sources:
            view = new PopoverSourcesSection(*this, content_);
            break;
        case MenuBarSection::account:
            view = new PopoverAccountSection(*this, content_);
            break;
    }
    sectionView_ = view;
    content_->addWidget(view);
    content_->setCurrentWidget(view);
}

OverviewRevenueSource MenuBarPopoverView::overviewRevenueSource() const {
    return overviewRevenueSourceFromStored(c_.defaults->value(preference::overviewRevenueSource));
}

QString MenuBarPopoverView::providerSelectionRawValue() const {
    return providerSelection_->value();
}

void MenuBarPopoverView::setProviderSelectionRawValue(const QString& raw) {
    providerSelection_->setValue(raw);
}

// A stored value that names no filter counts as all here, while providerSelectionRawValue still
// returns the text as stored.
InsightsProviderFilter MenuBarPopoverView::providerSelection() const {
    return insightsProviderFilterFromRawValue(providerSelectionRawValue())
        .value_or(InsightsProviderFilter::all);
}

bool MenuBarPopoverView::onboardingCompleted() const {
    return c_.defaults->value(preference::onboardingCompleted);
}

std::vector<QString> MenuBarPopoverView::overviewCurrencyOptions() const {
    return overviewCurrencyOptions(overviewRevenueSource());
}

// Offers the currencies in which the given source can be shown. RevenueCat contributes at most
// one, that of its loaded revenue, and none before revenue has loaded.
std::vector<QString> MenuBarPopoverView::overviewCurrencyOptions(
    OverviewRevenueSource source) const {
    std::vector<QString> revenueCat;
    if (const auto& revenue = c_.revenueCatModel->revenue()) {
        revenueCat.push_back(revenue->currency.toUpper());
    }
    const StripeSandboxDashboardModel& stripe = *c_.stripeModel;
    switch (source) {
        // Showing all accounts offers the currencies of the included live accounts; otherwise
        // those of the selected account count.
        case OverviewRevenueSource::stripe:
            return stripe.isShowingAllAccounts() ? stripe.includedLiveReportingCurrencies()
                                                 : stripe.selectedAccountReportingCurrencies();
        case OverviewRevenueSource::revenueCat:
            return revenueCat;
        case OverviewRevenueSource::all:
            break;
    }
    // The set merges both sources without repeats and in sorted order: EUR from RevenueCat with
    // USD and EUR from Stripe gives EUR, USD. RevenueCat's code was put in upper case above so
    // that equal codes meet.
    std::set<QString> codes(revenueCat.begin(), revenueCat.end());
    for (const QString& code : stripe.includedLiveReportingCurrencies()) {
        codes.insert(code);
    }
    return {codes.begin(), codes.end()};
}

// With Stripe as the source the text covers the selected account; for the other sources it is the
// same text as in the menu bar.
std::optional<QString> MenuBarPopoverView::overviewStripeRevenueValue() const {
    if (overviewRevenueSource() == OverviewRevenueSource::stripe) {
        return c_.stripeModel->selectedAccountReportingDisplayText();
    }
    return c_.stripeModel->menuBarDisplayText();
}

// Takes the currency from the tray's reporting scope, so RevenueCat is asked for the currency the
// tray reports in; no fallback is added here.
QString MenuBarPopoverView::currencyOrUsd() const {
    return TrayReportingScope::of(*c_.stripeModel).currency;
}

// A zero delay runs the work once control is back in the event loop, after the click handler that
// asked for it has returned.
void MenuBarPopoverView::afterNextYield(std::function<void()> work) {
    // Not tied to this view: the popover may be gone by then, the work still runs.
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(work));
}

void MenuBarPopoverView::openDashboard(const QString& section) {
    // The panel to close is the one holding the popover now, before any window changes.
    std::function<void()> closePanel = c_.closePanel;
    std::function<void()> activate = c_.activateApplication;
    // Written before the dashboard is shown, so the wanted section is already stored when the
    // window opens.
    c_.defaults->set(preference::dashboardSelectedSection, section);
    if (c_.showDashboard) {
        c_.showDashboard();
    }
    // Captures copies of the two functions and not the view, since closing the panel may destroy
    // the popover. The panel closes before the application is activated.
    afterNextYield([closePanel, activate] {
        if (closePanel) {
            closePanel();
        }
        if (activate) {
            activate();
        }
    });
}

// Same sequence as openDashboard, without a section to store: open the window, then close the
// panel and activate on the next turn of the event loop.
void MenuBarPopoverView::openSettings() {
    std::function<void()> closePanel = c_.closePanel;
    std::function<void()> activate = c_.activateApplication;
    if (c_.openSettings) {
        c_.openSettings();
    }
    afterNextYield([closePanel, activate] {
        if (closePanel) {
            closePanel();
        }
        if (activate) {
            activate();
        }
    });
}

// Finds out whether RevenueCat tokens are stored, by the supplied call or else by a keychain read.
// With neither available the answer is not connected.
QCoro::Task<> MenuBarPopoverView::refreshRevenueCatStatus() {
    QPointer<MenuBarPopoverView> self(this);
    bool stored = false;
    if (c_.calls.revenueCatTokensStored) {
        stored = co_await c_.calls.revenueCatTokensStored();
    } else if (c_.keychain && c_.keychainWorker) {
        // The store is a local of the coroutine, so it stays alive until the background read has
        // finished.
        const KeychainRevenueCatTokenStore store(
            c_.keychain, c_.keychainWorker,
            c_.isUITestSurface ? QString(KeychainRevenueCatTokenStore::uiTestService)
                               : QString(KeychainRevenueCatTokenStore::applicationService),
            QString(KeychainRevenueCatTokenStore::tokensAccount));
        // The read runs on the keychain worker's thread; a locked keyring never blocks the view.
        const auto loaded = co_await store.loadInBackground();
        // The outer value tells whether the read succeeded, the inner one whether it found tokens.
        // A failed read therefore counts as not connected, the same as an empty keychain.
        stored = loaded.has_value() && loaded->has_value();
    }
    if (!self) {
        co_return;
    }
    // Announces changes only, so repeated checks with the same answer stay silent. Analytics is
    // updated before the signal goes out.
    if (revenueCatIsConnected_ != stored) {
        revenueCatIsConnected_ = stored;
        updateAnalyticsIntegrationState();
        Q_EMIT revenueCatStatusChanged();
    }
}

void MenuBarPopoverView::updateAnalyticsIntegrationState() {
    if (c_.isUITestSurface || c_.analytics == nullptr) {
        return;
    }
    c_.analytics->updateIntegrationState(c_.stripeModel->isConnected(), revenueCatIsConnected_);
}

// The view is not used after either wait, so no pointer to it is guarded here; a line added after
// a co_await that touches a member would need one.
QCoro::Task<> MenuBarPopoverView::refreshStripe(PurchaseRefreshOrigin origin) {
    if (c_.calls.refreshStripe) {
        co_await c_.calls.refreshStripe(origin);
        co_return;
    }
    QPointer<StripeSandboxDashboardModel> model = c_.stripeModel;
    if (model) {
        co_await model->refresh(origin);
    }
}

// The currency is taken by value because the coroutine outlives the call; a reference could point
// to a caller's temporary that is gone when the coroutine resumes.
QCoro::Task<> MenuBarPopoverView::refreshRevenueCat(StripeReportingPeriod period, QString currency,
                                                    bool force) {
    if (c_.calls.refreshRevenueCat) {
        co_await c_.calls.refreshRevenueCat(period, currency, force);
        co_return;
    }
    QPointer<RevenueCatReportingModel> model = c_.revenueCatModel;
    if (model) {
        co_await model->refresh(c_.account, period, currency, force, c_.now());
    }
}

QCoro::Task<> MenuBarPopoverView::refreshRevenueCatActivities(bool force,
                                                              PurchaseRefreshOrigin origin) {
    if (c_.calls.refreshRevenueCatActivities) {
        co_await c_.calls.refreshRevenueCatActivities(force, origin);
        co_return;
    }
    // The model is held through a QPointer, so a model that no longer exists is skipped instead of
    // being called.
    QPointer<RevenueCatReportingModel> model = c_.revenueCatModel;
    if (model) {
        co_await model->refreshActivities(c_.account, force, origin, c_.now());
    }
}

MetricModePreference& MenuBarPopoverView::metricMode() const {
    return *c_.metricMode;
}

// Turns a page's request into card options and fills in what pages share: the account, the clock,
// two columns and the refresh route. The returned widget belongs to the given parent.
QWidget* MenuBarPopoverView::makeMetricCards(QWidget* parent, const MetricCardsRequest& request) {
    RevenueCatMetricCardsView::Options options;
    options.account = c_.account;
    options.stripeModel = request.withStripeModel ? c_.stripeModel : nullptr;
    options.openIntegrations = request.openIntegrations;
    options.source = request.source;
    // Separate from withStripeModel: a page can ask for the Stripe figures without handing the
    // cards the model itself.
    if (request.withStripeFigures) {
        QPointer<MenuBarPopoverView> self(this);
        const bool showingAll = request.stripeIsShowingAllAccounts;
        // Evaluated each time the cards call it, so metrics and revenue text are current, while
        // showingAll stays as it was in the request. Once the popover is gone it returns empty
        // inputs.
        options.stripeInputs = [self, showingAll] {
            if (!self) {
                return RevenueCatMetricCardsView::StripeInputs{};
            }
            const StripeSandboxDashboardModel& stripe = self->stripeModel();
            return RevenueCatMetricCardsView::StripeInputs{
                stripe.metricsForCurrentScope(), stripe.subscriptionMetricsMessage(),
                self->overviewStripeRevenueValue(), showingAll};
        };
    }
    options.metricLimit = request.metricLimit;
    options.viewAllInsights = request.viewAllInsights;
    options.showsProjectSelector = request.showsProjectSelector;
    options.combinedValuePlacement = request.combinedValuePlacement;
    options.columns = 2;
    options.now = c_.now;
    // The cards' refresh of a new scope goes the way of the popover's other RevenueCat calls.
    {
        QPointer<MenuBarPopoverView> self(this);
        options.refresh = [self] {
            if (self) {
                const RevenueCatReportingModel& model = self->revenueCatModel();
                // Uses the period and currency the RevenueCat model holds at that moment, and
                // forces the refresh.
                self->refreshRevenueCat(model.reportingPeriod(), model.reportingCurrency(), true);
            }
        };
    }
    return new RevenueCatMetricCardsView(*c_.revenueCatModel, *c_.metricMode, std::move(options),
                                         parent);
}

QWidget* MenuBarPopoverView::makeProjectSelector(QWidget* parent) {
    return new RevenueCatProjectSelectorView(*c_.revenueCatModel, true, true, parent);
}

// A message with one button, centred by equal stretches on all four sides; inside that block the
// button lines up with the left edge of the text.
QWidget* MenuBarPopoverView::emptyState(const QString& message, const QString& action,
                                        std::function<void()> perform, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("popover.emptyState"));
    auto* outer = new QVBoxLayout(block);
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    QLabel* text = theme::makeLabel(message, TextStyle::subheadline, theme::secondaryText(), block);
    text->setObjectName(QStringLiteral("popover.emptyState.message"));
    text->setWordWrap(true);
    column->addWidget(text);
    auto* button = new QPushButton(action, block);
    button->setObjectName(QStringLiteral("popover.emptyState.action"));
    theme::styleSecondaryButton(button);
    // The block is the connection's context, so the action is dropped when the block is destroyed.
    connect(button, &QPushButton::clicked, block, std::move(perform));
    column->addWidget(button, 0, Qt::AlignLeft);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addLayout(column);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    return block;
}

void MenuBarPopoverView::observeModels() {
    StripeSandboxDashboardModel* stripe = c_.stripeModel;
    // Absence is a value of its own: no store and a store without a user both give none, so
    // signing in or out shows up as a change.
    const auto userID = [this]() -> std::optional<QString> {
        if (!c_.accountStore || !c_.accountStore->analyticsUserID()) {
            return std::nullopt;
        }
        return c_.accountStore->analyticsUserID()->toString(QUuid::WithoutBraces);
    };
    // The models outlive the popover, so the pointers stay good for the watch's life.
    auto* watch = new ReportingModelWatch(
        stripe, c_.revenueCatModel, userID,
        [this, stripe](const ReportingModelChanges& moved) {
            if (moved.stripeConnected || moved.analyticsUser) {
                updateAnalyticsIntegrationState();
            }
            // The flags are tested one by one, as one report may carry several. A new period
            // refreshes both providers, Stripe only while connected; a new currency refreshes
            // RevenueCat alone.
            if (moved.period) {
                if (stripe->isConnected()) {
                    refreshStripe(PurchaseRefreshOrigin::manual);
                }
                refreshRevenueCat(stripe->menuBarPeriod(), currencyOrUsd(), false);
            }
            if (moved.currency) {
                refreshRevenueCat(stripe->menuBarPeriod(), currencyOrUsd(), false);
            }
            if (moved.project) {
                // Figures first, then the feed of the new project, both forced.
                [](QPointer<MenuBarPopoverView> self, StripeReportingPeriod shownPeriod,
                   QString shownCurrency) -> QCoro::Task<> {
                    // The lambda captures nothing because the closure is gone once this statement
                    // ends, while the coroutine goes on; its parameters are copied into the
                    // coroutine's frame. The first call needs no check since the task starts at
                    // once, with the view still alive.
                    co_await self->refreshRevenueCat(shownPeriod, shownCurrency, true);
                    if (self) {
                        co_await self->refreshRevenueCatActivities(true,
                                                                   PurchaseRefreshOrigin::manual);
                    }
                }(this, stripe->menuBarPeriod(), currencyOrUsd());
            }
        },
        this);
    // Adds the account store's signal as a trigger, so a change of user is noticed even when
    // neither model reports anything.
    if (c_.accountStore) {
        watch->alsoWatch(c_.accountStore.data(), &AccountSessionStore::changed);
    }
}

void MenuBarPopoverView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns. They neither count as an opening nor load again.
    if (event->spontaneous()) {
        return;
    }
    if (!c_.isUITestSurface && onboardingCompleted() && c_.analytics != nullptr) {
        c_.analytics->trackDashboardOpened(QStringLiteral("menu_bar"));
    }
    // Started without waiting, so the popover appears at once and fills in as the steps finish.
    // Each show made by the application runs the whole chain again.
    runStartup();
}

// Runs the loads one after another, because later steps read what earlier ones settle. The view
// can be destroyed during each wait, hence the check after every co_await before a member is
// touched.
QCoro::Task<> MenuBarPopoverView::runStartup() {
    QPointer<MenuBarPopoverView> self(this);
    if (c_.calls.refreshUpdatePolicy) {
        co_await c_.calls.refreshUpdatePolicy();
    } else if (c_.updatePolicy != nullptr) {
        co_await c_.updatePolicy->refresh(c_.isUITestSurface);
    }
    if (!self) {
        co_return;
    }
    // Must finish before isConnected() is asked below; otherwise the decision to refresh Stripe
    // would rest on the state from before the load.
    if (c_.calls.loadStripeConnectionStatus) {
        co_await c_.calls.loadStripeConnectionStatus();
    } else {
        co_await c_.stripeModel->loadConnectionStatus();
    }
    if (!self) {
        co_return;
    }
    if (c_.stripeModel->isConnected()) {
        co_await refreshStripe(PurchaseRefreshOrigin::automatic);
        if (!self) {
            co_return;
        }
    }
    // Updates the connected flag only; the two RevenueCat refreshes below run whatever the answer
    // is.
    co_await refreshRevenueCatStatus();
    if (!self) {
        co_return;
    }
    // Period and currency are read here and not at the start, so they reflect what the Stripe
    // steps above have loaded.
    co_await refreshRevenueCat(c_.stripeModel->menuBarPeriod(), currencyOrUsd(), false);
    if (!self) {
        co_return;
    }
    co_await refreshRevenueCatActivities(false, PurchaseRefreshOrigin::automatic);
    if (!self) {
        co_return;
    }
    // Reported even when nothing changed, since refreshRevenueCatStatus stays silent if its answer
    // equals the previous one.
    updateAnalyticsIntegrationState();
    // Until the setup guide is completed, opening the popover leads to the dashboard. Its closing
    // of the panel is deferred, so the signal below still goes out first.
    if (!c_.isUITestSurface && !onboardingCompleted()) {
        openDashboard(QStringLiteral("overview"));
    }
    // Sent only when the whole chain has run with the view alive; each early return above skips
    // it.
    Q_EMIT startupFinished();
}

}  // namespace vk::ui
