// The model against a RevenueCat that follows its published API v2 description: only twelve
// currencies, no revenue endpoint and no customer events endpoint (both answer 404).

#include "ModelTestSupport.h"

namespace vk {
namespace {

using test::LoopbackReply;

class RevenueCatModelPublishedApiTest : public test::RevenueCatModelTest {
protected:
    RevenueCatModelPublishedApiTest() {
        storeTokens(7 * 86'400);
        rc.projects({{"p1", "Weather"}});
        rc.overview("p1", LoopbackReply{200, test::fullOverviewJson()});
        rc.customers("p1", {"c1", "c2", "c3"});
        for (const char* customer : {"c1", "c2", "c3"}) {
            rc.subscriptions("p1", customer, nlohmann::json::array());
        }
    }

    static inline const std::string revenuePath = "/v2/projects/p1/metrics/revenue";
    static inline const std::string revenueChartPath = "/v2/projects/p1/charts/revenue";
    static inline const std::string overviewPath = "/v2/projects/p1/metrics/overview";

    void withoutRevenueEndpoint() {
        rc.revenueOf("p1", LoopbackReply{404, R"({"type":"resource_missing"})"});
        rc.route(revenueChartPath,
                 LoopbackReply{200, R"({"object":"chart_data","yaxis_currency":"USD",)"
                                    R"("values":[],"summary":{"total":{"revenue":42.5}}})"});
    }

    void refreshActivities(RevenueCatReportingModel& model) const {
        ASSERT_TRUE(run(
            model.refreshActivities(nullptr, true, PurchaseRefreshOrigin::manual, clock->now())));
    }
};

// Every overview and chart request in CHF would be answered 400, each one spending a slot of the
// five a minute: none is sent, and the figures say why they are missing.
TEST_F(RevenueCatModelPublishedApiTest, CurrencyRevenueCatDoesNotReportInAsksNothing) {
    rc.revenueOf("p1", LoopbackReply{200, test::FakeRevenueCat::revenueJson("CHF", 10)});
    auto model = makeModel(StripeReportingPeriod::today, QStringLiteral("CHF"));
    refresh(*model, true, StripeReportingPeriod::today, "CHF");

    EXPECT_EQ(rc.count(overviewPath), 0u);
    EXPECT_EQ(rc.count(revenuePath), 0u);
    EXPECT_EQ(rc.count("/v2/projects/p1/charts/mrr"), 0u);
    EXPECT_TRUE(model->isConnected());
    EXPECT_TRUE(model->metrics().empty());
    EXPECT_FALSE(model->revenue().has_value());
    EXPECT_FALSE(model->includedRevenueTotal(QStringLiteral("CHF"), StripeReportingPeriod::today)
                     .has_value());
    ASSERT_TRUE(model->message().has_value());
    EXPECT_TRUE(model->message()->contains(
        QStringLiteral("RevenueCat figures are unavailable in CHF. RevenueCat reports only in "
                       "USD, EUR, GBP, AUD, CAD, JPY, BRL, KRW, CNY, MXN, SEK and PLN.")))
        << model->message()->toStdString();
    EXPECT_EQ(diagnosticsCount(), 0u);

    // The same project in a currency it reports in is asked as usual.
    refresh(*model, true, StripeReportingPeriod::today, "EUR");
    EXPECT_EQ(rc.count(overviewPath), 1u);
}

TEST_F(RevenueCatModelPublishedApiTest, RevenueEndpointMissingFallsBackToTheRevenueChart) {
    withoutRevenueEndpoint();
    auto model = makeModel();
    refresh(*model, true);
    ASSERT_TRUE(model->revenue().has_value());
    EXPECT_EQ(*model->revenue(), (RevenueCatPeriodRevenue{QStringLiteral("USD"), 42.5}));
    EXPECT_TRUE(model->includedRevenueTotal(QStringLiteral("USD"), StripeReportingPeriod::today)
                    .has_value());
    EXPECT_EQ(model->message(), std::nullopt);
    EXPECT_EQ(rc.count(revenuePath), 1u);
    EXPECT_EQ(rc.count(revenueChartPath), 1u);

    // A minute later: neither the missing endpoint nor the chart again; the total is kept like
    // the other charts.
    clock->setNow(clock->now().addSecs(60));
    refresh(*model, true);
    EXPECT_EQ(rc.count(revenuePath), 1u);
    EXPECT_EQ(rc.count(revenueChartPath), 1u);
    EXPECT_TRUE(model->revenue().has_value());

    // Once the kept total is five minutes old the chart is asked again; the endpoint only on the
    // next day.
    clock->setNow(clock->now().addSecs(300));
    refresh(*model, true);
    EXPECT_EQ(rc.count(revenuePath), 1u);
    EXPECT_EQ(rc.count(revenueChartPath), 2u);
    clock->setNow(test::at(2024, 6, 2, 0, 5));
    refresh(*model, true);
    EXPECT_EQ(rc.count(revenuePath), 2u);
    EXPECT_EQ(rc.count(revenueChartPath), 3u);

    // The chart was asked as one total of the period.
    bool aggregated = false;
    for (const auto& request : rc.server.requests()) {
        if (request.path == revenueChartPath) {
            aggregated = request.query.find("aggregate=total") != std::string::npos &&
                         request.query.find("currency=USD") != std::string::npos;
        }
    }
    EXPECT_TRUE(aggregated);
}

TEST_F(RevenueCatModelPublishedApiTest, EventsEndpointMissingSaysSoAndWaitsForTheNextDay) {
    rc.revenueOf("p1", LoopbackReply{200, test::FakeRevenueCat::revenueJson("USD", 1)});
    auto model = makeModel();
    refresh(*model, true);
    // The refresh lists the customers too, for their subscriptions; the activity load right
    // after it looks them up from that listing rather than reading it again.
    const std::string customers = "/v2/projects/p1/customers";
    const std::size_t listedByRefresh = rc.count(customers);
    refreshActivities(*model);
    const QString unavailable = QStringLiteral(
        "RevenueCat activity is not available for Weather: RevenueCat does not provide customer "
        "events for it.");
    EXPECT_EQ(model->activitiesMessage(), std::optional<QString>(unavailable));
    EXPECT_TRUE(model->activities().empty());
    EXPECT_TRUE(model->isConnected());
    EXPECT_TRUE(hasTokens());
    const std::size_t asked = rc.count("/v2/projects/p1/customers/c1/events") +
                              rc.count("/v2/projects/p1/customers/c2/events") +
                              rc.count("/v2/projects/p1/customers/c3/events");
    // The first customer's 404 decides: the missing path is asked for once, not per customer.
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(rc.count(customers), listedByRefresh);

    // Later the same day: nothing is asked, the text stays.
    clock->setNow(clock->now().addSecs(3'600));
    refreshActivities(*model);
    EXPECT_EQ(rc.count(customers), listedByRefresh);
    EXPECT_EQ(model->activitiesMessage(), std::optional<QString>(unavailable));

    // The next day asks again, and a server that has the path by then is read.
    rc.events("p1", "c1", nlohmann::json::array({test::eventItem("e1", 1717286400000)}));
    clock->setNow(test::at(2024, 6, 2, 9));
    refreshActivities(*model);
    EXPECT_EQ(rc.count(customers), listedByRefresh + 1);
    EXPECT_EQ(model->activities().size(), 1u);
    EXPECT_EQ(diagnosticsCount(), 0u);
}

}  // namespace
}  // namespace vk
