/*
 * Turns the models' bare change signals into a statement of which values moved. A signal only
 * requests a pass; the pass reads the watched values afresh, compares them with the snapshot from
 * the pass before and hands on the differences. A value that moves and returns between two passes
 * is therefore not reported.
 */
#include "ui/common/ReportingModelWatch.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"

namespace vk::ui {

ReportingModelWatch::ReportingModelWatch(StripeSandboxDashboardModel* stripe,
                                         RevenueCatReportingModel* revenueCat,
                                         UserID analyticsUserID, OnChange onChange, QObject* parent)
    : QObject(parent),
      stripe_(stripe),
      revenueCat_(revenueCat),
      analyticsUserID_(std::move(analyticsUserID)),
      onChange_(std::move(onChange)),
      coalescer_(new RedrawCoalescer([this] { pass(); }, this)) {
    // The first snapshot is the state at construction; against default Values, a model that was
    // already connected would be reported as a change in the first pass. Both models must be
    // non-null from here on.
    seen_ = read();
    connect(stripe_, &StripeSandboxDashboardModel::changed, coalescer_, &RedrawCoalescer::request);
    connect(revenueCat_, &RevenueCatReportingModel::changed, coalescer_, &RedrawCoalescer::request);
}

ReportingModelWatch::Values ReportingModelWatch::read() const {
    Values values;
    values.stripeConnected = stripe_->isConnected();
    values.revenueCatConnected = revenueCat_->isConnected();
    // Without a user function the user stays nullopt and so never counts as moved.
    values.analyticsUserID = analyticsUserID_ ? analyticsUserID_() : std::nullopt;
    values.period = static_cast<int>(stripe_->menuBarPeriod());
    values.currency = stripe_->selectedMenuBarCurrency();
    values.projectID = revenueCat_->selectedProjectID();
    values.stripeUpdated = stripe_->lastUpdated();
    values.revenueCatUpdated = revenueCat_->lastUpdated();
    values.activitiesUpdated = revenueCat_->activitiesUpdatedAt();
    return values;
}

void ReportingModelWatch::pass() {
    const Values now = read();
    ReportingModelChanges changes;
    changes.stripeConnected = now.stripeConnected != seen_.stripeConnected;
    changes.revenueCatConnected = now.revenueCatConnected != seen_.revenueCatConnected;
    changes.analyticsUser = now.analyticsUserID != seen_.analyticsUserID;
    changes.period = now.period != seen_.period;
    changes.currency = now.currency != seen_.currency;
    changes.project = now.projectID != seen_.projectID;
    // Any difference counts, not just a later time: going from no update to a first one sets
    // figures, and so does a time that is cleared.
    changes.figures = now.stripeUpdated != seen_.stripeUpdated ||
                      now.revenueCatUpdated != seen_.revenueCatUpdated ||
                      now.activitiesUpdated != seen_.activitiesUpdated;
    // Stored before the callback runs, so a pass started from inside it would not report the same
    // differences again.
    seen_ = now;
    // Also runs when nothing watched has moved; the receiver then gets every flag false.
    if (onChange_) {
        onChange_(changes);
    }
}

}  // namespace vk::ui
