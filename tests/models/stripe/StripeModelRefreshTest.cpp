// The refresh of the selected account against a loopback Stripe, its stages side by side, its
// failures, the offline copy, the request queue, and a selection change while a run is still
// reading.
#include "models/stripe/StripeModelFixture.h"

#include "models/stripe/TrayReportingScope.h"
#include "reporting/StripeDashboardFigures.h"
#include "storage/CachedStripeTrayFigures.h"
#include "stripe/StripeErrorText.h"
#include "stripe/StripeReportingPeriod.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vk::test {
namespace {

bool allTagged(const std::vector<StripeBalanceTransaction>& list, const QString& tag) {
    return std::all_of(list.begin(), list.end(), [&tag](const StripeBalanceTransaction& t) {
        return t.id.startsWith(QStringLiteral("txn_") + tag);
    });
}

using StripeModelRefreshTest = StripeModelTest;

TEST_F(StripeModelRefreshTest, ManualRefreshReadsEachEndpointOnceAndRestoresFromTheArchive) {
    connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    auto model = makeModel();
    load(*model);
    ASSERT_EQ(model->selectedAccountID(), idA);
    refresh(*model);

    // Each target by the longest of these it starts with; the stages run side by side, so only
    // the requests that need an answer before them come in a fixed order.
    const std::vector<std::string> starts = {"/v1/account",
                                             "/v1/balance",
                                             "/v1/balance_transactions?limit=10",
                                             "/v1/payment_intents?limit=20",
                                             "/v1/subscriptions",
                                             "/v1/customers",
                                             "/v1/invoices",
                                             "/v1/balance_transactions?limit=100&created%5Bgte%5D"};
    std::map<std::string, std::vector<std::size_t>> seenAt;
    const std::vector<std::string> targets = stripe.targets();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::string matched;
        for (const std::string& start : starts) {
            if (targets[i].rfind(start, 0) == 0 && start.size() > matched.size()) {
                matched = start;
            }
        }
        EXPECT_FALSE(matched.empty()) << targets[i];
        seenAt[matched].push_back(i);
    }
    ASSERT_EQ(seenAt.size(), starts.size());
    for (const auto& [start, at] : seenAt) {
        // The period's sales and its comparison window share the last start.
        EXPECT_EQ(at.size(), start == starts.back() ? 2u : 1u) << start;
    }
    EXPECT_LT(seenAt["/v1/subscriptions"].front(), seenAt["/v1/customers"].front());
    EXPECT_LT(seenAt["/v1/customers"].front(), seenAt["/v1/invoices"].front());

    EXPECT_FALSE(model->message().has_value());
    EXPECT_FALSE(model->isLoading());
    ASSERT_TRUE(model->balance().has_value());
    EXPECT_EQ(model->balanceHistory().size(), 1u);
    EXPECT_EQ(model->transactions().size(), 1u);
    EXPECT_EQ(model->paymentIntents().size(), 1u);
    EXPECT_TRUE(model->paymentHasMore());
    EXPECT_EQ(model->loadedReportingPeriod(), month);
    EXPECT_EQ(model->loadedReportingComparisonPeriod(), month);
    ASSERT_TRUE(model->subscriptionMetrics().has_value());
    EXPECT_EQ(model->subscriptionMetrics()->monthlyRecurringRevenue.value(QStringLiteral("USD")),
              500);
    EXPECT_EQ(model->includedSalesTotal(QStringLiteral("USD"), month), 1000);
    EXPECT_EQ(model->menuBarDisplayText(), QStringLiteral("$10.00"));
    EXPECT_EQ(model->selectedAccountReportingDisplayText(), QStringLiteral("$10.00"));
    ASSERT_TRUE(model->lastUpdated().has_value());
    // The shown account's own sales are its entry among the included accounts, not a copy.
    const auto sharesOwnSales = [](const StripeSandboxDashboardModel& m) {
        const auto entry = m.state().reportingTransactionsByAccount.find(idA);
        return entry != m.state().reportingTransactionsByAccount.end() && !entry->second.empty() &&
               m.state().reportingTransactions.sharesListWith(entry->second);
    };
    EXPECT_TRUE(sharesOwnSales(*model));

