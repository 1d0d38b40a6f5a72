#include "models/revenuecat/RevenueCatSubscriptionBook.h"

#include <QSet>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace vk {

RevenueCatProjectBillingSubscriptionIDs RevenueCatSubscriptionBook::Project::merged() const {
    RevenueCatProjectBillingSubscriptionIDs sets;
    for (const auto& [customer, record] : byCustomer) {
        sets.merge(record);
    }
    return sets;
}

const RevenueCatSubscriptionBook::Project* RevenueCatSubscriptionBook::project(
    const QString& projectID) const {
    const auto found = projects_.find(projectID);
    return found != projects_.end() ? &found->second : nullptr;
}

void RevenueCatSubscriptionBook::forget(const QString& projectID) {
    projects_.erase(projectID);
    allowances_.erase(projectID);
}

void RevenueCatSubscriptionBook::clear() {
    projects_.clear();
    allowances_.clear();
}

std::int64_t RevenueCatSubscriptionBook::providerNowMs(const Now& now) const {
    return providerClock_.at(now.elapsedMs).value_or(now.budget.toMSecsSinceEpoch());
}

RevenueCatSubscriptionBook::Times RevenueCatSubscriptionBook::judge(
    const Records& customers, const Times& dates, const Now& now,
    std::optional<std::int64_t> began) {
    // The newest Dates come from the reads just answered: they tell the estimate where
    // RevenueCat's clock stands now (a long full read's first Dates are minutes old).
    std::vector<std::int64_t> newest;
    newest.reserve(dates.size());
    for (const auto& [customer, date] : dates) {
        newest.push_back(date);
    }
    const std::size_t fed = std::min(newest.size(), ProviderClockEstimate::windowSize);
    std::partial_sort(newest.begin(), newest.begin() + static_cast<std::ptrdiff_t>(fed),
                      newest.end(), std::greater<>());
    newest.resize(fed);
    if (!newest.empty()) {
        (void)providerClock_.take(newest, now.elapsedMs);
    }
    const std::int64_t present = providerNowMs(now);
    const std::int64_t latest = present + ProviderClockEstimate::toleranceMs;
    const std::int64_t earliest = began ? *began - ProviderClockEstimate::toleranceMs
                                        : std::numeric_limits<std::int64_t>::min();
    const auto good = [&](std::int64_t date) { return date >= earliest && date <= latest; };
    std::int64_t fallback = std::min(present, began.value_or(present));
    for (const auto& [customer, date] : dates) {
        if (good(date)) {
            fallback = std::min(fallback, date);
        }
    }
    // Both maps are in key order: one walk over the two, each entry placed at the end, keeps a
    // read of 10,000 customers from a tree descent and string compares per customer.
    Times times;
    auto read = dates.cbegin();
    for (const auto& [customer, record] : customers) {
        while (read != dates.cend() && read->first < customer) {
            ++read;
        }
        const bool dated = read != dates.cend() && read->first == customer && good(read->second);
        times.emplace_hint(times.end(), customer,
                           dated ? std::min(read->second, present) : fallback);
    }
    return times;
}

void RevenueCatSubscriptionBook::takeFullRead(const QString& projectID, Records byCustomer,
                                              const Times& dates, const Now& now) {
    Project known;
    known.readAt = judge(byCustomer, dates, now, std::nullopt);
    known.byCustomer = std::move(byCustomer);
    // The customers joined since the read's listing come with the next listing.
    known.listedAt = now.budget;
    projects_.insert_or_assign(projectID, std::move(known));
}

bool RevenueCatSubscriptionBook::takeReads(const QString& projectID, Records byCustomer,
                                           const Times& dates, const std::vector<QString>& gone,
                                           const Now& now, std::optional<std::int64_t> began) {
    const auto found = projects_.find(projectID);
    if (found == projects_.end() || (byCustomer.empty() && gone.empty())) {
        return false;
    }
    Project& known = found->second;
    // Deleted since they were read: they leave the records, as a full read would no longer list
    // them. A listing that still names them (made before the deletion) has them read again.
    for (const QString& customer : gone) {
        known.byCustomer.erase(customer);
        known.readAt.erase(customer);
        known.unread.erase(customer);
    }
    const Times times = judge(byCustomer, dates, now, began);
    for (auto& [customer, record] : byCustomer) {
        known.byCustomer.insert_or_assign(customer, std::move(record));
        known.readAt.insert_or_assign(customer, times.at(customer));
        known.unread.erase(customer);
    }
    return true;
}

