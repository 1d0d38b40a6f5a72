/*
 * RevenueCatViewTest creates its model on the first call of rcModel() and hands out the same one
 * from then on, while the Stripe side comes from its base class. RevenueCatAccess writes into that
 * model field by field, and an update reports whether anything really changed. A test that needs
 * other collaborators has to replace them before that first call, because they are passed in at
 * construction. rcAnnounce() signals a change without making one, which lets a test tell a redraw
 * from new state.
 */
#pragma once

// What the RevenueCat view tests share: a RevenueCat model and a Stripe model on in-memory
// keychains and private preference files, with the models' state set through their updates so
// that a test can show a view any state it needs. Nothing here talks to a network.

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "platform/KeychainWorker.h"
#include "ui/revenuecat/MetricModePreference.h"

#include "ui/stripe/StripeViewFixture.h"

#include <memory>
#include <vector>

namespace vk {

// Puts any state a view test needs in place through the model's own update.
struct RevenueCatReportingModelTestAccess {
    using Model = RevenueCatReportingModel;
    using State = RevenueCatReportingState;
    // The member pointer names the field to write. replaceIfDifferent tells update() whether the
    // value changed, so writing an equal value reports no change. The value is moved out inside
    // the lambda, which is therefore good for a single run.
    template <typename T, typename V>
    static void set(Model& m, T State::*field, V value) {
        m.update([&](State& s) { return replaceIfDifferent(s.*field, std::move(value)); });
    }
    // Emits the signal past update(), so views hear of a change although the state is the same.
    static void announce(Model& m) { Q_EMIT m.changed(); }
    // Three updates in a row, not one: in between, the new projects stand beside the old visible
    // and included ids.
    static void setProjects(Model& m, std::vector<RevenueCatProject> projects,
                            std::set<QString> visible, std::set<QString> included) {
        set(m, &State::projects, std::move(projects));
        set(m, &State::visibleProjectIDs, std::move(visible));
        set(m, &State::includedProjectIDs, std::move(included));
    }
    // Sets both halves of the selection without checking the id against the known projects, so a
    // test can select one that is gone, or none at all.
    static void setSelection(Model& m, std::optional<QString> id, bool all) {
        set(m, &State::selectedProjectID, std::move(id));
        set(m, &State::isShowingAllProjects, all);
    }
    static void setConnected(Model& m, bool value) { set(m, &State::isConnected, value); }
    static void setLoading(Model& m, bool value) { set(m, &State::isLoading, value); }
    static void setMessage(Model& m, std::optional<QString> value) {
        set(m, &State::message, std::move(value));
    }
    static void setLastUpdated(Model& m, std::optional<QDateTime> value) {
        set(m, &State::lastUpdated, std::move(value));
    }
    static void setRevenueFailures(Model& m, std::map<QString, QString> value) {
        set(m, &State::revenueFailuresByProjectID, std::move(value));
    }
    // The selected project's metrics, as a loaded report of the model's own period and currency.
    static void setMetrics(Model& m, const QString& projectID,
                           std::vector<RevenueCatOverviewMetric> metrics,
                           std::optional<QString> currency = QStringLiteral("USD")) {
        // Keyed by metric id, so of two metrics with the same id the later one stays.
        Model::MetricMap map;
        for (auto& metric : metrics) {
            map[metric.id] = metric;
        }
        const State& s = m.state();
        const QString scopeKey = m.metricScopeKey(s.reportingPeriod, s.reportingCurrency);
        m.update([&](State& next) {
            bool changed = false;
            // Starts from a copy of the existing map, so metrics set earlier for other projects
            // are kept and just this project's entry is replaced.
            Model::ProjectMetricMap byProject = s.metricsByProjectID;
            byProject[projectID] = map;
            // The results are joined with |= so that every field is written. With || the first
            // change would skip the replacements after it.
            changed |= replaceIfDifferent(next.metrics, map);
            changed |= replaceIfDifferent(next.metricsByProjectID, std::move(byProject));
            changed |= replaceIfDifferent(next.currency, std::move(currency));
            // The loaded period, currency and scope key are taken from what the model currently
            // reports on, so the figures count as belonging to the present scope and not to an
            // outdated one.
            changed |= replaceIfDifferent(next.loadedPeriod,
                                          std::optional<StripeReportingPeriod>(s.reportingPeriod));
            changed |= replaceIfDifferent(next.loadedCurrency,
                                          std::optional<QString>(s.reportingCurrency));
            changed |= replaceIfDifferent(next.loadedProjectID, std::optional<QString>(projectID));
            changed |=
                replaceIfDifferent(next.loadedMetricScopeKey, std::optional<QString>(scopeKey));
            changed |= replaceIfDifferent(next.loadedMetricPeriod,
                                          std::optional<StripeReportingPeriod>(s.reportingPeriod));
            changed |= replaceIfDifferent(next.loadedMetricCurrency,
                                          std::optional<QString>(s.reportingCurrency));
            return changed;
        });
    }
    static void setChartFailureCodes(Model& m, Model::ChartCodeMap codes) {
        set(m, &State::chartFailureCodesByProjectID, std::move(codes));
    }
};

namespace test {

using RevenueCatAccess = RevenueCatReportingModelTestAccess;

// Without a name the id doubles as the name. The metric's own update time is left unset, and a
// test that needs one fills it in afterwards.
inline RevenueCatOverviewMetric overviewMetric(const char* id, const char* unit, double value,
                                               const char* name = nullptr) {
    RevenueCatOverviewMetric metric;
    metric.id = QLatin1String(id);
    metric.name = QLatin1String(name != nullptr ? name : id);
    metric.unit = QLatin1String(unit);
    metric.value = value;
    return metric;
}

// Holds the stores and the worker that the model is built on, so that they last as long as it
// does.
class RevenueCatViewTest : public StripeViewTest {
public:
    RevenueCatReportingModel& rcModel() {
        if (!rcModel_) {
            // The reporting client is given a null HttpClient, so there is nothing to send a
            // request with; figures come from RevenueCatAccess instead.
            RevenueCatReportingModel::Collaborators c(
                RevenueCatReportingClient(std::shared_ptr<HttpClient>()),
                RevenueCatReportingModel::tokenStoreFor(rcKeychain, rcWorker,
                                                        RevenueCatReportingModel::Launch::uiTest));
            c.preferences = rcPreferences.defaults;
            c.modePolicy = ProviderModePolicy(true);
            // This period and the currency below are the scope that setMetrics later reads back
            // and marks as loaded.
            c.initialPeriod = StripeReportingPeriod::thisMonth;
            c.initialCurrency = QStringLiteral("USD");
            c.clock = clock;
            c.oauthService = rcOAuthService;
            rcModel_ = std::make_unique<RevenueCatReportingModel>(std::move(c));
        }
        return *rcModel_;
    }
    void rcAnnounce() {
        // Emits first and settles the events after, so work that a view queued in answer to the
        // signal is done before the test checks it.
        RevenueCatAccess::announce(rcModel());
        settleEvents();
    }
    // Two projects, both shown and counted, the first one selected.
    void showProjects(bool all = false) {
        // The first name contains tags on purpose, to catch a label that would render a project's
        // name as rich text.
        RevenueCatAccess::setProjects(
            rcModel(),
            {RevenueCatProject{QStringLiteral("proj_a"), QStringLiteral("<b>Alpha</b>")},
             RevenueCatProject{QStringLiteral("proj_b"), QStringLiteral("Beta")}},
            {QStringLiteral("proj_a"), QStringLiteral("proj_b")},
            {QStringLiteral("proj_a"), QStringLiteral("proj_b")});
        // Follows the projects, so the selected id is one the model already knows.
        RevenueCatAccess::setSelection(rcModel(), QStringLiteral("proj_a"), all);
        RevenueCatAccess::setConnected(rcModel(), true);
    }

    std::shared_ptr<InMemoryKeychain> rcKeychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<KeychainWorker> rcWorker = std::make_shared<KeychainWorker>();
    // The model's OAuth service; none: the model makes one without a browser.
    std::shared_ptr<RevenueCatOAuthService> rcOAuthService;
    TemporaryDefaults rcPreferences;
    // Kept apart from the model's preferences, and declared before metricMode because the
    // initializer below uses it.
    TemporaryDefaults metricDefaults;
    ui::MetricModePreference metricMode{metricDefaults.defaults};
    // Declared last and so destroyed first, while the keychain, worker and preferences it was
    // built with still exist.
    std::unique_ptr<RevenueCatReportingModel> rcModel_;
};

}  // namespace test
}  // namespace vk