    const std::optional<CachedStripeReport> record = cached(idA, month);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->wasPartial);
    EXPECT_EQ(record->salesByAccount.size(), 1u);
    // The tray's figures are kept beside the report and are the report's own.
    const auto figures = archive().load<CachedStripeTrayFigures>(
        QStringLiteral("stripe.trayFigures.") + idA + QStringLiteral(".") + rawValue(month));
    ASSERT_TRUE(figures && *figures);
    EXPECT_EQ(**figures, CachedStripeTrayFigures::of(*record));
    EXPECT_EQ((*figures)->salesByAccount.at(idA).salesAmounts.at(QStringLiteral("usd")), 1000);

    // A fresh start shows the same figures from the archive before any request.
    const std::size_t requestsBefore = stripe.server.requestCount();
    auto restored = makeModel();
    load(*restored);
    EXPECT_EQ(stripe.server.requestCount(), requestsBefore);
    EXPECT_EQ(
        restored->message(),
        QStringLiteral("Showing saved Stripe data. Refreshing when the network is available."));
    EXPECT_EQ(restored->menuBarDisplayText(), model->menuBarDisplayText());
    EXPECT_EQ(restored->includedSalesTotal(QStringLiteral("USD"), month), 1000);
    EXPECT_EQ(restored->selectedAccountReportingDisplayText(),
              model->selectedAccountReportingDisplayText());
    EXPECT_EQ(restored->paymentIntents(), model->paymentIntents());
    EXPECT_EQ(restored->metricsForCurrentScope()->monthlyRecurringRevenue,
              model->metricsForCurrentScope()->monthlyRecurringRevenue);
    EXPECT_EQ(restored->lastUpdated()->toSecsSinceEpoch(),
              model->lastUpdated()->toSecsSinceEpoch());
    EXPECT_TRUE(sharesOwnSales(*restored));
}

// A slow keyring holds back only the balance history, not the requests that follow the balance.
TEST_F(StripeModelRefreshTest, TheBalanceHistoryIsWrittenBesideTheNextRequests) {
    connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    auto model = makeModel();
    load(*model);
    auto release = std::make_shared<std::promise<void>>();
    const std::shared_future<void> released = release->get_future().share();
    const std::shared_ptr<KeychainWorker> worker = keychainWorker;
    stripe.server.on("GET", "/v1/balance", [this, worker, released](const LoopbackRequest& r) {
        // From here on the keyring is busy, so the history write the balance leads to waits.
        (void)worker->start([released] {
            return released.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        });
        return stripe.answerOn("/v1/balance", r);
    });

    QCoro::Task<> run = model->refresh(PurchaseRefreshOrigin::manual);
    const bool nextRequestSent = runEventsUntil(
        [this] { return stripe.server.requestCount("/v1/balance_transactions") > 0; });
    release->set_value();
    EXPECT_TRUE(nextRequestSent);
    ASSERT_TRUE(runVoidTask(std::move(run)));
    test::drainWorker(*keychainWorker);
    EXPECT_EQ(model->balanceHistory().size(), 1u);
    EXPECT_FALSE(model->isLoading());
}

