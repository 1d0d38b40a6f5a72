#pragma once

#include "platform/UserDefaults.h"
#include "reporting/PurchaseBaselineCoding.h"
#include "reporting/PurchaseRecords.h"
#include "reporting/PurchaseRevenue.h"
#include "revenuecat/RevenueCatCustomerEvent.h"
#include "revenuecat/RevenueCatEventScan.h"

#include <QMetaObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vk {

// What a RevenueCat project's purchase alerts have been through: which purchases the seller has
// been told of, and when each customer was last looked at. The activity feed's automatic loads
// look at a project's customers a few hundred at a time, one pass over all of them every few
// minutes, and hand every answered lookup here; this decides which of its purchases are new.
//
// Every time here is on RevenueCat's clock (ms since 1970), never the computer's: an event's time
// is RevenueCat's, and so is a look's, taken from the Date of the answer that made it (whole
// seconds, so a look counts as made up to a second early: an event of that second is weighed
// again at the next look, and the baseline keeps it from being announced twice). The computer's
// clock may be hours off, or be stepped while the application runs, without any purchase being
// lost or told twice. Only a look whose answer carried no readable Date is timed by the
// computer's clock, moved by the difference to RevenueCat's last seen (see Moments).
//
// A purchase or renewal event E of customer C is announced exactly when all of these hold:
//   1. the project has a baseline: its very first look only records what it finds;
//   2. E's identifier is not in the baseline, and E occurred after the baseline's floor;
//   3. E occurred after the last look at C less the late-recording margin, or, for a customer
//      never looked at (or forgotten, below), after this run's first look at the project.
//
// The state, kept per project in the given store beside one another, and the invariants that
// tie it together:
//   - the baseline ("notifications.revenueCatPurchaseEvents.<project>"): the identifier and time
//     of every purchase event that went through here and occurred after the floor, the newest
//     1,000. Invariant: an event that went through here is in the baseline or occurred at or
//     before the floor. So (2) never lets one purchase be announced twice, however many
//     customers, passes or launches the baseline has seen; trimming only raises the floor.
//   - the looks ("notifications.revenueCatCustomerLooks.<project>"): per customer (by a digest
//     of its identifier) the time of the last look, at most 1,000 customers, the newest looks;
//     and the floor. Invariant: every event RevenueCat had recorded for C when it was looked at
//     went through here. RevenueCat records some events late (a renewal an hour after it
//     happened, say); the margin of (3) lets those through once, and (2) keeps the others out.
//     The looks vouch only for the baseline they were stored with: a baseline that cannot be
//     read (or is missing) takes the looks with it, and every customer then counts as never
//     looked at, so what was announced before is not announced again.
//   - a customer without a look, or whose look was trimmed, holds no history for this run:
//     what it did before the run's first look is old. This is what keeps a launch from
//     announcing the past of customers an earlier launch never reached, or a customer that came
//     back to the listing, at the cost of a purchase made while the app was closed by a customer
//     never looked at.
//
// A ledger keeps the records in memory and writes to the store only what the alerts need there,
// since every write replaces the whole preferences file:
//   - at once, when a look announces a purchase (and when its banner's records write it as told);
//   - within writeIntervalMs (at a later hand-over, or at save(), the end of each step), when a
//     look reached a customer the store holds no look of (new in the listing, or never reached
//     before), or made the project's first baseline. Lost with a killed run, such a look would
//     make its customer count as never looked at for the next run, which drops an alert for a
//     purchase made while the application was closed;
//   - at quit, and as the ledger goes, everything else: looks that only move a customer's time
//     forward. Lost with a killed run, such a look leaves the earlier look in the store, written
//     together with the baseline it vouches for: the next run weighs that customer's events from
//     the earlier look on again, and the baseline keeps out every one already announced, so
//     nothing is announced twice and nothing dropped (a purchase RevenueCat recorded more than the
//     margin late may then be announced where the killed run let it go as too late).
// So a run with every customer looked at once writes the ledger only for purchases and new
// customers. A purchase it announces stays untold in every write until its banner: its event is
// left out of the baseline written, and its customer's look written counts as made no later than
// the margin after the purchase, so that a run ended before the banner leaves the purchase to the
// next launch. The records the announcement carries (take()'s `told`) write it as told.
class RevenueCatPurchaseLedger {
public:
    // How late RevenueCat may record an event and still have it announced.
    static constexpr std::int64_t lateRecordingMarginMs = 3'600'000;
    // The baseline's events and the customers whose last look is kept.
    static constexpr std::size_t baselineLimit = 1'000;
    static constexpr std::size_t customerLimit = 1'000;
    // How long looks at customers the store holds no look of may wait in memory for their write.
    static constexpr std::int64_t writeIntervalMs = 30'000;

