// Which RevenueCat purchases are new: a sequence of looks at customers, each at a time, and what
// each look announces.

#include "reporting/PurchaseBaselineCoding.h"
#include "reporting/PurchaseTestRecords.h"
#include "reporting/RevenueCatPurchaseLedger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

namespace vk::test {
namespace {

const QString project = QStringLiteral("proj_1");
constexpr std::int64_t hour = 3'600'000;
constexpr std::int64_t day = 24 * hour;

struct Look {
    std::string customer;
    std::vector<EventFields> events;
};

// One step of looks made at `at`, in a run whose first look was at `runFirstLook`.
struct Step {
    std::int64_t at;
    std::int64_t runFirstLook;
    std::vector<Look> looks;
    std::vector<std::string> announced;
};

struct LedgerCase {
    std::string name;
    std::vector<Step> steps;
};

std::vector<PurchaseRevenue> take(const Step& step, UserDefaults& defaults) {
    std::vector<RevenueCatCustomerLook> looks;
    for (const Look& look : step.looks) {
        RevenueCatCustomerLook made{QString::fromStdString(look.customer), {}};
        for (const EventFields& fields : look.events) {
            made.events.push_back(event(fields));
        }
        looks.push_back(std::move(made));
    }
    return RevenueCatPurchaseLedger::newPurchases(looks, project, {step.at, step.runFirstLook},
                                                  defaults);
}

class RevenueCatPurchaseLedgerRule : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(RevenueCatPurchaseLedgerRule, AnnouncesOnlyWhatTheSellerWasNotToldOf) {
    TemporaryDefaults defaults;
    const std::vector<Step>& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::vector<std::string> announced;
        for (const PurchaseRevenue& purchase : take(steps[i], *defaults)) {
            announced.push_back(purchase.id.toStdString());
        }
        EXPECT_EQ(announced, steps[i].announced) << "step " << i;
    }
}

// Times: the first run starts at 10 days; "old" is a day before it.
constexpr std::int64_t run1 = 10 * day;
constexpr std::int64_t old = run1 - day;

INSTANTIATE_TEST_SUITE_P(
    Cases, RevenueCatPurchaseLedgerRule,
    ::testing::Values(
        LedgerCase{"TheFirstLookOnlyRecords",
                   {{run1, run1, {{"a", {ev("a1").occurredAt(run1 + 1)}}}, {}}}},
        LedgerCase{"ANeverLookedCustomersPastIsOld",
                   {{run1, run1, {{"a", {}}}, {}},
                    {run1 + 60'000,
                     run1,
                     {{"b", {ev("b-old").occurredAt(old), ev("b-new").occurredAt(run1 + 30'000)}}},
                     {"b-new"}}}},
        LedgerCase{
            "ALookedCustomersPurchaseSinceItsLookIsNewOnce",
            {{run1, run1, {{"a", {ev("a-old").occurredAt(old)}}}, {}},
             {run1 + 10 * 60'000,
              run1,
              {{"a", {ev("a-new").occurredAt(run1 + 5 * 60'000), ev("a-old").occurredAt(old)}}},
              {"a-new"}},
             {run1 + 20 * 60'000,
              run1,
              {{"a", {ev("a-new").occurredAt(run1 + 5 * 60'000), ev("a-old").occurredAt(old)}}},
              {}}}},
        // Occurred before the last look but recorded after it: within the margin, announced.
        LedgerCase{"ARenewalRecordedLateIsNewWithinTheMargin",
                   {{run1, run1, {{"a", {}}}, {}},
                    {run1 + hour,
                     run1,
                     {{"a",
                       {ev("late").type("RENEWAL").occurredAt(run1 - 30 * 60'000),
                        ev("too-late").type("RENEWAL").occurredAt(run1 - 2 * hour)}}},
                     {"late"}}}},
        // A later run: a customer looked at before is judged by its look, one never looked at
        // by the new run's start, whatever happened in between.
        LedgerCase{"ALaterRunJudgesEachCustomerByItsLastLook",
                   {{run1, run1, {{"a", {}}}, {}},
                    {run1 + day,
                     run1 + day,
                     {{"a", {ev("a-closed").occurredAt(run1 + hour)}},
                      {"b", {ev("b-closed").occurredAt(run1 + hour), ev("b-old").occurredAt(old)}}},
                     {"a-closed"}}}},
        LedgerCase{
            "ACustomerListedTwiceInOneStepGivesItsPurchaseOnce",
            {{run1, run1, {{"a", {}}}, {}},
             {run1 + 60'000,
              run1,
              {{"b", {ev("b1").occurredAt(run1 + 1)}}, {"b", {ev("b1").occurredAt(run1 + 1)}}},
              {"b1"}}}},
        LedgerCase{"OtherTypesAreNeverPurchases",
                   {{run1, run1, {{"a", {}}}, {}},
                    {run1 + 60'000,
                     run1,
                     {{"a", {ev("c1").type("CANCELLATION").occurredAt(run1 + 1)}}},
                     {}}}}),
    [](const auto& testCase) { return testCase.param.name; });

// Twenty events of each of a thousand customers are far more than the baseline keeps: what it
// lets go raises its floor, and none of it comes back as new, however often it is looked at.
TEST(RevenueCatPurchaseLedger, EventsTheBaselineLetGoAreNeverNewAgain) {
    TemporaryDefaults defaults;
    std::vector<Look> looks;
    for (int c = 0; c < 1'000; ++c) {
        Look look{"c" + std::to_string(c), {}};
        for (int n = 0; n < 20; ++n) {
            look.events.push_back(ev("e" + std::to_string(c) + "-" + std::to_string(n))
                                      .occurredAt(run1 + c * 20 + n));
        }
        looks.push_back(std::move(look));
    }
    // The first look of a project, then two that look at everybody again later in the run: one
    // that knows when it looked at them, and one whose looks were lost, so that it meets them as
    // customers new to this run.
    EXPECT_TRUE(take(Step{run1, run1, looks, {}}, *defaults).empty());
    EXPECT_TRUE(take(Step{run1 + 60'000, run1, looks, {}}, *defaults).empty());
    const auto floor = [&] {
        return purchasebaseline::decodeRevenueCatCustomerLooks(
                   *defaults->stored(preference::revenueCatCustomerLooks, project))
            .value()
            .floor;
    };
    EXPECT_EQ(floor(), run1 + 19'000 - 1);  // the newest event let go
    defaults->remove(preference::revenueCatCustomerLooks.key(project));
    EXPECT_TRUE(take(Step{run1 + 120'000, run1, looks, {}}, *defaults).empty());

    const auto seen = purchasebaseline::decodeRevenueCatEvents(
        *defaults->stored(preference::revenueCatPurchaseEvents, project));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->size(), RevenueCatPurchaseLedger::baselineLimit);
    const auto record = purchasebaseline::decodeRevenueCatCustomerLooks(
        *defaults->stored(preference::revenueCatCustomerLooks, project));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->lastLook.size(), 1'000u);
    EXPECT_EQ(record->floor, run1 + 19'000);  // lost with the looks: the baseline's oldest
    // Customer ids are kept only as digests.
    EXPECT_FALSE(record->lastLook.contains(QStringLiteral("c0")));
}

// Looks that cannot be read hold no history: every customer counts as met in this run, so its
// past stays silent; the next look records afresh.
TEST(RevenueCatPurchaseLedger, DamagedLooksCountAsNeverLooked) {
    TemporaryDefaults defaults;
    (void)take(Step{run1, run1, {{"a", {}}}, {}}, *defaults);
    defaults->set(preference::revenueCatCustomerLooks, project, QByteArray("not a list"));
    const auto announced = take(
        Step{run1 + day,
             run1 + day,
             {{"a",
               {ev("a-before").occurredAt(run1 + hour), ev("a-after").occurredAt(run1 + day + 1)}}},
             {}},
        *defaults);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].id, QStringLiteral("a-after"));
    EXPECT_TRUE(purchasebaseline::decodeRevenueCatCustomerLooks(
        *defaults->stored(preference::revenueCatCustomerLooks, project)));
}

// A baseline that cannot be read takes the looks with it: a customer looked at in an earlier run
// is then judged as never looked at, so its purchase told then is not told again, though it is
// no longer in the baseline and occurred within the hour before its last look.
TEST(RevenueCatPurchaseLedger, ABaselineThatCannotBeReadTakesTheLooksWithIt) {
    TemporaryDefaults defaults;
    const std::int64_t run2 = run1 + 20 * 60'000;
    (void)take(Step{run1, run1, {{"a", {}}, {"b", {}}}, {}}, *defaults);
    const auto b1 = ev("b1").occurredAt(run1 + 5 * 60'000);
    ASSERT_EQ(take(Step{run1 + 10 * 60'000, run1, {{"b", {b1}}}, {}}, *defaults).size(), 1u);
    defaults->set(preference::revenueCatPurchaseEvents, project, QByteArray("not a list"));

    // The next run's first hand-over reaches only "a"; its next one "b".
    EXPECT_TRUE(take(Step{run2, run2, {{"a", {}}}, {}}, *defaults).empty());
    EXPECT_TRUE(take(Step{run2 + 60'000, run2, {{"b", {b1}}}, {}}, *defaults).empty());
    const auto after =
        take(Step{run2 + 120'000, run2, {{"b", {b1, ev("b2").occurredAt(run2 + 90'000)}}}, {}},
             *defaults);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, QStringLiteral("b2"));
}

// A ledger writes its records when a hand-over announces a purchase, otherwise at most every
// 30 s, on save() and when it goes; reading them back gives what it decided on.
TEST(RevenueCatPurchaseLedger, WritesWhenItAnnouncesEveryThirtySecondsAndOnSave) {
    TemporaryDefaults defaults;
    std::int64_t steady = 0;
    const auto looks = [&] {
        return defaults->stored(preference::revenueCatCustomerLooks, project);
    };
    const auto lookAt = [](const char* customer, std::vector<EventFields> events = {}) {
        RevenueCatCustomerLook look{QString::fromLatin1(customer), {}};
        for (const EventFields& fields : events) {
            look.events.push_back(event(fields));
        }
        return std::vector<RevenueCatCustomerLook>{look};
    };
    {
        RevenueCatPurchaseLedger ledger(defaults.shared(), [&steady] { return steady; });
        EXPECT_TRUE(ledger.take(lookAt("a"), project, {run1, run1}).empty());
        const auto first = looks();
        ASSERT_TRUE(first);

        steady = 10'000;
        (void)ledger.take(lookAt("b"), project, {run1 + 10'000, run1});
        EXPECT_EQ(looks(), first);
        steady = 20'000;
        EXPECT_EQ(ledger
                      .take(lookAt("c", {ev("c1").occurredAt(run1 + 15'000)}), project,
                            {run1 + 20'000, run1})
                      .size(),
                  1u);
        const auto announced = looks();
        EXPECT_NE(announced, first);
        EXPECT_TRUE(purchasebaseline::storedRevenueCatEvents(*defaults, project)
                        ->contains(QStringLiteral("c1")));

        steady = 45'000;
        (void)ledger.take(lookAt("d"), project, {run1 + 45'000, run1});
        EXPECT_EQ(looks(), announced);
        steady = 50'000;
        (void)ledger.take(lookAt("e"), project, {run1 + 50'000, run1});
        const auto timed = looks();
        EXPECT_NE(timed, announced);

        steady = 51'000;
        (void)ledger.take(lookAt("f"), project, {run1 + 51'000, run1});
        EXPECT_EQ(looks(), timed);
        ledger.save();
        EXPECT_NE(looks(), timed);
        (void)ledger.take(lookAt("g"), project, {run1 + 52'000, run1});
    }
    const auto kept = purchasebaseline::decodeRevenueCatCustomerLooks(*looks());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->lastLook.size(), 7u);
}

// Once the store holds a look at every customer, looks that only move a customer's time forward
// are not written, not even at the end of a step (save()), only at quit: lost with a killed run,
// the earlier looks and the baseline written with them still announce every purchase once. A
// look at a new customer is written within the interval.
TEST(RevenueCatPurchaseLedger, LooksThatOnlyMoveForwardWaitForQuit) {
    TemporaryDefaults defaults;
    std::int64_t steady = 0;
    const auto lookAt = [](const char* customer, std::vector<EventFields> events = {}) {
        RevenueCatCustomerLook look{QString::fromLatin1(customer), {}};
        for (const EventFields& fields : events) {
            look.events.push_back(event(fields));
        }
        return look;
    };
    const auto stored = [&defaults] {
        return std::pair{defaults->stored(preference::revenueCatPurchaseEvents, project),
                         defaults->stored(preference::revenueCatCustomerLooks, project)};
    };
    const EventFields a1 = ev("a1").occurredAt(run1 + 50 * 60'000);
    TemporaryDefaults killed;  // the store as a run killed after its last step leaves it
    {
        RevenueCatPurchaseLedger ledger(defaults.shared(), [&steady] { return steady; });
        (void)ledger.take({lookAt("a"), lookAt("b")}, project, {run1, run1});
        steady = hour;
        ASSERT_EQ(ledger.take({lookAt("a", {a1})}, project, {run1 + hour, run1}).size(), 1u);
        const auto announced = stored();
        ASSERT_TRUE(announced.first && announced.second);

        for (int step = 2; step <= 4; ++step) {
            steady = step * hour;
            EXPECT_TRUE(
                ledger.take({lookAt("a", {a1}), lookAt("b")}, project, {run1 + step * hour, run1})
                    .empty());
            ledger.save();
            EXPECT_EQ(stored(), announced) << "step " << step;
        }
        killed->setData(preference::revenueCatPurchaseEvents.key(project), *announced.first);
        killed->setData(preference::revenueCatCustomerLooks.key(project), *announced.second);

        steady = 4 * hour + 1'000;
        (void)ledger.take({lookAt("c")}, project, {run1 + 4 * hour, run1});
        const auto looks =
            purchasebaseline::decodeRevenueCatCustomerLooks(*stored().second).value();
        EXPECT_EQ(looks.lastLook.size(), 3u) << "the new customer's look is written at once";
    }
    const auto atQuit = purchasebaseline::decodeRevenueCatCustomerLooks(*stored().second).value();
    EXPECT_EQ(std::ranges::max(atQuit.lastLook | std::views::values), run1 + 4 * hour);

    // The next launch after the kill: a1 is not announced again, and what a and b bought while
    // the application was closed is.
    const std::int64_t run2 = run1 + 6 * hour;
    RevenueCatPurchaseLedger next(killed.shared(), [&steady] { return steady; });
    const auto found = next.take({lookAt("a", {a1, ev("a2").occurredAt(run1 + 5 * hour)}),
                                  lookAt("b", {ev("b1").occurredAt(run1 + 5 * hour)})},
                                 project, {run2, run2});
    std::vector<QString> ids;
    for (const PurchaseRevenue& purchase : found) {
        ids.push_back(purchase.id);
    }
    EXPECT_EQ(ids, (std::vector<QString>{QStringLiteral("a2"), QStringLiteral("b1")}));
}

// A purchase taken for an alert stays untold in every write (the periodic one, save() at quit,
// the ledger's going) until the records handed to the alert are written: a run ended before its
// banner leaves it to the next launch, whose next look at the customer announces it, although
// that run reached the customer long after its first look; once told, it is never told again.
TEST(RevenueCatPurchaseLedger, APurchaseStaysUntoldInTheStoreUntilItsRecordsAreWritten) {
    TemporaryDefaults defaults;
    std::int64_t steady = 0;
    const auto lookAt = [](const char* customer, std::vector<EventFields> events = {}) {
        RevenueCatCustomerLook look{QString::fromLatin1(customer), {}};
        for (const EventFields& fields : events) {
            look.events.push_back(event(fields));
        }
        return std::vector<RevenueCatCustomerLook>{look};
    };
    const auto stored = [&defaults] {
        return purchasebaseline::storedRevenueCatEvents(*defaults, project)
            .value_or(std::map<QString, std::int64_t>{});
    };
    const EventFields bought = ev("c1").occurredAt(run1 + 1'000);
    PurchaseRecords told;
    {
        RevenueCatPurchaseLedger ledger(defaults.shared(), [&steady] { return steady; });
        (void)ledger.take(lookAt("a"), project, {run1, run1});
        // Two hours into the run, past the write interval: the take writes its records.
        steady = 2 * hour;
        ASSERT_EQ(
            ledger.take(lookAt("c", {bought}), project, {run1 + 2 * hour, run1}, &told).size(), 1u);
        ASSERT_TRUE(told);
        EXPECT_EQ(told.store, defaults.shared());
        EXPECT_FALSE(stored().contains(QStringLiteral("c1")));
        ledger.save();
        EXPECT_FALSE(stored().contains(QStringLiteral("c1")));
        // Another look, nothing new: still untold, and nothing for the alert to write.
        PurchaseRecords none;
        EXPECT_TRUE(
            ledger.take(lookAt("c", {bought}), project, {run1 + 3 * hour, run1}, &none).empty());
        EXPECT_FALSE(none);
    }
    told.write();  // the ledger is gone with its run: nothing is written
    EXPECT_FALSE(stored().contains(QStringLiteral("c1")));

    const std::int64_t run2 = run1 + 5 * hour;
    PurchaseRecords toldAgain;
    {
        RevenueCatPurchaseLedger ledger(defaults.shared(), [&steady] { return steady; });
        (void)ledger.take(lookAt("a"), project, {run2, run2});
        const auto again =
            ledger.take(lookAt("c", {bought}), project, {run2 + 60'000, run2}, &toldAgain);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].id, QStringLiteral("c1"));
        toldAgain.write();
        EXPECT_TRUE(stored().contains(QStringLiteral("c1")));
    }
    RevenueCatPurchaseLedger ledger(defaults.shared(), [&steady] { return steady; });
    (void)ledger.take(lookAt("a"), project, {run2 + hour, run2 + hour});
    EXPECT_TRUE(
        ledger.take(lookAt("c", {bought}), project, {run2 + hour + 60'000, run2 + hour}).empty());
}

// A project's records removed from the store (the account forgotten) are forgotten in memory
// too: the ledger writes nothing of them back, and its next look only records afresh.
TEST(RevenueCatPurchaseLedger, RecordsRemovedFromTheStoreAreNotWrittenBack) {
    TemporaryDefaults defaults;
    RevenueCatPurchaseLedger ledger(defaults.shared(), [] { return std::int64_t{0}; });
    (void)ledger.take({{QStringLiteral("a"), {}}}, project, {run1, run1});
    RevenueCatPurchaseLedger::forgetEveryProject(*defaults);
    ledger.save();
    EXPECT_TRUE(defaults->keys().isEmpty());
    const std::vector<RevenueCatCustomerLook> again{
        {QStringLiteral("a"), {event(ev("a1").occurredAt(run1 + 60'000))}}};
    EXPECT_TRUE(ledger.take(again, project, {run1 + 120'000, run1}).empty());
}

TEST(RevenueCatPurchaseLedger, ForgettingRemovesEveryProjectsRecordsAndNothingElse) {
    TemporaryDefaults defaults;
    for (const char* id : {"p1", "p2"}) {
        (void)RevenueCatPurchaseLedger::newPurchases(
            {{QStringLiteral("a"), {}}}, QString::fromLatin1(id), {run1, run1}, *defaults);
    }
    defaults->set(preference::stripePurchaseSnapshot, QStringLiteral("acct_1"), QByteArray("x"));
    RevenueCatPurchaseLedger::forgetEveryProject(*defaults);
    EXPECT_EQ(defaults->keys(),
              QStringList{QStringLiteral("notifications.stripePurchaseSnapshot.acct_1")});
}

}  // namespace
}  // namespace vk::test