RevenueCatSubscriptionBook::Taken RevenueCatSubscriptionBook::takeListing(
    const QString& projectID, const std::deque<QString>& listed, const QDateTime& since,
    const Now& now) {
    const auto found = projects_.find(projectID);
    if (found == projects_.end()) {
        return Taken::none;
    }
    Project& known = found->second;
    QSet<QString> named;
    named.reserve(static_cast<qsizetype>(listed.size()));
    for (const QString& customer : listed) {
        named.insert(customer);
    }
    // A customer read since the listing began may have joined after it passed its page.
    const std::int64_t began =
        since.toMSecsSinceEpoch() + (providerNowMs(now) - now.budget.toMSecsSinceEpoch());
    bool left = false;
    for (auto it = known.byCustomer.begin(); it != known.byCustomer.end();) {
        const auto read = known.readAt.find(it->first);
        if (named.contains(it->first) || (read != known.readAt.end() && read->second >= began)) {
            ++it;
            continue;
        }
        if (read != known.readAt.end()) {
            known.readAt.erase(read);
        }
        it = known.byCustomer.erase(it);
        left = true;
    }
    std::erase_if(known.unread,
                  [&named](const QString& customer) { return !named.contains(customer); });
    for (const QString& customer : listed) {
        if (!known.byCustomer.contains(customer)) {
            known.unread.insert(customer);
        }
    }
    known.listedAt = since;
    return left ? Taken::leavers : Taken::listing;
}

RevenueCatSubscriptionBook::Taken RevenueCatSubscriptionBook::takeLatest(
    const QString& projectID, const RevenueCatCustomerListings::Listing* latest, const Now& now) {
    const auto found = projects_.find(projectID);
    if (found == projects_.end()) {
        return Taken::none;
    }
    Taken taken = Taken::none;
    if (latest != nullptr && latest->complete && latest->completedAt > found->second.listedAt) {
        const std::deque<QString> listed(latest->customers.begin(), latest->customers.end());
        taken = takeListing(projectID, listed, latest->completedAt, now);
    }
    // A listing the budget stopped early says nothing of the project's size: only one that
    // reached the activity load's cap does.
    Project& known = found->second;
    known.listsItself = known.customers() > RevenueCatCustomerListings::keptCustomers ||
                        (latest != nullptr && latest->reachesCap());
    return taken;
}

bool RevenueCatSubscriptionBook::listingDue(const QString& projectID, const Now& now) const {
    const Project* known = project(projectID);
    if (known == nullptr) {
        return false;
    }
    const qint64 every = known->listsItself ? 0 : relistMilliseconds;
    return known->relisting || !known->listedAt.isValid() || known->listedAt > now.budget ||
           known->listedAt.msecsTo(now.budget) >= every;
}

RevenueCatBillingScan RevenueCatSubscriptionBook::startListing(const QString& projectID, int pages,
                                                               const Now& now) {
    RevenueCatBillingScan scan;
    const auto found = projects_.find(projectID);
    if (found != projects_.end()) {
        Project& known = found->second;
        if (known.relisting) {
            scan = std::move(*known.relisting);
            known.relisting.reset();
        } else {
            known.relistingSince = now.budget;
        }
    }
    scan.listingPagesPerStep = pages;
    return scan;
}

RevenueCatSubscriptionBook::Taken RevenueCatSubscriptionBook::endListing(const QString& projectID,
                                                                         RevenueCatBillingScan scan,
                                                                         const Now& now) {
    const auto found = projects_.find(projectID);
    if (found == projects_.end()) {
        return Taken::none;
    }
    if (!scan.listed) {
        found->second.relisting = std::move(scan);
        return Taken::none;
    }
    const QDateTime since = found->second.relistingSince;
    return takeListing(projectID, scan.remainingCustomers, since, now);
}