    struct Moments {
        // On RevenueCat's clock: when a look whose answer gave no time of its own was made.
        std::int64_t lookedAt = 0;
        // On RevenueCat's clock: this run's first automatic look at the project.
        std::int64_t runFirstLook = 0;
    };

    // Milliseconds of a clock that only goes forward (not the wall clock, which time sync may
    // step back): when the records were last written.
    using SteadyClock = std::function<std::int64_t()>;

    // A ledger on `store`, which holds the records of every project; its writes at quit and on
    // destruction go there too.
    explicit RevenueCatPurchaseLedger(std::shared_ptr<UserDefaults> store,
                                      SteadyClock steadyClock = {});
    ~RevenueCatPurchaseLedger();
    RevenueCatPurchaseLedger(const RevenueCatPurchaseLedger&) = delete;
    RevenueCatPurchaseLedger& operator=(const RevenueCatPurchaseLedger&) = delete;

    // The purchases among `looks` to announce, in look and event order; records the events and
    // the looks either way, so a store whose alerts are off stays current. The records reach the
    // store before this returns when a purchase is announced, or when they hold a look the store
    // lacks (see above) and the last write is writeIntervalMs old. With `told`, the purchases
    // stay untold in the store until the records it is given are written (the notifier writes
    // them just before their banner).
    std::vector<PurchaseRevenue> take(const std::vector<RevenueCatCustomerLook>& looks,
                                      const QString& projectID, Moments moments,
                                      PurchaseRecords* told = nullptr);
    // Writes every project's records that hold what the alerts need on disk (a look the store
    // lacks); looks that only move forward wait for quit, or for the ledger's going.
    void save();
    // Forgets every project's records, in memory and in the store (the account is gone).
    void forgetEveryProject();

    // The same rule on records read from `defaults` and written back at once: one step's looks.
    static std::vector<PurchaseRevenue> newPurchases(
        const std::vector<RevenueCatCustomerLook>& looks, const QString& projectID, Moments moments,
        UserDefaults& defaults);
    // Events read without a look at their customers: only rules 1 and 2 decide, so that they
    // keep the baseline's invariant; the looks are left as they are but for the floor.
    static std::vector<PurchaseRevenue> newPurchases(
        const std::vector<RevenueCatCustomerEvent>& events, const QString& projectID,
        UserDefaults& defaults);

    // Events of these types are purchases: "PURCHASE" or "RENEW" in the type, in any case.
    static bool isPurchase(const RevenueCatCustomerEvent& event);
    // The alert's record of a purchase event of `projectID`.
    static PurchaseRevenue purchase(const RevenueCatCustomerEvent& event, const QString& projectID);

    // Keeps the `limit` newest entries of `times` (by time; entries of one time in key order);
    // gives the time of the newest one left out, when any was.
    static std::optional<std::int64_t> keepNewest(std::map<QString, std::int64_t>& times,
                                                  std::size_t limit);

    // Removes what every project's alerts have been through (the account is gone).
    static void forgetEveryProject(UserDefaults& defaults);

private:
    // A purchase announced and not yet told: its customer (by digest) and its time.
    struct Untold {
        QString customer;
        std::int64_t occurredAt = 0;
    };
    // One project's records as the rule works on them.
    struct Records {
        bool hasBaseline = false;
        std::map<QString, std::int64_t> seen;
        RevenueCatCustomerLooks looks;
        // By event identifier: the purchases whose banner is still to show.
        std::map<QString, Untold> untold;
        // Changed since the last write.
        bool unwritten = false;
        // Holds, since the last write, a look at a customer the store has none of, or the
        // project's first baseline: owed to the store within writeIntervalMs.
        bool owed = false;
        std::optional<std::int64_t> writtenAt;
    };

    static Records read(const UserDefaults& defaults, const QString& projectID);
    static std::vector<PurchaseRevenue> decide(Records& records,
                                               const std::vector<RevenueCatCustomerLook>& looks,
                                               const QString& projectID, Moments moments,
                                               bool withholds = false);
    static void write(Records& records, UserDefaults& defaults, const QString& projectID);
    // The purchases of these events were told: they are written as such.
    void tell(const QString& projectID, const std::vector<QString>& eventIDs);
    // Writes every project's records that changed since their last write (at quit, and as the
    // ledger goes).
    void saveEverything();
    std::int64_t steadyNow() const;

    std::shared_ptr<UserDefaults> store_;
    SteadyClock steadyClock_;
    std::map<QString, Records> projects_;
    QMetaObject::Connection quitting_;
    QMetaObject::Connection forgotten_;
    // What the records handed to the notifier reach this ledger through, while it lives.
    std::shared_ptr<RevenueCatPurchaseLedger*> self_;
};

}  // namespace vk
