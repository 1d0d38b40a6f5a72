#pragma once

#include "reporting/OverviewRevenueSource.h"
#include "stripe/StripeBalanceResponse.h"
#include "stripe/StripeMoney.h"
#include "stripe/StripePaymentIntent.h"
#include "ui/popover/PopoverEmbeds.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLayout;
class QToolButton;
class QVBoxLayout;

namespace vk::ui {

class MenuBarPopoverView;
class RedrawCoalescer;
class SymbolLabel;
class WrappingRow;

// The first section of the popover: the revenue of the chosen period with the period and
// currency pickers and a refresh button, the combined revenue card, and then, by the revenue
// source and what is connected and loaded, the metric cards, the Stripe balance with its trends,
// the period's payment insight and the five latest payments, or what to do next.
class PopoverTodaySection final : public QWidget {
    Q_OBJECT
public:
    // What the content block under the card shows; the order of the checks is the order here.
    enum class Content {
        revenueCatCards,  // source RevenueCat, connected
        revenueCatNotConnected,
        stripeNotConnected,  // source Stripe
        allAccountsCards,    // Stripe in all-accounts mode
        loadingBalance,      // one account, loading, no balance yet
        balance,             // one account with a balance
        nothingConnected,
        revenueCatOnlyCards,  // Stripe not connected, RevenueCat connected
        loadingStripe,
        stripeUnavailable,
    };

    static constexpr int recentPaymentLimit = 5;

    PopoverTodaySection(MenuBarPopoverView& popover, QWidget* parent = nullptr);

    Content content() const;
    // Puts both providers into their all-included scope when the source is all.
    void applyTodayScope();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLayout* buildHeader(QWidget* inner);
    QLayout* buildScopeRow(QWidget* inner);
    void observeChanges();
    void redraw();
    Content content(OverviewRevenueSource source) const;
    void rebuildScope();
    void rebuildContent(Content content);
    void refresh();
    MetricCardsRequest metricCardsRequest(int variant) const;
    QWidget* metricCards(int variant);
    QWidget* emptyState(const QString& title, const QString& symbol, const QString& description,
                        const QString& button, bool fills, std::function<void()> action,
                        bool enabled = true);
    QWidget* loading(const QString& text);
    void showAllAccountsCards();
    QWidget* stripeUnavailableState();
    QWidget* balanceGroup();
    void addRecentPayments(QWidget* group, QVBoxLayout* column);
    QWidget* balanceColumn(const QString& title, const std::vector<StripeMoney>& values,
                           bool pending, QWidget* parent);
    QWidget* paymentRow(const StripePaymentIntent& payment, QWidget* parent);
    void clearContent();

    MenuBarPopoverView& popover_;
    QLabel* subtitle_;
    QComboBox* period_;
    WrappingRow* scopeRow_;
    QPointer<QWidget> scope_;
    QComboBox* currency_;
    QToolButton* refresh_;
    QVBoxLayout* content_;
    SymbolLabel* status_;
    RedrawCoalescer* redraw_;

    // What the shown pieces were built for, so a redraw rebuilds only what changed.
    std::optional<Content> shownContent_;
    QString shownSource_;
    QString shownScopeSource_;
    std::vector<QString> observedAccountIDs_;
    std::vector<QString> observedProjectIDs_;
    QString observedSourceRaw_;
    QPointer<QWidget> cards_;
    int cardsVariant_ = -1;
    MetricCardsSource cardsSource_ = MetricCardsSource::all;
};

}  // namespace vk::ui
