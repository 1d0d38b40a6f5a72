// The report's knowledge of each project's customers, driven without the model: how it times
// reads on the shared estimate of RevenueCat's clock, which customers it reads again, when a
// project lists itself, and how the re-reads' share is split across projects. RevenueCat's clock
// runs two hours behind the computer's throughout: nothing here may lean on the computer's.

#include "models/revenuecat/RevenueCatSubscriptionBook.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vk {
namespace {

using Book = RevenueCatSubscriptionBook;
using Times = Book::Times;
constexpr std::int64_t minute = 60'000;
constexpr std::int64_t hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;

QString customer(int i) {
    return QStringLiteral("c%1").arg(i);
}

class RevenueCatSubscriptionBookTest : public ::testing::Test {
protected:
    RevenueCatSubscriptionBookTest() {
        // Three answers have told the estimate where RevenueCat's clock stands.
        (void)estimate.take({provider(), provider(), provider()}, elapsed);
    }

    Book::Now now() const { return {start.addMSecs(elapsed), elapsed}; }
    // The present on RevenueCat's clock.
    std::int64_t provider() const { return now().budget.toMSecsSinceEpoch() - 2 * hour; }
    void advance(std::int64_t ms) { elapsed += ms; }

    static Book::Records records(int from, int to) {
        Book::Records records;
        for (int i = from; i < to; ++i) {
            records[customer(i)].stripeSubscriptionIDs.insert(QStringLiteral("sub_%1").arg(i));
        }
        return records;
    }
    static Times dated(int from, int to, std::int64_t at) {
        Times times;
        for (int i = from; i < to; ++i) {
            times[customer(i)] = at;
        }
        return times;
    }
    void fullRead(const QString& project, int customers) {
        book.takeFullRead(project, records(0, customers), dated(0, customers, provider()), now());
    }
    std::int64_t readAt(int i) const { return book.project(p)->readAt.at(customer(i)); }
    bool due(int i, const Times& events) const {
        const std::vector<QString> chosen = book.dueCustomers(p, &events, now());
        return std::ranges::find(chosen, customer(i)) != chosen.end();
    }

