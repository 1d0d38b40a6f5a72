#pragma once

#include "ui/revenuecat/RevenueCatMetricCard.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace vk::ui {

// What the popover asks of the subscription metric cards it shows: which provider's values, with
// or without the Stripe model and its current-scope figures, and where they lead.
struct MetricCardsRequest {
    MetricCardsSource source = MetricCardsSource::all;
    // The cards read the Stripe model (combined values need it).
    bool withStripeModel = false;
    // The cards show the Stripe figures of the model's current scope, with the popover's Stripe
    // revenue text.
    bool withStripeFigures = false;
    bool stripeIsShowingAllAccounts = false;
    bool showsProjectSelector = false;
    CombinedValuePlacement combinedValuePlacement = CombinedValuePlacement::trailing;
    std::optional<int> metricLimit;
    std::function<void()> viewAllInsights;  // none: the footer offers "Manage sources"
    std::function<void()> openIntegrations;
};

// Views of other areas that the popover embeds and that need collaborators only the composition
// root holds. Anything left empty leaves its place empty.
struct PopoverEmbeds {
    // The purchase-alert speaker toggle.
    std::function<QWidget*(QWidget* parent)> purchaseSoundButton;
    // The insights source picker, bound to "insights.providerSelection"; none: a plain menu of
    // the three sources on the same preference.
    std::function<QWidget*(QWidget* parent)> insightsSourcePicker;
};

}  // namespace vk::ui