// The stages that need nothing of each other are in flight together: the loopback answers none of
// the balance, payments, subscriptions and comparison requests before all four have arrived. Run
// one after another, the first of them would wait out the time-out alone.
TEST_F(StripeModelRefreshTest, OneRunsIndependentReadsAreInFlightTogether) {
    connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    auto model = makeModel();
    load(*model);

    struct Gate {
        std::mutex mutex;
        std::condition_variable arrivals;
        std::set<std::string> arrived;
        bool answeredEarly = false;
    };
    auto gate = std::make_shared<Gate>();
    const std::set<std::string> together = {"balance", "comparison", "payments", "subscriptions"};
    // The comparison listing differs from the period's only in its bounds.
    const std::string comparisonStart =
        "created%5Bgte%5D=" +
        std::to_string(comparisonWindow(month, *clock).start.toSecsSinceEpoch()) + "&";
    const auto holding = [this, gate, together, comparisonStart](std::string path,
                                                                 std::string name) {
        return [this, gate, together, comparisonStart, path, name](const LoopbackRequest& request) {
            const bool comparison = request.query.find(comparisonStart) != std::string::npos;
            if (!name.empty() || comparison) {
                std::unique_lock lock(gate->mutex);
                gate->arrived.insert(comparison ? "comparison" : name);
                gate->arrivals.notify_all();
                if (!gate->arrivals.wait_for(lock, 5s, [&] { return gate->arrived == together; })) {
                    gate->answeredEarly = true;
                }
            }
            return stripe.answerOn(path, request);
        };
    };
    stripe.server.on("GET", "/v1/balance", holding("/v1/balance", "balance"));
    stripe.server.on("GET", "/v1/payment_intents", holding("/v1/payment_intents", "payments"));
    stripe.server.on("GET", "/v1/subscriptions", holding("/v1/subscriptions", "subscriptions"));
    stripe.server.on("GET", "/v1/balance_transactions", holding("/v1/balance_transactions", ""));

    refresh(*model);
    EXPECT_FALSE(gate->answeredEarly);
    EXPECT_EQ(gate->arrived, together);
    EXPECT_FALSE(model->message().has_value());
    EXPECT_TRUE(model->balance().has_value());
    EXPECT_EQ(model->paymentIntents().size(), 1u);
    EXPECT_TRUE(model->subscriptionMetrics().has_value());
    EXPECT_EQ(model->loadedReportingComparisonPeriod(), month);
    EXPECT_EQ(model->includedSalesTotal(QStringLiteral("USD"), month), 1000);
}

