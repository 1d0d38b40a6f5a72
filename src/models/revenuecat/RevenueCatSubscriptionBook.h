#pragma once

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "models/revenuecat/RevenueCatCustomerListings.h"
#include "reporting/ProviderClockEstimate.h"
#include "revenuecat/RevenueCatBillingScan.h"
#include "revenuecat/RevenueCatProjectBillingSubscriptionIDs.h"

namespace vk {

// What the report knows of the customers of each project whose every customer it has read once:
// each customer's subscriptions and when they were read, the customers listed and not read yet,
// the project's own listing under way, and what each project's re-reads may take of RevenueCat's
// customer-information requests. Part of the RevenueCat model: the refresh asks it what to read
// and tells it what was read; it asks RevenueCat for nothing itself.
//
// The rule. Each minute a known project reads again, within its allowance: first the customers a
// listing names and the records lack, then those whose newest event is no older than their last
// read less a minute's slack (moved: a purchase, a renewal, a cancellation), and a slice of the
// least lately read (the slow round: every customer within 30 minutes while the shares allow it).
// A complete listing drops the customers it does not name, unless they were read after it began.
// The report lists a project itself when the project has more customers than the activity load's
// listings hold (a listing stopped at that cap, or more known customers), a few pages a minute
// without pause; otherwise only when no complete listing came for five minutes.
//
// The shares. The re-reads of every project together, their listings included, take 40 to 160
// requests a minute (the activity load keeps the rest, at least 320 of 480). A project's listing
// takes its pages first (10 a minute while it lists; beyond 80 for all projects they shrink
// alike), then each project needs its slow round's slice and six reads for moved customers; while
// those fit, what is left goes to projects with more moved or newly listed customers waiting.
// When they do not fit, what is left is split in proportion to them and the rounds stretch alike:
// one project is read again within 30 minutes up to about 4,300 customers, 35 at 5,000, 68 at
// 10,000 and 11 hours at 100,000; two projects of 4,000 within 60 minutes each.
//
// The invariant: once the re-reads settle, every customer the latest listing names has been read
// after its last change, none it does not name is kept, and the project's sets (Project::merged())
// are what a fresh full read gives, so "All" counts each subscription as that read would.
//
// Clocks. Read times and event times are RevenueCat's (ms since 1970), weighed against the
// application's one estimate of RevenueCat's clock (ProviderClockEstimate, on the monotonic
// clock), which the reads' Dates feed as well: a read dated later than the estimated present, or
// (when the reads' start is known) well before it, is set aside and timed by the earliest good
// time of its batch; no read time is later than the estimated present. So one wrong Date moves no
// customer out of the moved rule or the slow round. Listing times (`listedAt`, `relistingSince`)
// are on the rate budget's clock, turned into RevenueCat's through the present, which the caller
// gives on both clocks (Now).
class RevenueCatSubscriptionBook {
public:
    using Records = std::map<QString, RevenueCatProjectBillingSubscriptionIDs>;
    // Customer to time, ms since 1970.
    using Times = std::map<QString, std::int64_t>;

    // The application refreshes once a minute: the cadences below count in its refreshes.
    static constexpr std::int64_t cycleMilliseconds = 60'000;
    // Every known customer is read again within this long while the shares allow it.
    static constexpr std::int64_t slowRoundMilliseconds = 30 * 60'000;
    // RevenueCat may show an event a moment before the subscription it changed.
    static constexpr std::int64_t eventSlackMilliseconds = 60'000;
    // A project within the activity load's listing lists itself when no complete listing came
    // for this long.
    static constexpr qint64 relistMilliseconds = 5 * 60'000;
    // A listing's pages a minute (100 customers each): a listing every ceil(customers / 1,000)
    // refreshes. A new customer counts once a listing names it, within two listings: about 2 to
    // 4 minutes at 1,001 customers (at 1,000 and fewer, the next pass of the activity load: 2 to
    // 3 minutes), 5 to 10 at 5,000, 100 to 200 at 100,000.
    static constexpr int relistPagesPerRefresh = 10;
    // Reads a minute each project keeps for moved customers at the least.
    static constexpr int movedCustomersPerRefresh = 6;
    // The re-reads' requests a minute, all projects together.
    static constexpr int minReportShare = 40;
    static constexpr int maxReportShare = 160;

    // The present on the rate budget's clock and on the monotonic one.
    struct Now {
        QDateTime budget;
        std::int64_t elapsedMs = 0;
    };

