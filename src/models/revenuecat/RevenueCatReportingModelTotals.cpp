// Revenue totals of the selected and included projects, and the Stripe subscriptions RevenueCat
// already reports, so that the combined total never counts a subscription twice. The rules live
// in RevenueCatReportingFigures; these read them over the model's state.

#include "models/revenuecat/RevenueCatReportingModel.h"

namespace vk {

using Figures = RevenueCatReportingFigures;

bool RevenueCatReportingModel::isRevenueCurrent(StripeReportingPeriod period,
                                                const QString& currency) const {
    return Figures::isRevenueCurrent(state_, period, currency);
}

std::optional<double> RevenueCatReportingModel::includedRevenueTotal(
    const QString& currency, StripeReportingPeriod period) const {
    return Figures::includedRevenueTotal(state_, currency, period);
}

RevenueCatReportingModel::IDSet RevenueCatReportingModel::revenueScopeProjectIDs() const {
    return Figures::revenueScopeProjectIDs(state_);
}

std::optional<QSet<QString>> RevenueCatReportingModel::stripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return Figures::stripeStoreSubscriptionIdentifiers(state_, projectIDs);
}

std::optional<QSet<QString>> RevenueCatReportingModel::activeStripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return Figures::activeStripeStoreSubscriptionIdentifiers(state_, projectIDs);
}

std::optional<QSet<QString>> RevenueCatReportingModel::trialStripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return Figures::trialStripeStoreSubscriptionIdentifiers(state_, projectIDs);
}

std::optional<bool> RevenueCatReportingModel::includedProjectsHaveUniqueBillingSubscriptions()
    const {
    return Figures::includedProjectsHaveUniqueBillingSubscriptions(state_);
}

}  // namespace vk