// The message is the first failure in stage order, not the first to arrive: the payments are
// refused at once, the balance (an earlier stage) only once the model has taken that in.
TEST_F(StripeModelRefreshTest, TheMessageIsTheFirstFailureInStageOrderNotInTime) {
    connect(idA, keyA, {.tag = "a"});
    auto model = makeModel();
    load(*model);
    const auto refused = [](const LoopbackRequest&) {
        return LoopbackReply{403, R"({"error":{"type":"permission_error"}})"};
    };
    auto paymentsFailed = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(model.get(), &StripeSandboxDashboardModel::changed, model.get(),
                     [&model, paymentsFailed] {
                         if (model->paymentsMessage()) {
                             *paymentsFailed = true;
                         }
                     });
    stripe.server.on("GET", "/v1/payment_intents", refused);
    stripe.server.on("GET", "/v1/balance", [paymentsFailed, refused](const LoopbackRequest& r) {
        for (int i = 0; i < 1000 && !*paymentsFailed; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return refused(r);
    });

    refresh(*model);
    ASSERT_TRUE(paymentsFailed->load());
    const auto text = [](const char* permission) {
        return stripeErrorMessage(StripeSandboxError::permissionDenied,
                                  QString::fromLatin1(permission));
    };
    EXPECT_EQ(model->paymentsMessage(), text(StripePermission::paymentIntentsRead));
    EXPECT_EQ(model->message(), text(StripePermission::balanceRead));
    EXPECT_FALSE(model->balance().has_value());
    EXPECT_EQ(model->loadedReportingPeriod(), month);
}

// A model that goes away mid-run, with several stages waiting for Stripe: each of them ends at
// its next answer without touching the model, and so does the run.
TEST_F(StripeModelRefreshTest, AModelDestroyedMidRunEndsEveryStageWithoutIt) {
    connect(idA, keyA, {.tag = "a"});
    auto model = makeModel();
    load(*model);
    http->hold(QStringLiteral("/v1/payment_intents"));
    QCoro::Task<> run = model->refresh(PurchaseRefreshOrigin::manual);
    ASSERT_TRUE(runEventsUntil(
        [this] { return http->held() > 0 && stripe.server.requestCount("/v1/customers") > 0; }));
    model.reset();
    http->open();
    EXPECT_TRUE(runVoidTask(std::move(run)));
    test::drainWorker(*keychainWorker);
}

// A wait for Stripe's currency ends with the model it waits on: whoever awaits it (the tray's and
// the dashboard's RevenueCat refreshes) goes on at once with the stand-in scope, rather than
// waiting for ever.
TEST_F(StripeModelRefreshTest, TheCurrencyWaitEndsOnceTheModelIsGone) {
    connect(idA, keyA, {.tag = "a"});
    auto model = makeModel();
    load(*model);
    http->hold(QStringLiteral("/v1/balance_transactions"));
    QCoro::Task<> run = model->refresh(PurchaseRefreshOrigin::manual);
    ASSERT_TRUE(runEventsUntil([this] { return http->held() > 0; }));
    ASSERT_TRUE(TrayReportingScope::currencyPending(*model));
    QCoro::Task<TrayReportingScope> waiting =
        TrayReportingScope::settled(model.get(), std::chrono::hours(1));
    model.reset();
    http->open();
    const std::optional<TrayReportingScope> scope = runTask(std::move(waiting));
    ASSERT_TRUE(scope.has_value());
    EXPECT_EQ(*scope, TrayReportingScope{});
    EXPECT_TRUE(runVoidTask(std::move(run)));
    test::drainWorker(*keychainWorker);
}

// Offline, a refresh reads nothing; the saved copy must still give the next start its figures.
TEST_F(StripeModelRefreshTest, ARefreshWithoutSalesKeepsTheLastGoodSavedCopy) {
    connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    auto model = makeModel();
    load(*model);
    refresh(*model);
    ASSERT_EQ(model->includedSalesTotal(QStringLiteral("USD"), month), 1000);

    for (const char* path :
         {"/v1/account", "/v1/balance", "/v1/balance_transactions", "/v1/payment_intents",
          "/v1/subscriptions", "/v1/customers", "/v1/invoices", "/v1/invoice_payments"}) {
        stripe.server.on("GET", path, [](const LoopbackRequest&) {
            return LoopbackReply{503, R"({"error":{"message":"unavailable"}})"};
        });
    }
    refresh(*model);
    ASSERT_TRUE(model->message().has_value());

    auto restarted = makeModel();
    load(*restarted);
    EXPECT_EQ(restarted->includedSalesTotal(QStringLiteral("USD"), month), 1000);
    EXPECT_EQ(restarted->menuBarDisplayText(), QStringLiteral("$10.00"));
}

// With the network down at a start, the saved figures stay through every refresh that cannot
// reach Stripe, with their time and the saved-data line; the first answer from Stripe that
// refuses the key clears them.
TEST_F(StripeModelRefreshTest, OfflineTheSavedFiguresStayUntilStripeAnswers) {
    connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    connect(idB, keyB, {.name = "Beta", .saleAmount = 500, .tag = "b"});
    {
        auto online = makeModel();
        load(*online);
        refresh(*online);
        ASSERT_EQ(online->menuBarDisplayText(), QStringLiteral("$15.00"));
    }
    const QDateTime savedAt = clock->now();
    const QString savedLine =
        QStringLiteral("Showing saved Stripe data. Refreshing when the network is available.");

    clock->advance(3600);
    http->setOffline(true);
    auto model = makeModel();
    load(*model);
    for (const int minutes : {0, 10}) {
        SCOPED_TRACE(minutes);
        clock->advance(minutes * 60);
        refresh(*model);
        EXPECT_EQ(model->menuBarDisplayText(), QStringLiteral("$15.00"));
        EXPECT_EQ(model->selectedAccountReportingDisplayText(), QStringLiteral("$10.00"));
        EXPECT_EQ(model->includedSalesTotal(usd, month), 1500);
        EXPECT_TRUE(model->accountSalesFailures().empty());
        EXPECT_FALSE(model->reportingMessage().has_value());
        EXPECT_EQ(model->message(), savedLine);
        ASSERT_TRUE(model->lastUpdated().has_value());
        EXPECT_EQ(model->lastUpdated()->toSecsSinceEpoch(), savedAt.toSecsSinceEpoch());
        EXPECT_TRUE(model->state().showingSavedReport);
        EXPECT_EQ(StripeDashboardFigures::savedSalesTime(model->state()), model->lastUpdated());
        // The copy on disk is still the one read online.
        const auto record = cached(idA, month);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->lastUpdated.toSecsSinceEpoch(), savedAt.toSecsSinceEpoch());
        EXPECT_EQ(record->salesByAccount.size(), 2u);
    }

    // Back online, Stripe refuses the key of the other included account: its figure goes.
    http->setOffline(false);
    stripe.add(keyB, {.name = "Beta", .tag = "b", .forcedStatus = 401});
    refresh(*model);
    EXPECT_FALSE(model->menuBarDisplayText().has_value());
    EXPECT_EQ(model->accountSalesFailures().count(idB), 1u);
    EXPECT_FALSE(model->state().showingSavedReport);
    EXPECT_FALSE(StripeDashboardFigures::savedSalesTime(model->state()).has_value());

    // A 401 for the shown account clears its own figure as well.
    stripe.add(keyA, {.name = "Acme", .tag = "a", .forcedStatus = 401});
    refresh(*model);
    EXPECT_FALSE(model->selectedAccountReportingDisplayText().has_value());
    EXPECT_TRUE(model->reportingMessage().has_value());
}