std::size_t RevenueCatSubscriptionBook::slice(std::size_t customers) {
    const auto cycles = static_cast<std::size_t>(slowRoundMilliseconds / cycleMilliseconds);
    return (customers + cycles - 1) / cycles;
}

std::vector<QString> RevenueCatSubscriptionBook::moved(const Project& known, const Times* events) {
    std::vector<std::pair<std::int64_t, QString>> found;
    if (events != nullptr) {
        for (const auto& [customer, newest] : *events) {
            const auto read = known.readAt.find(customer);
            if (read != known.readAt.end() && newest >= read->second - eventSlackMilliseconds) {
                found.emplace_back(read->second, customer);
            }
        }
    }
    std::ranges::sort(found);
    std::vector<QString> customers;
    customers.reserve(found.size());
    for (auto& [readAt, customer] : found) {
        customers.push_back(std::move(customer));
    }
    return customers;
}

RevenueCatSubscriptionBook::Need RevenueCatSubscriptionBook::need(const QString& projectID,
                                                                  const Times* events,
                                                                  const Now& now) const {
    const Project* known = project(projectID);
    if (known == nullptr) {
        return {};
    }
    Need need;
    if (listingDue(projectID, now)) {
        // Pages of 100 customers; one more for a customer joined since.
        const auto pages = static_cast<int>(known->customers() / 100 + 1);
        need.pages =
            known->listsItself ? relistPagesPerRefresh : std::min(pages, relistPagesPerRefresh);
    }
    need.round = static_cast<int>(slice(known->customers()));
    need.waiting = static_cast<int>(known->unread.size() + moved(*known, events).size());
    return need;
}

std::vector<RevenueCatSubscriptionBook::Allowance> RevenueCatSubscriptionBook::share(
    const std::vector<Need>& needs) {
    std::vector<Allowance> shares(needs.size());
    // The listings first, so that a new customer counts within the stated time whatever the
    // other projects need; only beyond half the share do they slow down alike.
    constexpr int pageShare = maxReportShare / 2;
    int pages = 0;
    for (const Need& n : needs) {
        pages += n.pages;
    }
    int rest = maxReportShare;
    for (std::size_t i = 0; i < needs.size(); ++i) {
        const int own = needs[i].pages;
        shares[i].pages =
            pages <= pageShare || own == 0 ? own : std::max(1, own * pageShare / pages);
        rest -= shares[i].pages;
    }
    // Then each project's slow round and six reads for moved customers.
    const auto base = [](const Need& n) { return n.round + movedCustomersPerRefresh; };
    int bases = 0;
    for (const Need& n : needs) {
        bases += base(n);
    }
    if (bases > rest) {
        // More customers than the share reads in 30 minutes: the rounds stretch alike.
        for (std::size_t i = 0; i < needs.size(); ++i) {
            const auto whole = static_cast<long long>(base(needs[i]));
            const auto part = static_cast<int>(rest * whole / bases);
            shares[i].moved = static_cast<int>(movedCustomersPerRefresh * part / whole);
            shares[i].round = part - shares[i].moved;
        }
        return shares;
    }
    // Everything fits: what is left goes to the moved and newly listed customers waiting beyond
    // the six kept for them.
    const long long spare = rest - bases;
    long long wanted = 0;
    for (const Need& n : needs) {
        wanted += std::max(n.waiting - movedCustomersPerRefresh, 0);
    }
    int total = 0;
    for (std::size_t i = 0; i < needs.size(); ++i) {
        const Need& n = needs[i];
        const long long want = std::max(n.waiting - movedCustomersPerRefresh, 0);
        const long long extra = wanted <= spare ? want : spare * want / wanted;
        shares[i].round = n.round;
        shares[i].moved = movedCustomersPerRefresh + static_cast<int>(extra);
        total += shares[i].total();
    }
    // At least 40 in all: small projects read their moved and new customers without delay.
    const int below = std::max(minReportShare - total, 0);
    const auto count = static_cast<int>(needs.size());
    for (int i = 0; i < count; ++i) {
        shares[static_cast<std::size_t>(i)].moved += below / count + (i < below % count ? 1 : 0);
    }
    return shares;
}

