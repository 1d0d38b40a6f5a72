// Once a project's subscriptions are known, the report keeps them by reading again only some
// customers a minute: those a listing names for the first time, those whose events moved since
// their last read, and a slice of the slow round; customers no listing names leave. Run on virtual
// time against the loopback RevenueCat that holds its clients to the published per-minute limits,
// its answers dated on a clock of its own, beside the activity load as the application runs it.

#include "PacedCycleModelTest.h"
#include "models/revenuecat/RevenueCatSubscriptionBook.h"

#include <set>

namespace vk {
namespace {

using test::RateLimitedRevenueCat;
using namespace std::chrono_literals;
using test::StripeIDs;

class RevenueCatModelRereadTest : public test::PacedCycleModelTest {};

struct ProjectSize {
    const char* name;
    int customers;
    // Within how many cycles of joining a customer listed last counts: two of the report's own
    // listings, ten pages (1,000 customers) a cycle, and the cycle that reads it.
    int countsWithin;
    // A customer is deleted in the middle of the first full read.
    bool deletion;

    friend void PrintTo(const ProjectSize& size, std::ostream* out) { *out << size.name; }
};

class ANewCustomerListedLast : public RevenueCatModelRereadTest,
                               public ::testing::WithParamInterface<ProjectSize> {};

// A customer deleted in the middle of the first full read answers 404: the read goes on and the
// total shows once it completes, without it. Then a customer joins, listed last, past the
// activity load's first 1,000, and pays through Stripe: the report's own listing finds it and its
// subscription counts within the stated time; the sets are then what a fresh full read gives.
TEST_P(ANewCustomerListedLast, CountsWithinTheStatedTimeAfterAFullReadThatSurvivedADeletion) {
    const int n = GetParam().customers;
    serve(n, n + 1);
    const std::set<int> deleted = GetParam().deletion ? std::set<int>{n * 9 / 10} : std::set<int>{};
    auto model = pacedModel();
    std::optional<int> shownAt;
    std::optional<int> joinedAt;
    std::optional<int> countedAt;
    const auto atMinute = [&](int m) {
        if (m == 1) {
            ASSERT_FALSE(known(*model).has_value()) << "the full read is to be under way";
            for (const int customer : deleted) {
                ASSERT_EQ(reads(customer), 0u);
                paced->remove(customer);
            }
        }
        const std::optional<StripeIDs> ids = known(*model);
        if (!ids) {
            return;
        }
        if (!shownAt) {
            shownAt = m;
            EXPECT_EQ(*ids, fresh(n, deleted));
            EXPECT_TRUE(
                model->includedRevenueTotal(QStringLiteral("USD"), StripeReportingPeriod::today)
                    .has_value());
            paced->setCustomerCount(n + 1);
            joinedAt = m;
        } else if (!countedAt && ids->contains(QStringLiteral("sub_%1").arg(n))) {
            countedAt = m;
        }
    };
    // The full read takes about a minute per 360 customers.
    const int minutes = n / 300 + 2 + GetParam().countsWithin + 2;
    run(*model, minutes, atMinute);

    ASSERT_TRUE(shownAt.has_value());
    ASSERT_TRUE(countedAt.has_value());
    EXPECT_LE(*countedAt - *joinedAt, GetParam().countsWithin);
    EXPECT_EQ(known(*model), fresh(n + 1, deleted));
    EXPECT_EQ(reads(n), 1u);
    expectWithinEveryLimit();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ANewCustomerListedLast,
                         ::testing::Values(ProjectSize{"Thousand", 1'000, 5, false},
                                           ProjectSize{"FiveThousand", 5'000, 13, true}),
                         [](const auto& size) { return std::string(size.param.name); });

struct ClockApart {
    const char* name;
    // How far the computer's clock is ahead of RevenueCat's (behind when negative).
    qint64 computerAheadMs;

    friend void PrintTo(const ClockApart& apart, std::ostream* out) { *out << apart.name; }
};

class RereadsWhateverTheClock : public RevenueCatModelRereadTest,
                                public ::testing::WithParamInterface<ClockApart> {};

// The re-reads compare RevenueCat's event times with RevenueCat's own answer times, never with
// the computer's clock. With the computer two hours off either way: a known customer who links
// a Stripe subscription is read again within three cycles; 45 customers who bought half an hour
// before the launch are not read over and over, and a new customer beside them is read within
// three cycles.
TEST_P(RereadsWhateverTheClock, ALinkedSubscriptionAndANewCustomerCountWithinThreeCycles) {
    constexpr int customers = 100;
    serve(customers, customers + 1);
    paced->setClockOffset(-GetParam().computerAheadMs);
    const qint64 halfHourBefore = paced->providerNowMs() - 30 * 60'000;
    for (int i = 0; i < 45; ++i) {
        paced->setEvents(i, nlohmann::json::array({test::eventItem("bought-" + std::to_string(i),
                                                                   halfHourBefore + i * 1'000)}));
    }
    auto model = pacedModel();
    constexpr int changeAt = 4;
    constexpr int linker = 60;
    std::size_t boughtReadsBefore = 0;
    std::optional<int> linkedAt;
    std::optional<int> newAt;
    const auto boughtReads = [this] {
        std::size_t total = 0;
        for (int i = 0; i < 45; ++i) {
            total += reads(i);
        }
        return total;
    };
    const auto atMinute = [&](int m) {
        if (m == changeAt) {
            ASSERT_TRUE(known(*model).has_value());
            boughtReadsBefore = boughtReads();
            paced->setSubscriptions(
                linker,
                nlohmann::json::array({RateLimitedRevenueCat::stripeSubscription("60"),
                                       RateLimitedRevenueCat::stripeSubscription("linked")}));
            paced->setEvents(
                linker,
                nlohmann::json::array({test::eventItem("linked", paced->providerNowMs() - 1'000)}));
            paced->setCustomerCount(customers + 1);
        }
        const std::optional<StripeIDs> ids = known(*model);
        if (m <= changeAt || !ids) {
            return;
        }
        if (!linkedAt && ids->contains(QStringLiteral("sub_linked"))) {
            linkedAt = m;
        }
        if (!newAt && ids->contains(QStringLiteral("sub_%1").arg(customers))) {
            newAt = m;
        }
    };
    run(*model, changeAt + 3, atMinute);

    ASSERT_TRUE(linkedAt.has_value());
    ASSERT_TRUE(newAt.has_value());
    EXPECT_LE(*linkedAt - changeAt, 3);
    EXPECT_LE(*newAt - changeAt, 3);
    // Only the slow round's slices (four a cycle at 100 customers) may come to them.
    EXPECT_LE(boughtReads() - boughtReadsBefore, 12u);
    EXPECT_EQ(known(*model), fresh(customers + 1) + StripeIDs{QStringLiteral("sub_linked")});
    expectWithinEveryLimit();
}

INSTANTIATE_TEST_SUITE_P(Clocks, RereadsWhateverTheClock,
                         ::testing::Values(ClockApart{"TwoHoursAhead", 2 * 3'600'000},
                                           ClockApart{"TwoHoursBehind", -2 * 3'600'000}),
                         [](const auto& apart) { return std::string(apart.param.name); });

// At 1,000 customers: a subscription changed without any event is read again by the slow round
// within half an hour, and a deleted customer leaves the records and is asked for no more.
TEST_F(RevenueCatModelRereadTest, AChangeWithoutEventsAndADeletionSettleWithinHalfAnHour) {
    constexpr int customers = 1'000;
    serve(customers, customers);
    auto model = pacedModel();
    constexpr int changeAt = 4;
    constexpr int changed = 500;
    constexpr int deleted = 600;
    std::optional<int> settledAt;
    const StripeIDs settled =
        fresh(customers, {deleted}, {{changed, QStringLiteral("sub_changed")}});
    const auto atMinute = [&](int m) {
        if (m == changeAt) {
            ASSERT_TRUE(known(*model).has_value());
            paced->setSubscriptions(
                changed,
                nlohmann::json::array({RateLimitedRevenueCat::stripeSubscription("changed")}));
            paced->remove(deleted);
        }
        if (m > changeAt && !settledAt && known(*model) == settled) {
            settledAt = m;
        }
    };
    run(*model, changeAt + 33, atMinute);

    ASSERT_TRUE(settledAt.has_value());
    EXPECT_LE(*settledAt - changeAt, 30);
    EXPECT_EQ(known(*model), settled);
    // Asked for at most once after it was deleted, then never again.
    EXPECT_LE(reads(deleted), 2u);
    expectWithinEveryLimit();
}

struct StrayDate {
    const char* name;
    // How far ahead of RevenueCat's clock the one wrong Date is.
    qint64 aheadMs;
    // The customer is deleted afterwards, rather than linking a Stripe subscription.
    bool deleted;

    friend void PrintTo(const StrayDate& stray, std::ostream* out) { *out << stray.name; }
};

class RevenueCatOneWrongDate : public RevenueCatModelRereadTest,
                               public ::testing::WithParamInterface<StrayDate> {};

// One answer to a customer's subscriptions read carries a Date far ahead (an edge server's wrong
// clock): the read is timed by the estimate of RevenueCat's clock instead. When the customer then
// links a Stripe subscription, or is deleted, "All" is right within three cycles.
TEST_P(RevenueCatOneWrongDate, ChangesNothingInAll) {
    constexpr int customers = 100;
    constexpr int stray = 42;
    serve(customers, customers);
    auto model = pacedModel();
    const std::string path =
        "/v2/projects/p1/customers/" + RateLimitedRevenueCat::customerID(stray) + "/subscriptions";
    constexpr int strayAt = 3;
    constexpr int changeAt = 6;
    std::size_t readsBefore = 0;
    std::optional<int> settledAt;
    const StripeIDs settled = GetParam().deleted
                                  ? fresh(customers, {stray})
                                  : fresh(customers) + StripeIDs{QStringLiteral("sub_linked")};
    const auto atMinute = [&](int m) {
        if (m == strayAt) {
            ASSERT_TRUE(known(*model).has_value());
            readsBefore = reads(stray);
            paced->strayDateOnce(path, GetParam().aheadMs);
            paced->setEvents(
                stray,
                nlohmann::json::array({test::eventItem("moved", paced->providerNowMs() - 1'000)}));
        }
        if (m == changeAt) {
            ASSERT_GT(reads(stray), readsBefore) << "the wrong Date is to be served";
            if (GetParam().deleted) {
                paced->remove(stray);
            } else {
                paced->setSubscriptions(
                    stray,
                    nlohmann::json::array({RateLimitedRevenueCat::stripeSubscription("42"),
                                           RateLimitedRevenueCat::stripeSubscription("linked")}));
                paced->setEvents(stray, nlohmann::json::array({test::eventItem(
                                            "linked", paced->providerNowMs() - 1'000)}));
            }
        }
        if (m > changeAt && !settledAt && known(*model) == settled) {
            settledAt = m;
        }
    };
    run(*model, changeAt + 4, atMinute);

    ASSERT_TRUE(settledAt.has_value());
    EXPECT_LE(*settledAt - changeAt, 3);
    EXPECT_EQ(known(*model), settled);
    expectWithinEveryLimit();
}

INSTANTIATE_TEST_SUITE_P(Dates, RevenueCatOneWrongDate,
                         ::testing::Values(StrayDate{"AnHourAheadThenLinks", 3'600'000, false},
                                           StrayDate{"ADayAheadThenLinks", 86'400'000, false},
                                           StrayDate{"AnHourAheadThenDeleted", 3'600'000, true},
                                           StrayDate{"ADayAheadThenDeleted", 86'400'000, true}),
                         [](const auto& stray) { return std::string(stray.param.name); });

// The longest time between two reads of one customer's subscriptions from `fromMs` on, up to
// `toMs`, over customers [0, count).
qint64 longestBetweenReads(const RateLimitedRevenueCat& paced, int count, qint64 fromMs,
                           qint64 toMs) {
    qint64 longest = 0;
    for (int i = 0; i < count; ++i) {
        const std::vector<qint64> at = paced.arrivals(
            "/v2/projects/p1/customers/" + RateLimitedRevenueCat::customerID(i) + "/subscriptions");
        qint64 last = fromMs;
        for (const qint64 read : at) {
            if (read > fromMs && read <= toMs) {
                longest = std::max(longest, read - last);
                last = read;
            }
        }
        longest = std::max(longest, toMs - last);
    }
    return longest;
}

// 4,000 customers, 20 of whom buy, renew or cancel every minute: they are read beside the slow
// round, which reads every customer again within its 30 minutes all the same.
TEST_F(RevenueCatModelRereadTest, TheSlowRoundHoldsBesideTwentyMovedCustomersAMinute) {
    constexpr int customers = 4'000;
    serve(customers, customers);
    auto model = pacedModel();
    std::optional<int> knownAt;
    std::optional<qint64> knownAtMs;
    constexpr int round = 30;
    const auto atMinute = [&](int m) {
        if (!knownAt && known(*model)) {
            knownAt = m;
            knownAtMs = time.nowMs();
        }
        if (!knownAt) {
            return;
        }
        for (int k = 0; k < 20; ++k) {
            const int i = (m * 37 + k * 211) % customers;
            paced->setEvents(
                i, nlohmann::json::array({test::eventItem("moved-" + std::to_string(m),
                                                          paced->providerNowMs() - 1'000)}));
        }
    };
    run(*model, 14 + round + 2, atMinute);

    ASSERT_TRUE(knownAt.has_value());
    ASSERT_LE(*knownAt, 14);
    const qint64 longest = longestBetweenReads(*paced, customers, *knownAtMs, time.nowMs());
    RecordProperty("longestMinutes", std::to_string(longest / 60'000.0));
    EXPECT_LE(longest, (round + 1) * 60'000LL);
    expectWithinEveryLimit();
}

// Two included projects of 4,000 customers: the report's re-reads of both take at most 160
// customer requests a minute together, its listings included, and the activity load keeps at
// least 320.
TEST_F(RevenueCatModelRereadTest, TwoLargeProjectsShareOneAllowance) {
    constexpr int customers = 4'000;
    paced = std::make_unique<RateLimitedRevenueCat>([this] { return time.nowMs(); }, customers,
                                                    customers, 2);
    auto model = pacedModel();
    std::optional<qint64> knownAtMs;
    const auto atMinute = [&](int) {
        if (!knownAtMs && model->stripeStoreSubscriptionIdentifiers(
                              {QStringLiteral("p1"), QStringLiteral("p2")})) {
            knownAtMs = time.nowMs();
        }
    };
    run(*model, 32, atMinute);

    ASSERT_TRUE(knownAtMs.has_value());
    ASSERT_LE(*knownAtMs + 5 * 60'000, time.nowMs());
    // Each project lists itself (more customers than a listing keeps), ten pages a minute; the
    // other listing pages are the activity load's.
    constexpr std::size_t reportPages = 2 * RevenueCatSubscriptionBook::relistPagesPerRefresh;
    for (qint64 from = *knownAtMs + 60'000; from + 60'000 <= time.nowMs(); from += 60'000) {
        const std::size_t rereads = paced->countEndingWith("/subscriptions", from, from + 60'000);
        const std::size_t pages = paced->countEndingWith("/customers", from, from + 60'000);
        const std::size_t lookups = paced->countEndingWith("/events", from, from + 60'000);
        EXPECT_LE(rereads + reportPages, 160u);
        EXPECT_GE(lookups + pages - reportPages, 320u);
    }
    expectWithinEveryLimit();
}

}  // namespace
}  // namespace vk
