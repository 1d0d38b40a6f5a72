// Revenue totals of the selected and included projects, and the Stripe subscriptions RevenueCat
// already reports, so that the combined total never counts a subscription twice.

#include "models/revenuecat/RevenueCatReportingModel.h"

#include <cmath>

namespace vk {

bool RevenueCatReportingModel::isRevenueCurrent(StripeReportingPeriod period,
                                                const QString& currency) const {
    const QString upper = currency.toUpper();
    return loadedPeriod_ == period && loadedCurrency_ == upper && revenue_ &&
           revenue_->currency.toUpper() == upper;
}

std::optional<double> RevenueCatReportingModel::includedRevenueTotal(
    const QString& currency, StripeReportingPeriod period) const {
    const QString upper = currency.toUpper();
    if (includedRevenueLoadedPeriod_ != period || includedRevenueLoadedCurrency_ != upper) {
        return std::nullopt;
    }
    const std::vector<RevenueCatProject> included = includedProjects();
    if (included.empty()) {
        return 0.0;
    }
    if (included.size() > 1 && includedProjectsHaveUniqueBillingSubscriptions() != true) {
        return std::nullopt;
    }
    double total = 0;
    for (const RevenueCatProject& project : included) {
        // A failed load leaves the old revenue in place; it must not pass for the current one.
        if (revenueFailuresByProjectID_.contains(project.id)) {
            return std::nullopt;
        }
        const auto revenue = revenueByProjectID_.find(project.id);
        if (revenue == revenueByProjectID_.end() || revenue->second.currency.toUpper() != upper) {
            return std::nullopt;
        }
        total += revenue->second.value;
    }
    if (!std::isfinite(total)) {
        return std::nullopt;
    }
    return total;
}

RevenueCatReportingModel::IDSet RevenueCatReportingModel::revenueScopeProjectIDs() const {
    IDSet ids;
    if (isShowingAllProjects_) {
        for (const RevenueCatProject& project : includedProjects()) {
            ids.insert(project.id);
        }
    } else if (selectedProjectID_) {
        ids.insert(*selectedProjectID_);
    }
    return ids;
}

namespace {

// The union of the map's entries for the projects, or nothing as soon as one project's entry is
// missing, failed or incomplete: an unknown set must not pass for an empty one.
std::optional<QSet<QString>> trustworthyUnion(const RevenueCatReportingModel::IDSetMap& map,
                                              const RevenueCatReportingModel::IDSet& failures,
                                              const RevenueCatReportingModel::IDSet& incomplete,
                                              const RevenueCatReportingModel::IDSet& projectIDs) {
    QSet<QString> all;
    for (const QString& id : projectIDs) {
        const auto entry = map.find(id);
        if (entry == map.end() || failures.contains(id) || incomplete.contains(id)) {
            return std::nullopt;
        }
        all.unite(entry->second);
    }
    return all;
}

}  // namespace

std::optional<QSet<QString>> RevenueCatReportingModel::stripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return trustworthyUnion(stripeSubscriptionIDsByProjectID_,
                            stripeSubscriptionIDFailuresByProjectID_,
                            billingSubscriptionIdentityIncompleteProjectIDs_, projectIDs);
}

std::optional<QSet<QString>> RevenueCatReportingModel::activeStripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return trustworthyUnion(activeStripeSubscriptionIDsByProjectID_,
                            stripeSubscriptionIDFailuresByProjectID_,
                            billingSubscriptionIdentityIncompleteProjectIDs_, projectIDs);
}

std::optional<QSet<QString>> RevenueCatReportingModel::trialStripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return trustworthyUnion(trialStripeSubscriptionIDsByProjectID_,
                            stripeSubscriptionIDFailuresByProjectID_,
                            billingSubscriptionIdentityIncompleteProjectIDs_, projectIDs);
}

std::optional<bool> RevenueCatReportingModel::includedProjectsHaveUniqueBillingSubscriptions()
    const {
    const std::vector<RevenueCatProject> included = includedProjects();
    if (included.empty()) {
        return std::nullopt;
    }
    for (const RevenueCatProject& project : included) {
        if (!billingSubscriptionKeysByProjectID_.contains(project.id) ||
            stripeSubscriptionIDFailuresByProjectID_.contains(project.id) ||
            billingSubscriptionIdentityIncompleteProjectIDs_.contains(project.id)) {
            return std::nullopt;
        }
    }
    QSet<QString> seen;
    for (const RevenueCatProject& project : included) {
        const QSet<QString>& keys = billingSubscriptionKeysByProjectID_.at(project.id);
        if (seen.intersects(keys)) {
            return false;
        }
        seen.unite(keys);
    }
    return true;
}

}  // namespace vk
