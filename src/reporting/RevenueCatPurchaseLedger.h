#pragma once

#include "platform/UserDefaults.h"
#include "reporting/PurchaseRevenue.h"
#include "revenuecat/RevenueCatCustomerEvent.h"
#include "revenuecat/RevenueCatEventScan.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vk {

// What a RevenueCat project's purchase alerts have been through: which purchases the seller has
// been told of, and when each customer was last looked at. The activity feed's automatic loads
// look at a project's customers a few hundred at a time, one pass over all of them every few
// minutes, and hand every answered lookup here; this decides which of its purchases are new.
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
//   - a customer without a look, or whose look was trimmed, holds no history for this run:
//     what it did before the run's first look is old. This is what keeps a launch from
//     announcing the past of customers an earlier launch never reached, or a customer that came
//     back to the listing, at the cost of a purchase made while the app was closed by a customer
//     never looked at.
// Looks are stored as they are made, so a launch ended mid-pass or killed leaves every look it
// recorded; a purchase made while the app was closed by a customer looked at before is announced
// at the next look.
class RevenueCatPurchaseLedger {
public:
    // How late RevenueCat may record an event and still have it announced.
    static constexpr std::int64_t lateRecordingMarginMs = 3'600'000;
    // The baseline's events and the customers whose last look is kept.
    static constexpr std::size_t baselineLimit = 1'000;
    static constexpr std::size_t customerLimit = 1'000;

    struct Moments {
        // When the looks were made (a moment before their requests left).
        std::int64_t lookedAt = 0;
        // This run's first automatic look at the project.
        std::int64_t runFirstLook = 0;
    };

    // The purchases among `looks` to announce, in look and event order; records the events and
    // the looks either way, so a store whose alerts are off stays current.
    static std::vector<PurchaseRevenue> newPurchases(
        const std::vector<RevenueCatCustomerLook>& looks, const QString& projectID, Moments moments,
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
};

}  // namespace vk