// Saved figures never pass into another window of their period: offline after midnight, the
// saved "Today" figures of the day before go, as a failed refresh always cleared them.
TEST_F(StripeModelRefreshTest, OfflineAfterThePeriodTurnedTheSavedFiguresGo) {
    connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    clock->setNow(QDateTime(QDate(2026, 3, 10), QTime(23, 50), QTimeZone::utc()));
    {
        auto online = makeModel();
        load(*online);
        online->setMenuBarPeriod(StripeReportingPeriod::today);
        settle(*online);
        refresh(*online);
        ASSERT_EQ(online->menuBarDisplayText(), QStringLiteral("$10.00"));
    }
    http->setOffline(true);
    auto model = makeModel();
    load(*model);
    ASSERT_EQ(model->menuBarPeriod(), StripeReportingPeriod::today);
    ASSERT_EQ(model->menuBarDisplayText(), QStringLiteral("$10.00"));

    clock->setNow(QDateTime(QDate(2026, 3, 11), QTime(0, 5), QTimeZone::utc()));
    refresh(*model);
    EXPECT_FALSE(model->menuBarDisplayText().has_value());
    EXPECT_FALSE(model->selectedAccountReportingDisplayText().has_value());
    EXPECT_EQ(model->message(),
              stripeErrorMessage(StripeSandboxError::network,
                                 QString::fromLatin1(StripePermission::accountRead)));
    EXPECT_FALSE(model->state().showingSavedReport);
}

TEST_F(StripeModelRefreshTest, RefusedEverywhereGivesEachTextItsDiagnosticsAndNoTotals) {
    connect(idA, keyA, {.tag = "a", .forcedStatus = 403});
    auto model = makeModel();
    load(*model);
    refresh(*model);

    const auto text = [](const char* permission) {
        return stripeErrorMessage(StripeSandboxError::permissionDenied,
                                  QString::fromLatin1(permission));
    };
    EXPECT_EQ(model->message(), text(StripePermission::accountRead));
    EXPECT_EQ(model->paymentsMessage(), text(StripePermission::paymentIntentsRead));
    EXPECT_EQ(model->subscriptionMetricsMessage(), text(StripePermission::subscriptionsRead));
    EXPECT_EQ(model->reportingMessage(), text(StripePermission::balanceTransactionsRead));
    EXPECT_EQ(model->reportingComparisonMessage(), text(StripePermission::balanceTransactionsRead));
    EXPECT_EQ(model->accountSalesFailures().at(idA),
              text(StripePermission::balanceTransactionsRead));

    // Recorded as the answers came, which is in no fixed order: the stages run side by side.
    std::vector<ProviderFailureArea> areas;
    for (const ProviderFailureEntry& entry : diagnostics.entries()) {
        areas.push_back(entry.area);
        EXPECT_EQ(entry.reason, ProviderFailureReason::permissionDenied);
    }
    using A = ProviderFailureArea;
    std::vector<A> expectedAreas = {A::account,       A::balance, A::sales, A::payments,
                                    A::subscriptions, A::sales,   A::sales};
    std::sort(areas.begin(), areas.end());
    std::sort(expectedAreas.begin(), expectedAreas.end());
    EXPECT_EQ(areas, expectedAreas);

    EXPECT_FALSE(model->includedSalesTotal(QStringLiteral("USD"), month).has_value());
    EXPECT_FALSE(model->menuBarDisplayText().has_value());
    EXPECT_FALSE(model->selectedAccountReportingDisplayText().has_value());
    EXPECT_FALSE(model->metricsForCurrentScope().has_value());
    EXPECT_TRUE(model->lastUpdated().has_value());
    const auto record = cached(idA, month);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->wasPartial);
    EXPECT_TRUE(record->salesByAccount.empty());
}