int RevenueCatSubscriptionBook::plan(const std::vector<QString>& projectIDs,
                                     const std::map<QString, const Times*>& events,
                                     const Now& now) {
    allowances_.clear();
    std::vector<QString> known;
    std::vector<Need> needs;
    for (const QString& id : projectIDs) {
        if (!knows(id)) {
            continue;
        }
        const auto seen = events.find(id);
        known.push_back(id);
        needs.push_back(need(id, seen != events.end() ? seen->second : nullptr, now));
    }
    const std::vector<Allowance> shares = share(needs);
    int total = 0;
    for (std::size_t i = 0; i < known.size(); ++i) {
        allowances_.insert_or_assign(known[i], shares[i]);
        total += shares[i].total();
    }
    return std::clamp(total, minReportShare, maxReportShare);
}

const RevenueCatSubscriptionBook::Allowance& RevenueCatSubscriptionBook::allowance(
    const QString& projectID) const {
    static const Allowance none;
    const auto found = allowances_.find(projectID);
    return found != allowances_.end() ? found->second : none;
}

std::vector<QString> RevenueCatSubscriptionBook::dueCustomers(const QString& projectID,
                                                              const Times* events,
                                                              const Now& now) const {
    const Project* known = project(projectID);
    const Allowance& allowed = allowance(projectID);
    const auto most = static_cast<std::size_t>(std::max(allowed.reads(), 0));
    std::vector<QString> chosen;
    if (known == nullptr || most == 0) {
        return chosen;
    }
    QSet<QString> taken;
    const auto take = [&](const QString& customer) {
        if (chosen.size() < most && !taken.contains(customer)) {
            taken.insert(customer);
            chosen.push_back(customer);
        }
    };
    // Newly listed: until read they are missing from the sets altogether.
    for (const QString& customer : known->unread) {
        take(customer);
    }
    // The slow round's candidates: the least lately read. A customer read less than the round
    // less the slices' span ago waits: a small project is not read over and over.
    const std::size_t customers = known->customers();
    const std::size_t full = slice(customers);
    std::vector<std::pair<std::int64_t, QString>> oldest;
    if (full > 0) {
        const auto span =
            static_cast<std::int64_t>((customers + full - 1) / full) * cycleMilliseconds;
        const std::int64_t latest =
            providerNowMs(now) - std::max<std::int64_t>(slowRoundMilliseconds - span, 0);
        for (const auto& [customer, readAt] : known->readAt) {
            if (readAt <= latest) {
                oldest.emplace_back(readAt, customer);
            }
        }
    }
    // Whose events moved since their subscriptions were read, beside the round's slice: they
    // take what the slice leaves of the reads. Customers no listing names are left to the
    // listings.
    const std::size_t round = std::min({static_cast<std::size_t>(std::max(allowed.round, 0)),
                                        oldest.size(), most - chosen.size()});
    const std::size_t forMoved = most - chosen.size() - round;
    std::size_t movedTaken = 0;
    for (const QString& customer : moved(*known, events)) {
        if (movedTaken >= forMoved) {
            break;
        }
        if (!taken.contains(customer)) {
            take(customer);
            ++movedTaken;
        }
    }
    // The round: up to a full slice when the moved customers left room.
    const std::size_t count = std::min(full, most - chosen.size());
    const std::size_t sorted = std::min(oldest.size(), count + movedTaken);
    std::partial_sort(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(sorted),
                      oldest.end());
    const std::size_t until = chosen.size() + count;
    for (std::size_t i = 0; i < sorted && chosen.size() < until; ++i) {
        take(oldest[i].second);
    }
    return chosen;
}

}  // namespace vk
