// The report's own listing of a project and the re-reads of the customers it names, as
// RevenueCat really pages and answers: "next_page" links that carry no limit (RevenueCat then
// gives 20 a page unless asked otherwise), and a subscriptions path that answers 404 for every
// customer while the customers are still listed. Run on virtual time against the loopback
// RevenueCat that holds its clients to the published per-minute limits, beside the activity load
// as the application runs it.

#include "PacedCycleModelTest.h"

namespace vk {
namespace {

using test::RateLimitedRevenueCat;
using namespace std::chrono_literals;
using test::StripeIDs;

class RevenueCatModelListingTest : public test::PacedCycleModelTest {};

struct ProjectSize {
    const char* name;
    int customers;
    // The time the README states for a new customer to count in "All", in minutes (cycles).
    int countsWithin;

    friend void PrintTo(const ProjectSize& size, std::ostream* out) { *out << size.name; }
};

class ANewCustomerBehindLinksWithoutALimit : public RevenueCatModelListingTest,
                                             public ::testing::WithParamInterface<ProjectSize> {};

// The listing's "next_page" links carry only "starting_after", as RevenueCat's published
// examples do, and a page without a limit holds 20 customers. Once the first full read shows, a
// customer joins, listed last (past the activity load's first 1,000), and pays through Stripe: the
// report's own listing, asking 100 customers a page on every page, finds it and its subscription
// counts within the time the README states; the sets are then what a fresh full read gives.
TEST_P(ANewCustomerBehindLinksWithoutALimit, CountsWithinTheStatedTime) {
    const int n = GetParam().customers;
    serve(n, n + 1);
    paced->linksKeepLimit(false);
    auto model = pacedModel();
    std::optional<int> joinedAt;
    std::optional<int> countedAt;
    const auto atMinute = [&](int m) {
        const std::optional<StripeIDs> ids = known(*model);
        if (!ids) {
            return;
        }
        if (!joinedAt) {
            EXPECT_TRUE(*ids == fresh(n)) << ids->size() << " subscriptions known";
            paced->setCustomerCount(n + 1);
            joinedAt = m;
        } else if (!countedAt && ids->contains(QStringLiteral("sub_%1").arg(n))) {
            countedAt = m;
        }
    };
    // The full read takes about a minute per 360 customers.
    const int minutes = n / 300 + 2 + GetParam().countsWithin + 2;
    run(*model, minutes, atMinute);

    ASSERT_TRUE(joinedAt.has_value());
    ASSERT_TRUE(countedAt.has_value());
    RecordProperty("countedAfterMinutes", *countedAt - *joinedAt);
    EXPECT_LE(*countedAt - *joinedAt, GetParam().countsWithin);
    EXPECT_TRUE(known(*model) == fresh(n + 1));
    EXPECT_EQ(reads(n), 1u);
    const std::vector<std::string> queries = paced->listingQueries();
    ASSERT_FALSE(queries.empty());
    for (const std::string& query : queries) {
        EXPECT_NE(query.find("limit=100"), std::string::npos) << query;
    }
    test::expectWithinEveryLimit(*paced);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ANewCustomerBehindLinksWithoutALimit,
                         ::testing::Values(ProjectSize{"Thousand", 1'000, 4},
                                           ProjectSize{"FiveThousand", 5'000, 10}),
                         [](const auto& size) { return std::string(size.param.name); });

// Once the subscriptions are known, RevenueCat stops serving the subscriptions path (every
// customer's read answers 404) while it still lists the customers: the re-reads fail as a full
// read would, recorded as its failure is, and the sets stay as they were rather than drain
// customer by customer.
TEST_F(RevenueCatModelListingTest, ReReadsWhoseEveryCustomerAnswers404LeaveTheSetsAsTheyWere) {
    constexpr int customers = 100;
    serve(customers, customers);
    auto model = pacedModel();
    constexpr int missingFrom = 3;
    std::size_t readsBefore = 0;
    const auto allReads = [this] {
        std::size_t total = 0;
        for (int i = 0; i < customers; ++i) {
            total += reads(i);
        }
        return total;
    };
    const auto atMinute = [&](int m) {
        if (m < missingFrom) {
            return;
        }
        if (m == missingFrom) {
            ASSERT_EQ(known(*model), fresh(customers));
            ASSERT_EQ(diagnosticsCount(), 0u);
            readsBefore = allReads();
            paced->answerAlways("/subscriptions", 404);
            return;
        }
        const std::optional<StripeIDs> ids = known(*model);
        EXPECT_TRUE(ids == fresh(customers))
            << "minute " << m << ": " << (ids ? ids->size() : -1) << " subscriptions known";
        EXPECT_TRUE(model->includedRevenueTotal(QStringLiteral("USD"), StripeReportingPeriod::today)
                        .has_value());
    };
    run(*model, missingFrom + 6, atMinute);

    // The slow round went on asking, and every one of those reads failed.
    EXPECT_GE(allReads() - readsBefore, 8u);
    ASSERT_GT(diagnosticsCount(), 0u);
    for (const ProviderFailureEntry& entry : diagnostics->entries()) {
        EXPECT_EQ(entry.area, ProviderFailureArea::overlapMatching);
        EXPECT_EQ(entry.reason, ProviderFailureDiagnosticsStore::revenueCatReason(
                                    RevenueCatReportingError::notFound));
    }
    test::expectWithinEveryLimit(*paced);
}

}  // namespace
}  // namespace vk
