/*
 * Shows revenue for the chosen source and period: a header, a scope row, the combined total and a
 * content block that changes with what is connected and loaded. Changes in either model or in the
 * source preference meet in one coalesced redraw(), which settles the scope, updates the controls,
 * asks content() for the state to show and rebuilds the block when the old one will not do. The
 * metric-card grid outlives such rebuilds while the same grid is wanted, so clearing the block and
 * making cards have to agree on who disposes of it. The controls must exist before the first
 * redraw, which the constructor therefore runs last.
 */
#include "ui/popover/PopoverTodaySection.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/StringCatalog.h"
#include "reporting/StripeDashboardFigures.h"
#include "stripe/StripeBalanceTotals.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/CombinedRevenueTotalView.h"
#include "ui/common/FigureLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/StripeAccountSelectorView.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"
#include "ui/popover/MenuBarPopoverView.h"
#include "ui/popover/PopoverStyle.h"
#include "ui/stripe/StripeActivityInsightView.h"
#include "ui/stripe/StripeBalanceTrendView.h"
#include "ui/stripe/StripePaymentStatusBadge.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

namespace {

// The values index the letters of "RASC" in metricCards(), so a reordered or added variant needs
// the string changed with it.
enum Variant { variantR = 0, variantA = 1, variantS = 2, variantC = 3 };

QFrame* divider(QWidget* parent) {
    auto* line = theme::makeDivider(parent);
    line->setObjectName(QStringLiteral("popover.today.divider"));
    return line;
}

// The style is bound to this frame's object name, so frames nested in the card do not pick up its
// background.
QFrame* cardFrame(QWidget* parent, const QString& identifier, int radius) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(identifier);
    QString selector = identifier;
    // A dot in a style sheet selector starts a class name, so it is escaped: popover.today.balance
    // becomes popover\.today\.balance and still matches the object name.
    selector.replace(QLatin1Char('.'), QStringLiteral("\\."));
    // The selector and radius are captured by value, since the function may be run after
    // cardFrame() has returned. The first arg() call fills %1 and %2 together, which leaves %3 for
    // the radius.
    theme::setStyleSheet(frame, [=] {
        return QStringLiteral("QFrame#%1 { background: %2; border-radius: %3px; }")
            .arg(selector, theme::css(theme::cardCream()))
            .arg(radius);
    });
    return frame;
}

// Only the ids are collected, in the model's order. Compared between redraws, they show an added,
// removed or reordered account, while a change to an account's other fields does not count as a
// move.
std::vector<QString> accountIDs(const StripeSandboxDashboardModel& model) {
    std::vector<QString> ids;
    for (const auto& account : model.connectedAccounts()) {
        ids.push_back(account.id);
    }
    return ids;
}

std::vector<QString> projectIDs(const RevenueCatReportingModel& model) {
    std::vector<QString> ids;
    for (const auto& project : model.projects()) {
        ids.push_back(project.id);
    }
    return ids;
}

}  // namespace

