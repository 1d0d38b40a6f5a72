#pragma once

// What the RevenueCat view tests share: a RevenueCat model and a Stripe model on in-memory
// keychains and private preference files, with direct access to the models' state so that a test
// can show a view any state it needs. Nothing here talks to a network.

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "platform/KeychainWorker.h"
#include "ui/revenuecat/MetricModePreference.h"

#include "ui/stripe/StripeViewFixture.h"

#include <memory>
#include <vector>

namespace vk {

struct RevenueCatReportingModelTestAccess {
    using Model = RevenueCatReportingModel;
    static void announce(Model& m) { Q_EMIT m.changed(); }
    static void setProjects(Model& m, std::vector<RevenueCatProject> projects,
                            std::set<QString> visible, std::set<QString> included) {
        m.projects_ = std::move(projects);
        m.visibleProjectIDs_ = std::move(visible);
        m.includedProjectIDs_ = std::move(included);
    }
    static void setSelection(Model& m, std::optional<QString> id, bool all) {
        m.selectedProjectID_ = std::move(id);
        m.isShowingAllProjects_ = all;
    }
    static void setConnected(Model& m, bool value) { m.isConnected_ = value; }
    static void setLoading(Model& m, bool value) { m.isLoading_ = value; }
    static void setMessage(Model& m, std::optional<QString> value) { m.message_ = value; }
    static void setLastUpdated(Model& m, std::optional<QDateTime> value) { m.lastUpdated_ = value; }
    static void setRevenueFailures(Model& m, std::map<QString, QString> value) {
        m.revenueFailuresByProjectID_ = std::move(value);
    }
    // The selected project's metrics, as a loaded report of the model's own period and currency.
    static void setMetrics(Model& m, const QString& projectID,
                           std::vector<RevenueCatOverviewMetric> metrics,
                           std::optional<QString> currency = QStringLiteral("USD")) {
        Model::MetricMap map;
        for (auto& metric : metrics) {
            map[metric.id] = metric;
        }
        m.metrics_ = map;
        m.metricsByProjectID_[projectID] = map;
        m.currency_ = std::move(currency);
        m.loadedPeriod_ = m.reportingPeriod_;
        m.loadedCurrency_ = m.reportingCurrency_;
        m.loadedProjectID_ = projectID;
        m.loadedMetricScopeKey_ = m.metricScopeKey(m.reportingPeriod_, m.reportingCurrency_);
        m.loadedMetricPeriod_ = m.reportingPeriod_;
        m.loadedMetricCurrency_ = m.reportingCurrency_;
    }
    static void setChartFailureCodes(Model& m, Model::ChartCodeMap codes) {
        m.chartFailureCodesByProjectID_ = std::move(codes);
    }
};

namespace test {

using RevenueCatAccess = RevenueCatReportingModelTestAccess;

inline RevenueCatOverviewMetric overviewMetric(const char* id, const char* unit, double value,
                                               const char* name = nullptr) {
    RevenueCatOverviewMetric metric;
    metric.id = QLatin1String(id);
    metric.name = QLatin1String(name != nullptr ? name : id);
    metric.unit = QLatin1String(unit);
    metric.value = value;
    return metric;
}

class RevenueCatViewTest : public StripeViewTest {
public:
    RevenueCatReportingModel& rcModel() {
        if (!rcModel_) {
            RevenueCatReportingModel::Collaborators c(
                RevenueCatReportingClient(std::shared_ptr<HttpClient>()),
                RevenueCatReportingModel::tokenStoreFor(rcKeychain, rcWorker, RevenueCatReportingModel::Launch::uiTest));
            c.preferences = rcPreferences.defaults;
            c.modePolicy = ProviderModePolicy(true);
            c.initialPeriod = StripeReportingPeriod::thisMonth;
            c.initialCurrency = QStringLiteral("USD");
            c.clock = clock;
            rcModel_ = std::make_unique<RevenueCatReportingModel>(std::move(c));
        }
        return *rcModel_;
    }
    void rcAnnounce() {
        RevenueCatAccess::announce(rcModel());
        settleEvents();
    }
    // Two projects, both shown and counted, the first one selected.
    void showProjects(bool all = false) {
        RevenueCatAccess::setProjects(
            rcModel(),
            {RevenueCatProject{QStringLiteral("proj_a"), QStringLiteral("<b>Alpha</b>")},
             RevenueCatProject{QStringLiteral("proj_b"), QStringLiteral("Beta")}},
            {QStringLiteral("proj_a"), QStringLiteral("proj_b")},
            {QStringLiteral("proj_a"), QStringLiteral("proj_b")});
        RevenueCatAccess::setSelection(rcModel(), QStringLiteral("proj_a"), all);
        RevenueCatAccess::setConnected(rcModel(), true);
    }

    std::shared_ptr<InMemoryKeychain> rcKeychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<KeychainWorker> rcWorker = std::make_shared<KeychainWorker>();
    TemporaryDefaults rcPreferences;
    TemporaryDefaults metricDefaults;
    ui::MetricModePreference metricMode{metricDefaults.defaults};
    std::unique_ptr<RevenueCatReportingModel> rcModel_;
};

}  // namespace test
}  // namespace vk
