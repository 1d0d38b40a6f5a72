#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace vk::ui {

// What the popover asks of the subscription metric cards it embeds: which provider's values they
// show, with or without the Stripe model and its current-scope figures, and where they lead.
struct MetricCardsRequest {
    enum class Source { revenueCat, stripe, all };
    Source source = Source::all;
    // The cards read the Stripe model (combined values need it).
    bool withStripeModel = false;
    // The cards show the Stripe figures of the model's current scope, with this revenue text.
    bool withStripeFigures = false;
    std::optional<QString> stripeRevenueValue;
    bool stripeIsShowingAllAccounts = false;
    bool showsProjectSelector = false;
    // Combined values under the provider values, else beside them.
    bool combinedValueAtBottom = false;
    std::optional<int> metricLimit;
    std::function<void()> viewAllInsights;  // none: the footer offers "Manage sources"
    std::function<void()> openIntegrations;
};

// Views of other areas that the popover's sections embed, built by the composition root.
// Anything left empty leaves its place empty.
struct PopoverEmbeds {
    std::function<QWidget*(QWidget* parent, const MetricCardsRequest& request)> metricCards;
    // The RevenueCat project picker, compact, with an "All Projects" entry.
    std::function<QWidget*(QWidget* parent)> revenueCatProjectSelector;
    // The purchase-alert speaker toggle.
    std::function<QWidget*(QWidget* parent)> purchaseSoundButton;
    // The insights source picker, bound to "insights.providerSelection".
    std::function<QWidget*(QWidget* parent)> insightsSourcePicker;
    // The Stripe insights' metric cards, for its Metrics tab.
    std::function<QWidget*(QWidget* parent, MetricCardsRequest::Source source,
                           std::function<void()> openIntegrations)>
        stripeInsightsMetricCards;
};

}  // namespace vk::ui
