#pragma once

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vk {

// What the report and the activity load tell each other about a project's customers, so that
// neither reads what the other has just read. Part of the RevenueCat model.
//
// - The latest customer listing, whoever read it: the activity load starts its pass from the
//   report's, the report's subscription read from the activity load's, and the report learns of
//   newly listed customers from either.
// - When each customer's events last showed something happening (its newest event as a lookup
//   saw it): the report reads again the subscriptions of a customer whose events are newer than
//   its last read of them.
// - The projects whose subscriptions the report is reading in full: the activity load leaves it
//   most of the customer domain meanwhile.
class RevenueCatCustomerListings {
public:
    // A listing serves the other reader for this long after it completed: a refresh cycle.
    static constexpr qint64 freshMilliseconds = 60'000;
    // What the activity load looks at of a listing: its first customers.
    static constexpr std::size_t keptCustomers = 1'000;

    // The report's share of the customer domain while no known project needs more.
    static constexpr int defaultReportShare = 40;

    // Who read a listing: each reader takes only the other's.
    enum class Reader { report, activity };

    struct Listing {
        Reader reader = Reader::report;
        // The first customers listed, in listing order.
        std::vector<QString> customers;
        // Every customer of the project is among them (the listing reached its last page).
        bool complete = false;
        // When the listing completed, on the rate budget's clock.
        QDateTime completedAt;
        // The grant it was read with.
        std::uint64_t generation = 0;

        // The listing stopped at the cap with customers left behind it: the project has more
        // customers than a listing keeps. (One the budget stopped early says nothing of that.)
        bool reachesCap() const { return !complete && customers.size() >= keptCustomers; }
    };

    void remember(const QString& projectID, Listing listing) {
        if (listing.customers.size() > keptCustomers) {
            listing.customers.resize(keptCustomers);
            listing.complete = false;
        }
        const Reader reader = listing.reader;
        listings_.insert_or_assign(std::pair(projectID, reader), std::move(listing));
    }

    // The project's listing that `reader` read with the grant of `generation` and completed at
    // most `freshMilliseconds` before `now`; none otherwise.
    const Listing* recent(const QString& projectID, Reader reader, std::uint64_t generation,
                          const QDateTime& now) const {
        const Listing* found = of(projectID, reader, generation);
        if (found == nullptr) {
            return nullptr;
        }
        const qint64 age = found->completedAt.msecsTo(now);
        return age >= 0 && age <= freshMilliseconds ? found : nullptr;
    }

    // The project's last listing read with the grant of `generation` by either reader, however
    // old.
    const Listing* latest(const QString& projectID, std::uint64_t generation) const {
        const Listing* report = of(projectID, Reader::report, generation);
        const Listing* activity = of(projectID, Reader::activity, generation);
        if (report == nullptr || activity == nullptr) {
            return report != nullptr ? report : activity;
        }
        return activity->completedAt > report->completedAt ? activity : report;
    }

    // A lookup of `customerID` found events, the newest occurred at `newestEventMs` (ms since
    // 1970).
    void noteEvents(const QString& projectID, std::uint64_t generation, const QString& customerID,
                    std::int64_t newestEventMs) {
        Activity& activity = activity_[projectID];
        if (activity.generation != generation) {
            activity = Activity{generation, {}};
        }
        std::int64_t& newest = activity.newestEventMs[customerID];
        newest = std::max(newest, newestEventMs);
    }

    // The newest event of each customer of the project the lookups saw, for the grant of
    // `generation`; none when nothing was seen.
    const std::map<QString, std::int64_t>* newestEvents(const QString& projectID,
                                                        std::uint64_t generation) const {
        const auto found = activity_.find(projectID);
        if (found == activity_.end() || found->second.generation != generation) {
            return nullptr;
        }
        return &found->second.newestEventMs;
    }

    // The customers of the project no longer listed leave what the lookups saw of them.
    template <typename Listed>
    void keepEventsOf(const QString& projectID, std::uint64_t generation, const Listed& listed) {
        const auto found = activity_.find(projectID);
        if (found == activity_.end() || found->second.generation != generation) {
            return;
        }
        std::erase_if(found->second.newestEventMs,
                      [&listed](const auto& entry) { return !listed.contains(entry.first); });
    }

    // The customer-information requests a minute the report's re-reads of known customers take
    // (see RevenueCatSubscriptionBook::plan()); the activity load leaves them that many.
    int reportShare() const { return reportShare_; }
    void setReportShare(int share) { reportShare_ = share; }

    void setFullReadUnderWay(const QString& projectID, bool underWay) {
        if (underWay) {
            fullReads_.insert_or_assign(projectID, true);
        } else {
            fullReads_.erase(projectID);
        }
    }
    bool anyFullReadUnderWay() const { return !fullReads_.empty(); }

    void forget() {
        listings_.clear();
        activity_.clear();
        fullReads_.clear();
        reportShare_ = defaultReportShare;
    }

private:
    const Listing* of(const QString& projectID, Reader reader, std::uint64_t generation) const {
        const auto found = listings_.find(std::pair(projectID, reader));
        if (found == listings_.end() || found->second.generation != generation) {
            return nullptr;
        }
        return &found->second;
    }

    struct Activity {
        std::uint64_t generation = 0;
        std::map<QString, std::int64_t> newestEventMs;
    };
    std::map<std::pair<QString, Reader>, Listing> listings_;
    std::map<QString, Activity> activity_;
    std::map<QString, bool> fullReads_;
    int reportShare_ = defaultReportShare;
};

}  // namespace vk
