#pragma once

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vk {

// The customer listings of the projects that the report's subscription reads completed lately,
// kept so that the activity load of the same cycle starts its pass from them rather than reading
// the same pages again. Part of the RevenueCat model: the refresh remembers, the activity load
// reads.
class RevenueCatCustomerListings {
public:
    // A listing serves the activity load for this long after it completed: a refresh cycle.
    static constexpr qint64 freshMilliseconds = 60'000;
    // What the activity load looks at of a listing: its first customers.
    static constexpr std::size_t keptCustomers = 1'000;

    struct Listing {
        // The first customers listed, in listing order.
        std::vector<QString> customers;
        // When the listing completed, on the rate budget's clock.
        QDateTime completedAt;
        // The grant it was read with.
        std::uint64_t generation = 0;
    };

    void remember(const QString& projectID, Listing listing) {
        if (listing.customers.size() > keptCustomers) {
            listing.customers.resize(keptCustomers);
        }
        listings_.insert_or_assign(projectID, std::move(listing));
    }

    // The project's listing read with the grant of `generation` and completed at most
    // `freshMilliseconds` before `now`; none otherwise.
    const Listing* recent(const QString& projectID, std::uint64_t generation,
                          const QDateTime& now) const {
        const auto found = listings_.find(projectID);
        if (found == listings_.end() || found->second.generation != generation) {
            return nullptr;
        }
        const qint64 age = found->second.completedAt.msecsTo(now);
        return age >= 0 && age <= freshMilliseconds ? &found->second : nullptr;
    }

    void forget() { listings_.clear(); }

private:
    std::map<QString, Listing> listings_;
};

}  // namespace vk