// The customers and paid invoices only add to the subscription figures: a refused read leaves
// the figures from the subscriptions and names its own permission and area.
struct RefusedMetricsRead {
    const char* name;
    const char* path;
    const char* permission;
    ProviderFailureArea area;
};

class StripeModelRefusedMetricsReadTest : public StripeModelTest,
                                          public ::testing::WithParamInterface<RefusedMetricsRead> {
};

TEST_P(StripeModelRefusedMetricsReadTest, KeepsTheSubscriptionFiguresAndNamesItsPermission) {
    const RefusedMetricsRead& c = GetParam();
    connect(idA, keyA, {.tag = "a", .refusedPath = c.path});
    auto model = makeModel();
    load(*model);
    refresh(*model);

    EXPECT_EQ(model->message(), stripeErrorMessage(StripeSandboxError::permissionDenied,
                                                   QString::fromLatin1(c.permission)));
    EXPECT_FALSE(model->subscriptionMetricsMessage().has_value());
    ASSERT_TRUE(model->subscriptionMetrics().has_value());
    EXPECT_EQ(model->subscriptionMetrics()->monthlyRecurringRevenue.value(QStringLiteral("USD")),
              500);
    ASSERT_EQ(diagnostics.entries().size(), 1);
    EXPECT_EQ(diagnostics.entries().front().area, c.area);
}

INSTANTIATE_TEST_SUITE_P(Reads, StripeModelRefusedMetricsReadTest,
                         ::testing::Values(RefusedMetricsRead{"Customers", "/v1/customers",
                                                              StripePermission::customersRead,
                                                              ProviderFailureArea::customers},
                                           RefusedMetricsRead{"Invoices", "/v1/invoices",
                                                              StripePermission::invoicesRead,
                                                              ProviderFailureArea::invoices}),
                         [](const ::testing::TestParamInfo<RefusedMetricsRead>& testCase) {
                             return std::string(testCase.param.name);
                         });

// One included account that cannot be totalled leaves the included total absent, while the
// selected account's own figure stands; its subscriptions are not asked for.
TEST_F(StripeModelRefreshTest, AnIncludedAccountThatFailsMakesTheIncludedTotalAbsent) {
    struct Case {
        const char* name;
        FakeStripeAccount other;
        QString text;
    };
    const std::vector<Case> cases = {
        {"more than 100 pages",
         {.tag = "b", .endlessSales = true},
         QStringLiteral("This period has too much activity to total safely. Choose a shorter "
                        "period.")},
        {"permission refused",
         {.tag = "b", .forcedStatus = 403},
         stripeErrorMessage(StripeSandboxError::permissionDenied,
                            QString::fromLatin1(StripePermission::balanceTransactionsRead))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychain->clear();
        standard->removeAll();
        preferences->removeAll();
        connect(idA, keyA, {.tag = "a"});
        connect(idB, keyB, c.other);
        auto model = makeModel(true, false);
        load(*model);
        refresh(*model);

        EXPECT_FALSE(model->message().has_value());
        EXPECT_EQ(model->accountSalesFailures(), (std::map<QString, QString>{{idB, c.text}}));
        EXPECT_EQ(model->includedSalesLoadedPeriod(), month);
        EXPECT_FALSE(model->includedSalesTotal(QStringLiteral("USD"), month).has_value());
        EXPECT_FALSE(model->menuBarDisplayText().has_value());
        EXPECT_EQ(model->selectedAccountReportingDisplayText(), QStringLiteral("$10.00"));
        const auto keys = requestKeys();
        const auto targets = stripe.targets();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == keyB) {
                EXPECT_EQ(targets[i].rfind("/v1/balance_transactions", 0), 0u) << targets[i];
            }
        }
    }
}

