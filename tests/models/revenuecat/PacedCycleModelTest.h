#pragma once

// The RevenueCat model on virtual time against the loopback RevenueCat that holds its clients to
// the published per-minute limits, run minute by minute as the application runs it: the report's
// refresh beside the activity load.

#include "ModelTestSupport.h"
#include "RateLimitedRevenueCat.h"
#include "common/VirtualTime.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace vk::test {

using namespace std::chrono_literals;

using StripeIDs = QSet<QString>;

inline QCoro::Task<> pacedCycle(QPointer<RevenueCatReportingModel> model,
                                std::shared_ptr<FakeClock> clock, bool force) {
    QCoro::Task<> report = model->refresh(nullptr, StripeReportingPeriod::today,
                                          QStringLiteral("USD"), force, clock->now());
    if (model) {
        co_await model->refreshActivities(nullptr, force, PurchaseRefreshOrigin::automatic,
                                          clock->now());
    }
    co_await std::move(report);
}

class PacedCycleModelTest : public RevenueCatModelTest {
protected:
    PacedCycleModelTest() {
        clock = time.clock();
        diagnostics = std::make_unique<ProviderFailureDiagnosticsStore>(
            *diagnosticsDefaults, *clock, nullptr,
            SystemLog(QStringLiteral("test"),
                      [](SystemLogLevel, const QString&, const QString&) {}),
            QStringLiteral("1.0"));
        storeTokens();
    }

    void serve(int customers, int capacity) {
        paced = std::make_unique<RateLimitedRevenueCat>([this] { return time.nowMs(); }, customers,
                                                        capacity);
    }

    std::unique_ptr<RevenueCatReportingModel> pacedModel() {
        auto c = collaborators();
        RevenueCatReportingClient::Options options;
        options.clock = time.clock();
        options.budget = budget;
        options.timeout = 5s;
        c.client = RevenueCatReportingClient(time.http(std::make_shared<NetworkHttpClient>()),
                                             QString::fromLatin1(paced->server.baseUrl()), options);
        return std::make_unique<RevenueCatReportingModel>(std::move(c));
    }

    // The application's cycle for `minutes` minutes, the first one a launch's; `atMinute` runs
    // at the start of each, before its trigger, and once more after the last.
    QCoro::Task<bool> runCycles(RevenueCatReportingModel* model, int minutes,
                                std::function<void(int)> atMinute) {
        QPointer<RevenueCatReportingModel> guarded(model);
        time.setIdle([guarded] {
            return !guarded || (!guarded->isLoading() && !guarded->activitiesLoading());
        });
        const QDateTime start = time.now();
        for (int m = 0; m < minutes; ++m) {
            co_await time.sleepUntilIdle(start.addSecs(60LL * m));
            atMinute(m);
            QCoro::Task<> trigger = pacedCycle(guarded, time.clock(), m > 0);
            (void)trigger;
        }
        co_await time.sleepUntilIdle(start.addSecs(60LL * minutes));
        atMinute(minutes);
        co_return true;
    }

    void run(RevenueCatReportingModel& model, int minutes, std::function<void(int)> atMinute) {
        ASSERT_TRUE(runTask(runCycles(&model, minutes, std::move(atMinute)), 600s).value_or(false));
    }

    static std::optional<StripeIDs> known(const RevenueCatReportingModel& model) {
        return model.stripeStoreSubscriptionIdentifiers({QStringLiteral("p1")});
    }

    // What a fresh full read gives: sub_<i> of customers [0, count) but the deleted, with the
    // subscriptions a test changed.
    static StripeIDs fresh(int count, const std::set<int>& deleted = {},
                           const std::map<int, QString>& changed = {}) {
        StripeIDs ids;
        for (int i = 0; i < count; ++i) {
            if (deleted.contains(i)) {
                continue;
            }
            const auto found = changed.find(i);
            ids.insert(found != changed.end() ? found->second : QStringLiteral("sub_%1").arg(i));
        }
        return ids;
    }

    std::size_t reads(int customer) const {
        return paced->count("/v2/projects/p1/customers/" +
                            RateLimitedRevenueCat::customerID(customer) + "/subscriptions");
    }

    void expectWithinEveryLimit() const { ::vk::test::expectWithinEveryLimit(*paced); }

    VirtualTime time{at(2024, 6, 1, 12)};
    std::shared_ptr<RevenueCatRateBudget> budget =
        std::make_shared<RevenueCatRateBudget>(time.clock(), time.sleepFunction());
    std::unique_ptr<RateLimitedRevenueCat> paced;
};

}  // namespace vk::test