    struct Project {
        Records byCustomer;
        // When each read customer was read, on RevenueCat's clock.
        Times readAt;
        // Listed and never read: read before any other.
        std::set<QString> unread;
        // When the latest complete listing taken in began, on the rate budget's clock.
        QDateTime listedAt;
        // The report's own listing of the project under way, and when it began.
        std::optional<RevenueCatBillingScan> relisting;
        QDateTime relistingSince;
        // The project has more customers than the activity load's listings hold.
        bool listsItself = false;

        std::size_t customers() const { return byCustomer.size() + unread.size(); }
        // The project's sets: every read customer's, merged.
        RevenueCatProjectBillingSubscriptionIDs merged() const;
    };

    // What one project needs of the re-reads' requests a minute, and what it gets.
    struct Need {
        int pages = 0;
        int round = 0;
        // Moved and newly listed customers waiting (the allowance keeps at least six for them).
        int waiting = 0;
    };
    struct Allowance {
        int pages = 0;
        int round = 0;
        int moved = 0;
        int reads() const { return round + moved; }
        int total() const { return pages + round + moved; }
    };

    // Whether a listing was taken in, and whether customers left with it.
    enum class Taken { none, listing, leavers };

    explicit RevenueCatSubscriptionBook(ProviderClockEstimate& providerClock)
        : providerClock_(providerClock) {}

    bool knows(const QString& projectID) const { return projects_.contains(projectID); }
    const Project* project(const QString& projectID) const;
    void forget(const QString& projectID);
    void clear();

    // The present on RevenueCat's clock: the shared estimate, or the budget's clock before any
    // Date was known.
    std::int64_t providerNowMs(const Now& now) const;

    // A full read of the project: its records from now on. `dates`: each read's Date.
    void takeFullRead(const QString& projectID, Records byCustomer, const Times& dates,
                      const Now& now);
    // Some customers read again (`began`: RevenueCat's time when those reads began, when known)
    // and those found deleted; whether the records changed.
    bool takeReads(const QString& projectID, Records byCustomer, const Times& dates,
                   const std::vector<QString>& gone, const Now& now,
                   std::optional<std::int64_t> began);
    // A complete listing that began at `since` (the rate budget's clock): customers it names and
    // the records lack are to be read, customers it does not name leave.
    Taken takeListing(const QString& projectID, const std::deque<QString>& listed,
                      const QDateTime& since, const Now& now);
    // The latest listing either reader made: taken in when complete and newer than the last
    // taken; it tells whether the project lists itself.
    Taken takeLatest(const QString& projectID, const RevenueCatCustomerListings::Listing* latest,
                     const Now& now);

    // The project's own listing is due this minute (under way, or none came for long enough).
    bool listingDue(const QString& projectID, const Now& now) const;
    // The scan the project's listing goes on with (`pages` a step), its start noted.
    RevenueCatBillingScan startListing(const QString& projectID, int pages, const Now& now);
    // The listing's step ended: kept to go on next time, or taken in when complete. (A listing
    // that failed is not handed back: it starts over next time.)
    Taken endListing(const QString& projectID, RevenueCatBillingScan scan, const Now& now);

    // Settles each of `projectIDs`' allowance for this minute, given the newest events the
    // activity load saw of its customers (`events`, none when it saw none); the re-reads' total.
    int plan(const std::vector<QString>& projectIDs, const std::map<QString, const Times*>& events,
             const Now& now);
    const Allowance& allowance(const QString& projectID) const;
    // The customers of the project to read again this minute: see the rule above.
    std::vector<QString> dueCustomers(const QString& projectID, const Times* events,
                                      const Now& now) const;

    // The project's need this minute.
    Need need(const QString& projectID, const Times* events, const Now& now) const;
    // The shares of `needs`, in order: within 40 to 160 in total (see the head comment).
    static std::vector<Allowance> share(const std::vector<Need>& needs);

private:
    // Read times of `dates` judged on the estimate, for `customers` (those without a Date are
    // timed like a set-aside one).
    Times judge(const Records& customers, const Times& dates, const Now& now,
                std::optional<std::int64_t> began);
    // Customers whose events moved since their last read, least lately read first.
    static std::vector<QString> moved(const Project& known, const Times* events);
    static std::size_t slice(std::size_t customers);

    ProviderClockEstimate& providerClock_;
    std::map<QString, Project> projects_;
    std::map<QString, Allowance> allowances_;
};

}  // namespace vk