TEST_F(StripeModelRefreshTest, RequestsDuringARunAreDroppedOrFoldedIntoOneFollowUp) {
    using O = PurchaseRefreshOrigin;
    struct Case {
        const char* name;
        bool periodShown;  // the run already shows the sales of the tray period
        std::vector<O> requests;
        bool queued;
        O origin;
    };
    const std::vector<Case> cases = {
        {"manual for the shown period is dropped", true, {O::manual}, false, O::manual},
        {"manual before any period is shown is queued", false, {O::manual}, true, O::manual},
        {"three manual make one follow-up",
         false,
         {O::manual, O::manual, O::manual},
         true,
         O::manual},
        {"manual then automatic raise the origin",
         false,
         {O::manual, O::automatic},
         true,
         O::automatic},
        {"automatic then manual keep it raised",
         true,
         {O::automatic, O::manual},
         true,
         O::automatic},
        {"automatic for the shown period is queued", true, {O::automatic}, true, O::automatic},
    };
    connect(idA, keyA, {.tag = "a"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeModel(true, false);
        load(*model);
        Access::setLoadedPeriod(*model, c.periodShown ? std::optional(month) : std::nullopt);
        const std::size_t runsBefore = stripe.server.requestCount("/v1/account");
        http->hold(QStringLiteral("/v1/account"));
        const Case* current = &c;
        StripeSandboxDashboardModel* shown = model.get();
        GatedHttpClient* heldClient = http.get();
        const auto scenario = [](StripeSandboxDashboardModel* m, GatedHttpClient* gate,
                                 const Case* scenarioCase) -> QCoro::Task<> {
            QCoro::Task<> run = m->refresh(PurchaseRefreshOrigin::manual);
            while (gate->held() == 0) {
                co_await QCoro::sleepFor(5ms);
            }
            for (const PurchaseRefreshOrigin origin : scenarioCase->requests) {
                QCoro::Task<> request = m->refresh(origin);
                co_await request;  // returns at once: dropped or queued
            }
            EXPECT_EQ(Access::refreshQueued(*m), scenarioCase->queued);
            EXPECT_EQ(Access::queuedOrigin(*m), scenarioCase->origin);
            gate->open();
            co_await run;
            // The follow-up has been handed over and the origin put back.
            EXPECT_EQ(Access::queuedOrigin(*m), PurchaseRefreshOrigin::manual);
            EXPECT_FALSE(Access::refreshQueued(*m));
        };
        QCoro::Task<> task = scenario(shown, heldClient, current);
        ASSERT_TRUE(runVoidTask(std::move(task)));
        // Let a follow-up run (if one was owed) finish.
        if (c.queued) {
            const auto settle = [](StripeSandboxDashboardModel* m, FakeStripe* s,
                                   std::size_t want) -> QCoro::Task<> {
                while (m->isLoading() || s->server.requestCount("/v1/account") < want) {
                    co_await QCoro::sleepFor(5ms);
                }
                while (m->isLoading()) {
                    co_await QCoro::sleepFor(5ms);
                }
            };
            QCoro::Task<> settled = settle(shown, &stripe, runsBefore + 2);
            ASSERT_TRUE(runVoidTask(std::move(settled)));
        }
        EXPECT_EQ(stripe.server.requestCount("/v1/account"), runsBefore + (c.queued ? 2 : 1));
        EXPECT_FALSE(model->isLoading());
    }
}

// The user switches from A to B while A's run waits for Stripe: A's figures never show under B
// and never reach B's saved report, and B is still refreshed afterwards although its saved report
// already shows the tray period.
TEST_F(StripeModelRefreshTest, SelectingAnotherAccountMidRunKeepsItsFieldsAndCacheFreeOfTheOld) {
    connect(idA, keyA, {.saleAmount = 1000, .tag = "a"}, false);
    connect(idB, keyB, {.saleAmount = 7000, .tag = "b"}, false);
    auto model = makeModel();
    load(*model);
    model->setSelectedAccountID(idB);
    refresh(*model);
    const std::optional<CachedStripeReport> savedB = cached(idB, month);
    ASSERT_TRUE(savedB.has_value());
    ASSERT_TRUE(allTagged(model->transactions(), QStringLiteral("b")));

    model->selectAccount(idA);  // restores nothing for A and asks for a run
    http->hold(QStringLiteral("/v1/balance"));

    // Watches every change while B is shown, and B's saved report when A's run has ended.
    bool bSelected = false;
    bool foreignShown = false;
    int runsEnded = 0;
    std::optional<CachedStripeReport> recordAfterRunOfA;
    bool wasLoading = true;
    QObject::connect(model.get(), &StripeSandboxDashboardModel::changed, model.get(), [&] {
        if (bSelected &&
            (!allTagged(model->transactions(), QStringLiteral("b")) ||
             !allTagged(model->reportingTransactions(), QStringLiteral("b")) ||
             !allTagged(model->reportingComparisonTransactions(), QStringLiteral("b")))) {
            foreignShown = true;
        }
        if (bSelected && wasLoading && !model->isLoading() && runsEnded++ == 0) {
            recordAfterRunOfA = cached(idB, month);
        }
        wasLoading = model->isLoading();
    });

    const auto scenario = [](StripeSandboxDashboardModel* m, GatedHttpClient* gate,
                             StripeModelRefreshTest* t, bool* selected) -> QCoro::Task<> {
        while (gate->held() == 0) {  // A's run (started by the selection) waits for its balance
            co_await QCoro::sleepFor(5ms);
        }
        EXPECT_TRUE(m->isLoading());
        m->selectAccount(idB);  // shows B's saved report as soon as the worker has read it
        *selected = true;
        for (int i = 0; i < 200 && m->loadedReportingPeriod() != month; ++i) {
            co_await QCoro::sleepFor(5ms);
        }
        EXPECT_EQ(m->loadedReportingPeriod(), month);
        gate->open();
        // A's run goes on to its end; then B's own run follows (the request made by selecting B
        // was queued, not dropped, although B's saved report already showed the tray period).
        while (t->requestKeys().back() != keyB || m->isLoading() ||
               t->stripe.server.requestCount("/v1/account") < 3) {
            co_await QCoro::sleepFor(5ms);
        }
    };
    QCoro::Task<> task = scenario(model.get(), http.get(), this, &bSelected);
    ASSERT_TRUE(runVoidTask(std::move(task)));
    // The scenario may see B's run end before the model has announced it (announcements come
    // once the turn is over): the last one is delivered before it is checked.
    ASSERT_TRUE(runEventsUntil([&runsEnded] { return runsEnded == 2; }));
    EXPECT_FALSE(foreignShown);
    EXPECT_EQ(runsEnded, 2);
    ASSERT_TRUE(recordAfterRunOfA.has_value());
    EXPECT_TRUE(recordAfterRunOfA == savedB);  // A's run wrote nothing under B's key
    EXPECT_EQ(model->selectedAccountID(), idB);
    EXPECT_TRUE(allTagged(model->transactions(), QStringLiteral("b")));
    EXPECT_FALSE(cached(idA, month).has_value());  // A's run saved under no key
    // A's sales are still kept under A's own id.
    EXPECT_TRUE(allTagged(*model->reportingTransactionsByAccount().at(idA), QStringLiteral("a")));
}

// A start reads the saved report of the account shown last time while it reads the registry. When
// that account is gone by then, the report shown is the one of the account selected in its place.
TEST_F(StripeModelRefreshTest, AStartShowsTheSavedReportOfTheAccountSelectedInPlaceOfAGoneOne) {
    connect(idA, keyA, {.name = "Acme", .tag = "a"});
    const StripeConnectedAccount b = connect(idB, keyB, {.name = "Beta", .tag = "b"});
    {
        auto model = makeModel();
        load(*model);
        for (const QString& id : {idB, idA}) {
            model->selectAccount(id);
            settle(*model);
        }
        ASSERT_EQ(model->selectedAccountID(), idA);
    }
    ASSERT_TRUE(cached(idA, month).has_value());
    ASSERT_TRUE(cached(idB, month).has_value());

    // The last one shown is still there: its report comes back.
    auto again = makeModel();
    load(*again);
    EXPECT_EQ(again->selectedAccountID(), idA);
    EXPECT_FALSE(again->transactions().empty());
    EXPECT_TRUE(allTagged(again->transactions(), QStringLiteral("a")));
    again.reset();

    ASSERT_TRUE(accountsStore().saveAccounts({b}).has_value());
    auto restarted = makeModel();
    load(*restarted);
    EXPECT_EQ(restarted->selectedAccountID(), idB);
    EXPECT_FALSE(restarted->transactions().empty());
    EXPECT_TRUE(allTagged(restarted->transactions(), QStringLiteral("b")));
}

}  // namespace
}  // namespace vk::test