PopoverTodaySection::PopoverTodaySection(MenuBarPopoverView& popover, QWidget* parent)
    : QWidget(parent), popover_(popover) {
    setObjectName(QStringLiteral("popover.today"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* column = nullptr;
    QScrollArea* area =
        popover::scrollColumn(QStringLiteral("popover.today.scroll"), 16, &column, this);
    outer->addWidget(area);
    QWidget* inner = area->widget();

    column->addLayout(buildHeader(inner));
    column->addLayout(buildScopeRow(inner));
    {
        // The callback holds a QPointer rather than the reference, so a click that comes after the
        // view is destroyed does nothing.
        QPointer<MenuBarPopoverView> view = &popover_;
        column->addWidget(new CombinedRevenueTotalView(
            popover_.stripeModel(), popover_.revenueCatModel(), popover_.collaborators().defaults,
            [view] {
                if (view) {
                    view->setSelectedSection(MenuBarSection::sources);
                }
            },
            true, inner));
    }

    // The changing part has a block and layout of its own, so that rebuilding it leaves the
    // header, the scope row, the combined total and the status line in place.
    auto* block = new QWidget(inner);
    block->setObjectName(QStringLiteral("popover.today.content"));
    content_ = new QVBoxLayout(block);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(16);
    column->addWidget(block, 1);

    status_ = new SymbolLabel(QStringLiteral("exclamationmark.circle"), QString(),
                              TextStyle::caption, theme::secondaryText(), inner);
    status_->setObjectName(QStringLiteral("popover.today.status"));
    status_->setWordWrap(true);
    column->addWidget(status_);

    // The starting values are recorded before the first redraw(), which then finds nothing moved.
    // Otherwise accounts already in the model would look new against an empty list and, with the
    // source at All, the selection would be widened during construction. That step is left to
    // showEvent().
    observedAccountIDs_ = accountIDs(popover_.stripeModel());
    observedProjectIDs_ = projectIDs(popover_.revenueCatModel());
    observedSourceRaw_ = rawValue(popover_.overviewRevenueSource());
    observeChanges();
    redraw();
}

// The headline, the purchase-alert toggle and the period; the toggle and the period go under the
// headline when they do not fit beside it.
QLayout* PopoverTodaySection::buildHeader(QWidget* inner) {
    // The widgets are children of `inner`, while the returned row only arranges them; the
    // constructor adds it to the column, which takes the layout over.
    WrappingRow* header = popover::headerRow();
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(popover::sectionTitle(uiText("Revenue"), inner));
    subtitle_ = popover::subtitle(QString(), inner);
    subtitle_->setObjectName(QStringLiteral("popover.today.subtitle"));
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    const PopoverEmbeds& embeds = popover_.collaborators().embeds;
    // Both the factory and its result are optional: without a factory, or when it returns null,
    // the header simply has no toggle.
    if (embeds.purchaseSoundButton) {
        if (QWidget* sound = embeds.purchaseSoundButton(inner)) {
            header->addWidget(sound);
        }
    }
    QPointer<StripeSandboxDashboardModel> stripeModel = &popover_.stripeModel();
    // The picker only writes the period to the model. What it displays is set by redraw() from the
    // model, so a period chosen elsewhere shows here as well.
    period_ = popover::periodPicker(
        stripeModel->menuBarPeriod(), uiText("Revenue shown in the tray"),
        [stripeModel](StripeReportingPeriod period) {
            if (stripeModel) {
                stripeModel->setMenuBarPeriod(period);
            }
        },
        inner);
    period_->setObjectName(QStringLiteral("popover.today.period"));
    header->addWidget(period_);
    return header;
}

// The account or project in view, the tray currency and the refresh; the currency and the
// refresh keep to the trailing edge, under a long account name when they do not fit beside it.
QLayout* PopoverTodaySection::buildScopeRow(QWidget* inner) {
    // Only the trailing controls are added here. The leading widget depends on the revenue source,
    // so rebuildScope() inserts it at index 0 during the first redraw().
    scopeRow_ = popover::headerRow();
    scopeRow_->setHorizontalSpacing(8);
    scopeRow_->setAlignment(Qt::AlignRight);
    currency_ = new QComboBox(inner);
    currency_->setObjectName(QStringLiteral("popover.today.currency"));
    currency_->setAccessibleName(uiText("Tray currency"));
    currency_->setFont(theme::font(TextStyle::callout));
    currency_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QPointer<StripeSandboxDashboardModel> stripeModel = &popover_.stripeModel();
    // The list is empty until redraw() fills it. Refilling it never writes a currency back,
    // because activated is emitted for the user's choices alone.
    connect(currency_, &QComboBox::activated, this, [this, stripeModel](int index) {
        if (stripeModel) {
            stripeModel->setMenuBarCurrency(currency_->itemText(index));
        }
    });
    refresh_ = popover::symbolButton(QStringLiteral("arrow.clockwise"), uiText("Refresh"),
                                     uiText("Refresh balance"), inner);
    refresh_->setObjectName(QStringLiteral("popover.today.refresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { refresh(); });
    scopeRow_->addWidget(currency_);
    scopeRow_->addWidget(refresh_, 0, Qt::AlignVCenter);
    return scopeRow_;
}

// One redraw per turn, whatever changed: either model, or the revenue source (chosen in the
// combined card or anywhere else that writes the shared preference).
void PopoverTodaySection::observeChanges() {
    // The coalescer has to exist before the connections below, since it receives all three of
    // them. It is a child of the section, as is the preference binding, so both go when the
    // section does.
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&popover_.stripeModel(), &StripeSandboxDashboardModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(&popover_.revenueCatModel(), &RevenueCatReportingModel::changed, redraw_,
            &RedrawCoalescer::request);
    auto* source = new PreferenceBinding(popover_.collaborators().defaults,
                                         preference::overviewRevenueSource, this);
    connect(source, &PreferenceBinding::changed, redraw_, &RedrawCoalescer::request);
}

// The scope is widened each time the section is shown, so with the source at All a single account
// picked elsewhere does not narrow the figures when the popover opens again.
void PopoverTodaySection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyTodayScope();
}

// With one provider as the source, the account or project the user picked is left alone. With All,
// both models are set to everything, so that the two halves of the total cover the same breadth.
void PopoverTodaySection::applyTodayScope() {
    if (popover_.overviewRevenueSource() != OverviewRevenueSource::all) {
        return;
    }
    popover_.stripeModel().selectAllAccounts();
    popover_.revenueCatModel().selectAllProjects();
}

PopoverTodaySection::Content PopoverTodaySection::content() const {
    return content(popover_.overviewRevenueSource());
}

// Picks the state by the first test that matches, so the order is part of the rule. With Stripe as
// a connected source and one account in view, loading without a balance gives loadingBalance,
// while loading with an earlier balance gives balance, so the figures stay up during a refresh.
// With All, one account in view, no balance and only RevenueCat connected, the tests fall through
// to revenueCatOnlyCards.
PopoverTodaySection::Content PopoverTodaySection::content(OverviewRevenueSource source) const {
    const StripeSandboxDashboardModel& stripe = popover_.stripeModel();
    const RevenueCatReportingModel& revenueCat = popover_.revenueCatModel();
    if (source == OverviewRevenueSource::revenueCat) {
        return revenueCat.isConnected() ? Content::revenueCatCards
                                        : Content::revenueCatNotConnected;
    }
    if (source == OverviewRevenueSource::stripe && !stripe.isConnected()) {
        return Content::stripeNotConnected;
    }
    // This comes before the balance tests because a balance belongs to a single account. The
    // states below are reached only while the all-accounts scope is off.
    if (stripe.isShowingAllAccounts()) {
        return Content::allAccountsCards;
    }
    const bool hasBalance = stripe.balance().has_value();
    if (stripe.isLoading() && !hasBalance) {
        return Content::loadingBalance;
    }
    if (hasBalance) {
        return Content::balance;
    }
    if (!stripe.isConnected() && !revenueCat.isConnected()) {
        return Content::nothingConnected;
    }
    if (!stripe.isConnected()) {
        return Content::revenueCatOnlyCards;
    }
    return stripe.isLoading() ? Content::loadingStripe : Content::stripeUnavailable;
}

void PopoverTodaySection::redraw() {
    StripeSandboxDashboardModel& stripe = popover_.stripeModel();
    RevenueCatReportingModel& revenueCat = popover_.revenueCatModel();
    const OverviewRevenueSource source = popover_.overviewRevenueSource();

    // The scope follows the source and the lists of accounts and projects.
    const QString sourceRaw = rawValue(source);
    const std::vector<QString> accounts = accountIDs(stripe);
    const std::vector<QString> projects = projectIDs(revenueCat);
    // exchange() stores the new value and returns the old one, so a change counts once: ids going
    // from {a} to {a, b} give true now and false on the next redraw. The three results are
    // computed separately because a chained || would stop at the first true and leave the later
    // records out of date.
    const bool scopeMoved = std::exchange(observedSourceRaw_, sourceRaw) != sourceRaw;
    const bool accountsMoved = std::exchange(observedAccountIDs_, accounts) != accounts;
    const bool projectsMoved = std::exchange(observedProjectIDs_, projects) != projects;
    if (scopeMoved || accountsMoved || projectsMoved) {
        // The new values are already stored at this point, so a further redraw caused by this
        // selection finds nothing moved and does not apply the scope again.
        applyTodayScope();
    }

    subtitle_->setText(source == OverviewRevenueSource::all
                           ? uiText("Combined provider total for the selected period.")
                           : uiText("%1 revenue for the selected period.").arg(title(source)));
    {
        // The picker is following the model here, so its signals are held back while the index
        // moves. findData() looks for the raw value stored with each item; if there is none it
        // returns -1 and the picker shows no choice.
        const QSignalBlocker block(period_);
        period_->setCurrentIndex(period_->findData(rawValue(stripe.menuBarPeriod())));
    }
    period_->setEnabled(!stripe.isLoading());

    // The scope widget is replaced only when the source changes, so an account or project selector
    // survives ordinary redraws. The test for a missing widget covers the first call.
    if (shownScopeSource_ != sourceRaw || !scope_) {
        rebuildScope();
    }
    const std::vector<QString> options = popover_.overviewCurrencyOptions(source);
    {
        // Clearing and refilling moves the current index several times, and the blocker hides
        // those steps from listeners.
        const QSignalBlocker block(currency_);
        currency_->clear();
        for (const QString& code : options) {
            currency_->addItem(code);
        }
        // The model's code is put in upper case because findText() is case-sensitive by default:
        // "usd" finds the item "USD". A currency that is not among the options gives -1, which
        // leaves nothing selected.
        currency_->setCurrentIndex(currency_->findText(stripe.menuBarCurrency().toUpper()));
    }
    // With one currency or none there is nothing to choose, so the picker is hidden.
    currency_->setVisible(options.size() >= 2);
    // One connected provider is enough to refresh, but either one loading disables the button:
    // with Stripe idle and RevenueCat loading it stays off until both are done.
    refresh_->setEnabled((stripe.isConnected() || revenueCat.isConnected()) &&
                         !stripe.isLoading() && !revenueCat.isLoading());

    // The block is kept only if both the state and the source are unchanged. The source matters by
    // itself: going from All to Stripe can leave the state at allAccountsCards, yet the grid's
    // provider and the note under it have to change.
    const Content now = content(source);
    // The balance group and the states with model texts are drawn afresh; card grids are kept
    // while the same grid is wanted.
    const bool keep =
        shownContent_ == now && shownSource_ == sourceRaw &&
        (now == Content::revenueCatCards || now == Content::allAccountsCards ||
         now == Content::revenueCatOnlyCards || now == Content::loadingBalance ||
         now == Content::loadingStripe || now == Content::nothingConnected ||
         now == Content::revenueCatNotConnected || now == Content::stripeNotConnected);
    shownSource_ = sourceRaw;
    if (!keep) {
        rebuildContent(now);
    }
    shownContent_ = now;

    // The model's message, with the time of the saved figures while those are shown.
    const std::optional<QString> statusLine = StripeDashboardFigures::statusLine(stripe.state());
    // The text is emptied as well as hidden when there is no message, so no old one lingers in the
    // label.
    status_->setText(statusLine.value_or(QString()));
    status_->setVisible(statusLine.has_value());
}

// Replaces the leading widget of the scope row: an account selector for Stripe, a project selector
// for RevenueCat, a plain label for All. It needs the currency picker to exist, since it borrows
// that widget's parent.
void PopoverTodaySection::rebuildScope() {
    if (scope_) {
        // The old widget leaves the row at once so that it takes no more space there, while its
        // deletion waits for the event loop, in case it is still handling an event.
        scopeRow_->removeWidget(scope_);
        scope_->deleteLater();
    }
    const OverviewRevenueSource source = popover_.overviewRevenueSource();
    QWidget* parent = currency_->parentWidget();
    QWidget* scope = nullptr;
    if (source == OverviewRevenueSource::stripe) {
        scope = new StripeAccountSelectorView(popover_.stripeModel(), true, true, parent);
    } else if (source == OverviewRevenueSource::revenueCat) {
        scope = popover_.makeProjectSelector(parent);
    } else {
        scope = new SymbolLabel(QStringLiteral("square.stack.3d.up"), uiText("All included"),
                                TextStyle::caption, theme::secondaryText(), parent);
    }
    // An empty widget stands in when the view makes no selector. It keeps the stretch that holds
    // the currency and refresh at the trailing edge, and it leaves `scope_` set, so the next
    // redraw does not try again.
    if (scope == nullptr) {
        scope = new QWidget(parent);
    }
    scope->setObjectName(QStringLiteral("popover.today.scope"));
    // Index 0 puts it ahead of the currency and the refresh, and its stretch of 1 gives it the
    // spare width.
    scopeRow_->insertWidget(0, scope, 1);
    scope_ = scope;
    shownScopeSource_ = rawValue(source);
}

// Empties the content layout without destroying a card grid that sits directly in it: that one is
// hidden, so metricCards() can hand it out again or replace it. takeAt() passes ownership of the
// layout item but not of its widget, so the two are disposed of separately.
void PopoverTodaySection::clearContent() {
    while (QLayoutItem* item = content_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widget != cards_) {
                // The deletion has to be deferred. When a balance group is redrawn, the card grid
                // still lives inside the old group; balanceGroup() moves it into the new group
                // before the event loop destroys the old one. Deleting here at once would take the
                // grid with it.
                widget->deleteLater();
            } else {
                widget->hide();
            }
        }
        delete item;
    }
}

// Describes the grid for a variant: R for the RevenueCat source, A for the all-accounts scope, S
// inside the balance group, and C, handled by the default branch, when only RevenueCat is
// connected. Fields a branch does not set keep the request's defaults.
MetricCardsRequest PopoverTodaySection::metricCardsRequest(int variant) const {
    const OverviewRevenueSource source = popover_.overviewRevenueSource();
    QPointer<MenuBarPopoverView> view = &popover_;
    MetricCardsRequest request;
    request.metricLimit = 5;
    request.viewAllInsights = [view] {
        if (view) {
            view->setSelectedSection(MenuBarSection::insights);
        }
    };
    request.openIntegrations = [view] {
        if (view) {
            view->setSelectedSection(MenuBarSection::sources);
        }
    };
    switch (variant) {
        case variantR:
            request.source = MetricCardsSource::revenueCat;
            break;
        case variantA:
            request.source = metricCardsSource(source);
            request.withStripeModel = true;
            request.withStripeFigures = true;
            // This can be a constant because content() leads to this variant only while the model
            // shows all accounts. The two branches below have no such guarantee and ask the model.
            request.stripeIsShowingAllAccounts = true;
            request.combinedValuePlacement = CombinedValuePlacement::bottom;
            break;
        case variantS:
            request.source = metricCardsSource(source);
            request.withStripeFigures = true;
            request.stripeIsShowingAllAccounts = popover_.stripeModel().isShowingAllAccounts();
            request.combinedValuePlacement = CombinedValuePlacement::bottom;
            break;
        default:
            request.source = MetricCardsSource::all;
            request.withStripeModel = true;
            request.stripeIsShowingAllAccounts = popover_.stripeModel().isShowingAllAccounts();
            request.showsProjectSelector = true;
            break;
    }
    return request;
}

// Returns the current grid or makes a new one; the result may be null, so callers test it. The
// request is built first even when the grid is reused, since its source is half of the comparison:
// variant A for All and variant A for Stripe are different grids.
QWidget* PopoverTodaySection::metricCards(int variant) {
    MetricCardsRequest request = metricCardsRequest(variant);
    // The grid is kept while the same grid is wanted: the same variant for the same source (the
    // all-accounts grid shows both providers for All and Stripe's alone for Stripe).
    if (cards_ && cardsVariant_ == variant && cardsSource_ == request.source) {
        return cards_;
    }
    // The old grid may still be inside a layout or an outgoing balance group, so it is deleted
    // later, and the pointer is cleared now so that nothing reuses it meanwhile.
    if (cards_) {
        cards_->deleteLater();
        cards_ = nullptr;
    }
    cardsSource_ = request.source;
    // The content block is only the first parent. A caller that adds the grid to another widget's
    // layout, as balanceGroup() does, moves it there.
    cards_ = popover_.makeMetricCards(content_->parentWidget(), request);
    cardsVariant_ = variant;
    if (cards_) {
        // The variant picks its letter by position: variantS is 2, which gives "S". The property
        // tells from outside which grid is shown.
        cards_->setProperty("metricCardsVariant", QString(QChar(u"RASC"[variant])));
    }
    return cards_;
}

// Makes a centred panel with one action and leaves it to the caller to add it to the layout.
// `fills` changes only the vertical padding, 24 above and below instead of 8.
QWidget* PopoverTodaySection::emptyState(const QString& title, const QString& symbol,
                                         const QString& description, const QString& button,
                                         bool fills, std::function<void()> action, bool enabled) {
    auto* panel = new QWidget(content_->parentWidget());
    panel->setObjectName(QStringLiteral("popover.today.empty"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, fills ? 24 : 8, 0, fills ? 24 : 8);
    column->setSpacing(8);
    auto* image = new QLabel(panel);
    icons::setSymbol(image, symbol, 30, theme::secondaryText());
    column->addWidget(image, 0, Qt::AlignHCenter);
    QLabel* heading =
        theme::makeLabel(title, TextStyle::headline, theme::brown(), panel, QFont::DemiBold);
    heading->setObjectName(QStringLiteral("popover.today.empty.title"));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    QLabel* text =
        theme::makeLabel(description, TextStyle::subheadline, theme::secondaryText(), panel);
    text->setObjectName(QStringLiteral("popover.today.empty.description"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    // In spite of its trailing underscore this is a local button, not a member; `action` without
    // one is the callback.
    QPushButton* action_ = popover::prominentButton(button, panel);
    action_->setObjectName(QStringLiteral("popover.today.empty.action"));
    action_->setEnabled(enabled);
    // The panel is the connection's context, so the callback is dropped together with the panel
    // when the content is rebuilt.
    connect(action_, &QPushButton::clicked, panel, std::move(action));
    column->addWidget(action_, 0, Qt::AlignHCenter);
    return panel;
}

// The row is a child of the content block but not yet in its layout; the caller adds it. The
// stretch at the end keeps the indicator and its text together at the leading edge.
QWidget* PopoverTodaySection::loading(const QString& text) {
    auto* row = new QWidget(content_->parentWidget());
    row->setObjectName(QStringLiteral("popover.today.loading"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new BusyIndicator(14, theme::gold(), row));
    QLabel* label = theme::makeLabel(text, TextStyle::subheadline, theme::secondaryText(), row);
    label->setObjectName(QStringLiteral("popover.today.loading.text"));
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

// Clears the block first, then fills it in one of two ways. Most states add a finished widget
// within the switch, while a bare card grid is noted in `cards` and added after it.
void PopoverTodaySection::rebuildContent(Content content) {
    clearContent();
    QPointer<MenuBarPopoverView> view = &popover_;
    const auto toSources = [view] {
        if (view) {
            view->setSelectedSection(MenuBarSection::sources);
        }
    };
    QWidget* cards = nullptr;
    switch (content) {
        case Content::revenueCatCards:
            cards = metricCards(variantR);
            break;
        case Content::revenueCatNotConnected:
            content_->addWidget(emptyState(
                uiText("RevenueCat isn\u2019t connected"), QStringLiteral("chart.bar.xaxis"),
                uiText("Connect RevenueCat to show its revenue and subscription metrics."),
                uiText("Connect RevenueCat"), false, toSources));
            break;
        case Content::stripeNotConnected:
            content_->addWidget(
                emptyState(uiText("Stripe isn\u2019t connected"), QStringLiteral("creditcard"),
                           uiText("Connect Stripe to show its revenue and subscription metrics."),
                           uiText("Connect Stripe"), false, toSources));
            break;
        case Content::allAccountsCards:
            showAllAccountsCards();
            // The grid and its note have both been added by now, so the shared step after the
            // switch is skipped.
            return;
        case Content::loadingBalance:
            content_->addWidget(loading(uiText("Loading balance\u2026")));
            break;
        case Content::balance:
            content_->addWidget(balanceGroup());
            break;
        case Content::nothingConnected:
            content_->addWidget(
                emptyState(uiText("Connect a source"), QStringLiteral("chart.bar.xaxis"),
                           uiText("Your real data will appear here when a source is connected."),
                           uiText("Set up a source"), true, toSources));
            break;
        case Content::revenueCatOnlyCards:
            cards = metricCards(variantC);
            break;
        case Content::loadingStripe:
            content_->addWidget(loading(uiText("Loading Stripe data\u2026")));
            break;
        case Content::stripeUnavailable:
            content_->addWidget(stripeUnavailableState());
            break;
    }
    if (cards != nullptr) {
        content_->addWidget(cards);
        // A reused grid was hidden by clearContent(), and adding it to a layout does not undo an
        // explicit hide, so it has to be shown again.
        cards->show();
    }
}

// The all-accounts grid with the note on what "All" adds up.
void PopoverTodaySection::showAllAccountsCards() {
    // The note is added even when no grid could be made. Only All and Stripe reach this method,
    // because content() settles the RevenueCat source earlier; the branches after All are
    // therefore about Stripe alone.
    QWidget* cards = metricCards(variantA);
    const OverviewRevenueSource source = popover_.overviewRevenueSource();
    QString note;
    if (source == OverviewRevenueSource::all) {
        note = uiText(
            "All shows metrics from both providers. Combined values appear where the "
            "metrics can be added safely.");
    } else if (popover_.stripeModel().modePolicy().showsTestData) {
        note = uiText(
            "All mode shows included Live and Debug Test account revenue. Select one "
            "account to view its balance and payments.");
    } else {
        note = uiText(
            "All mode shows included Live account revenue. Select one account to view "
            "its balance and payments.");
    }
    if (cards != nullptr) {
        content_->addWidget(cards);
        cards->show();
    }
    auto* label = new SymbolLabel(QStringLiteral("info.circle"), note, TextStyle::caption,
                                  theme::secondaryText(), content_->parentWidget());
    label->setObjectName(QStringLiteral("popover.today.allModeNote"));
    label->setWordWrap(true);
    content_->addWidget(label);
}

// The whole panel is made anew on each redraw in this state, which is how a changed message or
// loading flag reaches the text and the button.
QWidget* PopoverTodaySection::stripeUnavailableState() {
    QPointer<MenuBarPopoverView> view = &popover_;
    // The model's message comes from Stripe or the network: shown as it is.
    const std::optional<QString> message = popover_.stripeModel().message();
    return emptyState(
        uiText("Stripe data unavailable"), QStringLiteral("exclamationmark.triangle"),
        message.value_or(uiText("Refresh to try loading your Stripe account again.")),
        uiText("Try again"), true,
        [view] {
            if (view) {
                view->refreshStripe(PurchaseRefreshOrigin::manual);
            }
        },
        !popover_.stripeModel().isLoading());
}

// Requires a loaded balance: content() chooses this state only when there is one, and the
// dereference below relies on it. The group is rebuilt on every redraw, so nothing in it needs
// updating in place, and only the card grid is carried over.
QWidget* PopoverTodaySection::balanceGroup() {
    StripeSandboxDashboardModel& stripe = popover_.stripeModel();
    auto* group = new QWidget(content_->parentWidget());
    group->setObjectName(QStringLiteral("popover.today.balanceGroup"));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    QFrame* card = cardFrame(group, QStringLiteral("popover.today.balance"), 12);
    // Available and pending side by side while their figures fit whole, else one under the other.
    auto* cardRow = new WrappingRow(card);
    cardRow->setContentsMargins(14, 14, 14, 14);
    cardRow->setHorizontalSpacing(28);
    cardRow->setVerticalSpacing(14);
    const StripeBalanceResponse& balance = *stripe.balance();
    // Equal stretch gives both columns the same claim on the spare width while they share a line.
    cardRow->addWidget(balanceColumn(uiText("Available"), balance.available, false, card), 1);
    cardRow->addWidget(balanceColumn(uiText("Pending"), balance.pending, true, card), 1);
    column->addWidget(card);

    const StripeReportingPeriod period = stripe.menuBarPeriod();
    // The insight appears only when the loaded transactions belong to the period now chosen. After
    // a switch of period it is left out until the new ones arrive, so old figures are never shown
    // under the new period's name. The comparison transactions have a period of their own, and
    // whether it matches is passed along.
    if (stripe.loadedReportingPeriod() == period) {
        auto* insight = new StripeActivityInsightView(
            stripe.reportingTransactions(), stripe.reportingComparisonTransactions(),
            stripe.loadedReportingComparisonPeriod() == period, period,
            stripe.selectedAccountReportingCurrency().value_or(QStringLiteral("USD")), group);
        column->addWidget(insight);
    }
    // On a redraw this usually returns the grid from the outgoing group. Adding it to the new
    // column makes the new group its parent, which saves it from the old group's pending deletion.
    if (QWidget* cards = metricCards(variantS)) {
        column->addWidget(cards);
        cards->show();
    }
    addRecentPayments(group, column);
    QLabel* footnote = theme::makeLabel(
        uiText("Balance is available funds; the headline is charges less refunds before fees."),
        TextStyle::caption, theme::secondaryText(), group);
    footnote->setObjectName(QStringLiteral("popover.today.footnote"));
    footnote->setWordWrap(true);
    column->addWidget(footnote);
    return group;
}

// "Recent payments" with its "See all" link and the latest payments (or why there are none).
void PopoverTodaySection::addRecentPayments(QWidget* group, QVBoxLayout* column) {
    // Adds straight to the caller's column, heading first, so its place in the group is set by
    // when it is called.
    StripeSandboxDashboardModel& stripe = popover_.stripeModel();
    auto* header = new QHBoxLayout;
    header->addWidget(theme::makeLabel(uiText("Recent payments"), TextStyle::headline,
                                       theme::brown(), group, QFont::DemiBold));
    header->addStretch(1);
    QPushButton* seeAll = popover::borderlessButton(uiText("See all"), group);
    seeAll->setObjectName(QStringLiteral("popover.today.seeAll"));
    QPointer<MenuBarPopoverView> view = &popover_;
    connect(seeAll, &QPushButton::clicked, group, [view] {
        if (view) {
            view->setSelectedSection(MenuBarSection::activity);
        }
    });
    header->addWidget(seeAll);
    column->addLayout(header);

    const std::vector<StripePaymentIntent>& payments = stripe.paymentIntents();
    if (payments.empty()) {
        // The model's own message on payments takes precedence over the general text, so a reason
        // for the empty list is shown when there is one.
        QLabel* none = popover::subtitle(
            stripe.paymentsMessage().value_or(uiText("No recent payments yet.")), group);
        none->setObjectName(QStringLiteral("popover.today.noPayments"));
        column->addWidget(none);
        return;
    }
    auto* list = new QWidget(group);
    list->setObjectName(QStringLiteral("popover.today.payments"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // The list stops at the limit or at its end, whichever comes first. Three rows shown get two
    // dividers, after positions 0 and 1, and a single row gets none.
    const std::size_t shown = std::min<std::size_t>(payments.size(), recentPaymentLimit);
    // Dividers go by position: Stripe may list one payment twice across pages, and a row that
    // shares the last row's id still needs its divider.
    for (std::size_t i = 0; i < shown; ++i) {
        rows->addWidget(paymentRow(payments[i], list));
        if (i + 1 < shown) {
            rows->addWidget(divider(list));
        }
    }
    column->addWidget(list);
}

// Shows a caption and, for each currency, a total with its trend below. `pending` selects the
// object name and the trend's bucket, but not the values, so callers must pass the list that goes
// with it.
QWidget* PopoverTodaySection::balanceColumn(const QString& title,
                                            const std::vector<StripeMoney>& values, bool pending,
                                            QWidget* parent) {
    StripeSandboxDashboardModel& stripe = popover_.stripeModel();
    auto* column = new QWidget(parent);
    column->setObjectName(pending ? QStringLiteral("popover.today.balance.pending")
                                  : QStringLiteral("popover.today.balance.available"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(theme::makeLabel(title, TextStyle::caption, theme::secondaryText(), column));
    const auto totals = stripeBalanceTotals(values);
    // With no currencies at all, one dash stands in for the figures and the loop below adds
    // nothing.
    if (totals.empty()) {
        QLabel* dash = theme::makeLabel(QStringLiteral("\u2014"), TextStyle::title3,
                                        theme::secondaryText(), column, QFont::DemiBold);
        dash->setObjectName(QStringLiteral("popover.today.balance.amount"));
        layout->addWidget(dash);
    }
    // A currency may come without a total. Its label then shows a dash instead of an amount, while
    // the trend, which needs a number, is given 0.
    for (const auto& [code, total] : totals) {
        auto* entry = new QVBoxLayout;
        entry->setSpacing(4);
        FigureLabel* amount = makeFigureLabel(
            total ? StripeMoney{*total, code}.formatted() : QStringLiteral("\u2014"),
            TextStyle::title3, theme::brown(), column, QFont::DemiBold);
        amount->setObjectName(QStringLiteral("popover.today.balance.amount"));
        // The column's title goes before the figure for assistive technology, so that equal
        // amounts under Available and Pending can be told apart.
        amount->setAccessiblePrefix(title);
        entry->addWidget(amount);
        StripeBalanceTrendView::Input input;
        input.bucket = pending ? StripeBalanceBucket::pending : StripeBalanceBucket::available;
        input.currency = code;
        input.amount = total.value_or(0);
        input.livemode = stripe.balance() ? stripe.balance()->livemode : false;
        input.history = stripe.balanceHistory();
        input.period = stripe.menuBarPeriod();
        // If the model has no time of last update, the present time from the popover's
        // collaborators is used instead.
        input.asOf = stripe.lastUpdated().value_or(popover_.collaborators().now());
        input.compact = true;
        entry->addWidget(new StripeBalanceTrendView(std::move(input), column));
        layout->addLayout(entry);
    }
    // The stretch takes up spare height, so a column with one currency stays aligned to the top
    // beside a column with two.
    layout->addStretch(1);
    return column;
}

// The amount shown is the money received. The time is converted to the local zone but always
// written in US English, whatever the system's language: 14:05 reads as 2:05 PM. The quotes in the
// pattern keep "at" literal, since an "a" can otherwise stand for the am/pm marker.
QWidget* PopoverTodaySection::paymentRow(const StripePaymentIntent& payment, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("popover.today.payment"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 9, 10, 9);
    layout->setSpacing(10);
    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    auto* badge = new StripePaymentStatusBadge(payment.status, row);
    left->addWidget(badge, 0, Qt::AlignLeft);
    const QString when =
        QLocale(QLocale::English, QLocale::UnitedStates)
            .toString(payment.date().toLocalTime(), QStringLiteral("MMM d, yyyy 'at' h:mm AP"));
    left->addWidget(theme::makeLabel(when, TextStyle::caption, theme::secondaryText(), row));
    layout->addLayout(left);
    layout->addSpacing(6);
    layout->addStretch(1);
    const QString amount = payment.receivedMoney().formatted();
    FigureLabel* money = makeFigureLabel(amount, TextStyle::callout, theme::brown(), row);
    money->setObjectName(QStringLiteral("popover.today.payment.amount"));
    layout->addWidget(money);
    // Status, time and amount are joined into one name, so a screen reader can announce the
    // payment as a whole instead of as three loose labels.
    row->setAccessibleName(badge->shown().title + QStringLiteral(", ") + when +
                           QStringLiteral(", ") + amount);
    return row;
}

// Refreshes one provider after the other, Stripe first. With All, each connected provider is
// refreshed; with a single provider as the source, only that one is, and one that is not connected
// is skipped.
void PopoverTodaySection::refresh() {
    // The view is passed as a parameter, not captured, because a coroutine copies its parameters
    // into its own frame while a lambda's captures die with the temporary lambda at the end of
    // this statement. The QCoro task starts at once and runs on after the returned object is
    // dropped.
    [](QPointer<MenuBarPopoverView> view) -> QCoro::Task<> {
        if (!view) {
            co_return;
        }
        if (view->overviewRevenueSource() != OverviewRevenueSource::revenueCat &&
            view->stripeModel().isConnected()) {
            co_await view->refreshStripe(PurchaseRefreshOrigin::manual);
            // The popover may have been destroyed while Stripe was loading, so the pointer is
            // tested again before anything is read through it.
            if (!view) {
                co_return;
            }
        }
        // The source is read again: it may have changed while Stripe loaded.
        if (view->overviewRevenueSource() != OverviewRevenueSource::stripe &&
            view->revenueCatModel().isConnected()) {
            // The period and currency are read only now, after the wait, so a choice made while
            // Stripe loaded is the one RevenueCat is asked for.
            co_await view->refreshRevenueCat(view->stripeModel().menuBarPeriod(),
                                             view->currencyOrUsd(), true);
        }
    }(&popover_);
}

}  // namespace vk::ui