    const QString p = QStringLiteral("p1");
    QDateTime start = QDateTime(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc());
    std::int64_t elapsed = 0;
    ProviderClockEstimate estimate;
    Book book{estimate};
};

struct DateCase {
    const char* name;
    // The read's Date less RevenueCat's present; none for an answer without one.
    std::optional<std::int64_t> off;
    // Read again among some customers (the reads' start known), or in a full read.
    bool reread;
    // The read time less RevenueCat's present; none for the earliest good time of the batch.
    std::optional<std::int64_t> expected;
};
constexpr std::int64_t began = -30'000;
constexpr std::int64_t batchEarliest = -40'000;

class RevenueCatBookReadTimes : public RevenueCatSubscriptionBookTest,
                                public ::testing::WithParamInterface<DateCase> {};

// A read is timed by its Date when that lies near the estimate, never later than the estimated
// present; one far off is timed by the earliest good time of its batch. Whatever its Date, an
// event ten seconds later has the customer read again.
TEST_P(RevenueCatBookReadTimes, AWrongDateIsSetAsideAndMovesNothing) {
    fullRead(p, 10);
    advance(5 * minute);
    const DateCase& c = GetParam();
    Times dates = {{customer(2), provider() + batchEarliest}};
    if (c.off) {
        dates[customer(1)] = provider() + *c.off;
    }
    Book::Records read = records(1, 3);
    if (c.reread) {
        ASSERT_TRUE(book.takeReads(p, read, dates, {}, now(), provider() + began));
    } else {
        read = records(0, 10);
        book.takeFullRead(p, read, dates, now());
    }
    const std::int64_t expected = provider() + c.expected.value_or(batchEarliest);
    EXPECT_EQ(readAt(1), expected);
    EXPECT_LE(readAt(1), provider());

    advance(10'000);
    const Times events = {{customer(1), provider()}};
    (void)book.plan({p}, {{p, &events}}, now());
    EXPECT_TRUE(due(1, events));
}

INSTANTIATE_TEST_SUITE_P(Dates, RevenueCatBookReadTimes,
                         ::testing::Values(DateCase{"Right", 0, true, 0},
                                           DateCase{"Undated", std::nullopt, true, {}},
                                           DateCase{"NinetySecondsAhead", 90'000, true, 0},
                                           DateCase{"AnHourAhead", hour, true, {}},
                                           DateCase{"ADayAhead", day, true, {}},
                                           DateCase{"ADayBehind", -day, true, {}},
                                           DateCase{"FullReadAnHourAhead", hour, false, {}},
                                           DateCase{"FullReadADayAhead", day, false, {}},
                                           DateCase{"FullReadADayBehind", -day, false, -day}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A customer read with a Date a day ahead and deleted since leaves with the next listing that
// does not name it, as a fresh full read would leave it out.
TEST_F(RevenueCatSubscriptionBookTest, ADeletedCustomerReadWithADateAheadLeavesWithTheListing) {
    fullRead(p, 10);
    advance(minute);
    ASSERT_TRUE(
        book.takeReads(p, records(3, 4), {{customer(3), provider() + day}}, {}, now(), provider()));
    advance(minute);
    std::deque<QString> listed;
    for (int i = 0; i < 10; ++i) {
        if (i != 3) {
            listed.push_back(customer(i));
        }
    }
    EXPECT_EQ(book.takeListing(p, listed, now().budget, now()), Book::Taken::leavers);
    EXPECT_FALSE(book.project(p)->merged().stripeSubscriptionIDs.contains(QStringLiteral("sub_3")));
    EXPECT_EQ(book.project(p)->customers(), 9u);
}

struct ListingCase {
    const char* name;
    std::size_t known;
    // The latest listing either reader made, from the first customer: how many it names and
    // whether it reached the last one; none when there is none.
    std::optional<std::size_t> listed;
    bool complete;
    std::int64_t after;
    bool due;
};

class RevenueCatBookOwnListing : public RevenueCatSubscriptionBookTest,
                                 public ::testing::WithParamInterface<ListingCase> {};

// A project lists itself when it has more customers than the activity load's listing keeps, or
// when no complete listing came for five minutes; an activity pass that lists in steps does not
// make it list itself.
TEST_P(RevenueCatBookOwnListing, ListsItselfOnlyWhenDue) {
    const ListingCase& c = GetParam();
    fullRead(p, static_cast<int>(c.known));
    advance(c.after);
    RevenueCatCustomerListings::Listing latest;
    latest.reader = RevenueCatCustomerListings::Reader::activity;
    for (std::size_t i = 0; i < c.listed.value_or(0); ++i) {
        latest.customers.push_back(customer(static_cast<int>(i)));
    }
    latest.complete = c.complete;
    latest.completedAt = now().budget;
    (void)book.takeLatest(p, c.listed ? &latest : nullptr, now());
    EXPECT_EQ(book.listingDue(p, now()), c.due);
    (void)book.plan({p}, {}, now());
    EXPECT_EQ(book.allowance(p).pages > 0, c.due);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, RevenueCatBookOwnListing,
    ::testing::Values(
        ListingCase{"StoppedByTheBudgetAtAThousand", 1'000, 400, false, minute, false},
        ListingCase{"ResumedPassAtAThousand", 1'000, 600, false, 4 * minute, false},
        ListingCase{"NoCompleteListingForFiveMinutes", 1'000, 400, false, 5 * minute, true},
        ListingCase{"CompleteListingTakenIn", 1'000, 1'000, true, 6 * minute, false},
        ListingCase{"StoppedAtTheCap", 1'000, 1'000, false, minute, true},
        ListingCase{"MoreCustomersThanTheCap", 1'001, std::nullopt, false, minute, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct ShareCase {
    const char* name;
    std::vector<Book::Need> needs;
    std::vector<Book::Allowance> expected;
};

class RevenueCatBookShares : public ::testing::TestWithParam<ShareCase> {};

// The re-reads of every project together take 40 to 160 requests a minute.
TEST_P(RevenueCatBookShares, SplitWithinFortyToOneHundredSixty) {
    const std::vector<Book::Allowance> shares = Book::share(GetParam().needs);
    ASSERT_EQ(shares.size(), GetParam().expected.size());
    int total = 0;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const Book::Allowance& got = shares[i];
        const Book::Allowance& want = GetParam().expected[i];
        EXPECT_EQ(std::tuple(got.pages, got.round, got.moved),
                  std::tuple(want.pages, want.round, want.moved))
            << i;
        total += got.total();
    }
    EXPECT_GE(total, Book::minReportShare);
    EXPECT_LE(total, Book::maxReportShare);
}

INSTANTIATE_TEST_SUITE_P(
    Needs, RevenueCatBookShares,
    ::testing::Values(
        // 100 customers: the round's 4 and 36 for new and moved customers.
        ShareCase{"Hundred", {{0, 4, 0}}, {{0, 4, 36}}},
        ShareCase{"Thousand", {{0, 34, 3}}, {{0, 34, 6}}},
        // 4,000 customers listing themselves, 20 moved a minute: the slice stays whole.
        ShareCase{"FourThousandTwentyMoved", {{10, 134, 20}}, {{10, 134, 16}}},
        // Two such projects: their listings whole, half the rest each, the rounds stretch to
        // 4,000 / 67 minutes.
        ShareCase{"TwoFourThousands", {{10, 134, 20}, {10, 134, 20}}, {{10, 67, 3}, {10, 67, 3}}},
        ShareCase{
            "ThousandAndFourThousand", {{0, 34, 0}, {10, 134, 0}}, {{0, 29, 4}, {10, 112, 4}}},
        ShareCase{
            "ThreeSmall", {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}}, {{0, 1, 12}, {0, 2, 11}, {0, 3, 11}}},
        // Twenty projects of 10,000: the listings too slow down, to half the share.
        ShareCase{"TwentyLarge", std::vector<Book::Need>(20, {10, 334, 6}),
                  std::vector<Book::Allowance>(20, {4, 4, 0})}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct RoundCase {
    const char* name;
    int projects;
    int customers;
    int movedPerMinute;
    // Every customer is read again within this many minutes.
    int round;
};

class RevenueCatBookSlowRound : public RevenueCatSubscriptionBookTest,
                                public ::testing::WithParamInterface<RoundCase> {};

// Minute by minute, reading what the book says and telling it what was read: every customer is
// read again within the round, moved customers beside it, and the re-reads never take more than
// 160 requests a minute.
TEST_P(RevenueCatBookSlowRound, EveryCustomerReadAgainWithinTheRound) {
    const RoundCase& c = GetParam();
    std::vector<QString> ids;
    std::map<QString, Times> events;
    std::map<QString, std::map<QString, int>> lastRead;
    for (int k = 0; k < c.projects; ++k) {
        ids.push_back(QStringLiteral("p%1").arg(k));
        fullRead(ids.back(), c.customers);
        for (int i = 0; i < c.customers; ++i) {
            lastRead[ids.back()][customer(i)] = 0;
        }
    }
    int longest = 0;
    for (int m = 1; m <= 2 * c.round; ++m) {
        advance(minute);
        std::map<QString, const Times*> seen;
        for (const QString& id : ids) {
            for (int k = 0; k < c.movedPerMinute; ++k) {
                events[id][customer((m * 37 + k * 211) % c.customers)] = provider() - 1'000;
            }
            seen.emplace(id, &events[id]);
        }
        const int total = book.plan(ids, seen, now());
        EXPECT_LE(total, Book::maxReportShare);
        int asked = 0;
        for (const QString& id : ids) {
            const std::vector<QString> chosen = book.dueCustomers(id, seen.at(id), now());
            asked += static_cast<int>(chosen.size()) + book.allowance(id).pages;
            Book::Records read;
            Times dates;
            for (const QString& c2 : chosen) {
                read[c2] = book.project(id)->byCustomer.at(c2);
                dates[c2] = provider();
                lastRead[id][c2] = m;
            }
            (void)book.takeReads(id, read, dates, {}, now(), provider());
            for (const auto& [name, at] : lastRead[id]) {
                longest = std::max(longest, m - at);
            }
        }
        EXPECT_LE(asked, total);
    }
    EXPECT_LE(longest, c.round);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RevenueCatBookSlowRound,
                         ::testing::Values(RoundCase{"Thousand", 1, 1'000, 0, 30},
                                           RoundCase{"ThousandTwentyMoved", 1, 1'000, 20, 30},
                                           RoundCase{"FourThousandTwentyMoved", 1, 4'000, 20, 30},
                                           RoundCase{"TwoFourThousands", 2, 4'000, 20, 60}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace vk
