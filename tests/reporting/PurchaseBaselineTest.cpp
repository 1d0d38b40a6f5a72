/*
 * Checks that purchases are told apart as new or already known by comparing each refresh with a
 * baseline kept in the preferences store. A test hands records to stripeNewPurchases or
 * revenueCatNewPurchases together with a temporary store, then looks at the returned purchases, at
 * the stored bytes decoded again, or at both. The store is the state that links one call to the
 * next, so calls must run in order on the same store: the first one for an account or project sets
 * the baseline and reports nothing. Later tests take the baseline encoding by itself, including
 * data that must be refused, and the last one covers the lists of muted sources.
 */
#include "platform/BinaryPropertyList.h"
#include "reporting/PurchaseBaselineCoding.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "reporting/PurchaseTestRecords.h"
#include "reporting/RevenueCatPurchaseLedger.h"

#include "common/SharedReferenceTree.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vk::test {
namespace {

using test::ev;
using test::event;
using test::EventFields;
using test::payment;

// The account or project identifier is the tail of the key, so these two match the "acct_1" and
// "proj_1" passed to the calls. A test that uses another identifier has to build its own key.
const QString stripeKey = QStringLiteral("notifications.stripePurchaseSnapshot.acct_1");
const QString revenueCatKey = QStringLiteral("notifications.revenueCatPurchaseEvents.proj_1");

// Keeps the order of the purchases and any duplicates, so comparing the result with a list also
// checks order and "reported once".
std::vector<std::string> ids(const std::vector<PurchaseRevenue>& purchases) {
    std::vector<std::string> result;
    for (const PurchaseRevenue& purchase : purchases) {
        result.push_back(purchase.id.toStdString());
    }
    return result;
}

// --- Stripe ---

struct StripeCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the suite and hold
    // only letters, digits and underscores.
    std::string name;
    // Has one entry per call, and an entry may be empty: a refresh that found no payments is still
    // a call.
    std::vector<std::vector<StripePaymentIntent>> calls;  // successive automatic refreshes
    std::vector<std::vector<std::string>> reported;       // what each call reports
};

// Holds no state of its own; the store is created in the test body, so no case sees another's
// baseline.
class StripeBaseline : public ::testing::TestWithParam<StripeCase> {};

// Plays one case as a sequence of refreshes and compares the identifiers after each call, so a
// failure names the call that went wrong.
TEST_P(StripeBaseline, ReportsWhatIsNewSinceTheLastCall) {
    // Lives outside the loop on purpose: with a new store per call, each call would be a first
    // call and report nothing.
    test::TemporaryDefaults defaults;
    const StripeCase& table = GetParam();
    // Must stop the test rather than just record a failure, as the loop indexes both lists with
    // the same number.
    ASSERT_EQ(table.calls.size(), table.reported.size());
    for (std::size_t call = 0; call < table.calls.size(); ++call) {
        const auto purchases = PurchaseSoundNotifier::stripeNewPurchases(
            table.calls[call], QStringLiteral("acct_1"), *defaults);
        EXPECT_EQ(ids(purchases), table.reported[call]) << "call " << call;
    }
}

// In these tables {{}} under the reported lists means one call that reports nothing, not zero
// calls. Cases that begin with an empty call use it to set the baseline, so what the second call
// returns depends on the payments alone. In OnlyExactlySucceededWithAnAmountCounts, for example,
// five payments arrive on an empty baseline and one passes: amounts 0 and -5, the capitalised
// status and the open payment are all dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripeBaseline,
    ::testing::Values(
        StripeCase{"FirstCallStoresAndReportsNothing",
                   {{payment("pi_1", "succeeded"), payment("pi_2", "succeeded")}},
                   {{}}},
        StripeCase{"NewSucceededPaymentIsReportedOnce",
                   {{payment("pi_1", "succeeded")},
                    {payment("pi_2", "succeeded"), payment("pi_1", "succeeded")},
                    {payment("pi_2", "succeeded"), payment("pi_1", "succeeded")}},
                   {{}, {"pi_2"}, {}}},
        StripeCase{"ProcessingThenSucceededIsReportedOnce",
                   {{payment("pi_1", "processing")},
                    {payment("pi_1", "succeeded")},
                    {payment("pi_1", "succeeded")}},
                   {{}, {"pi_1"}, {}}},
        StripeCase{"AnEmptyFirstReadIsStillABaseline",
                   {{}, {payment("pi_1", "succeeded")}},
                   {{}, {"pi_1"}}},
        StripeCase{"OnlyExactlySucceededWithAnAmountCounts",
                   {{},
                    {payment("pi_zero", "succeeded", 0), payment("pi_neg", "succeeded", -5),
                     payment("pi_case", "Succeeded"), payment("pi_open", "requires_payment_method"),
                     payment("pi_ok", "succeeded", 1)}},
                   {{}, {"pi_ok"}}},
        StripeCase{"PaymentsKeepTheirGivenOrder",
                   {{}, {payment("pi_b", "succeeded", 1, 10), payment("pi_a", "succeeded", 1, 20)}},
                   {{}, {"pi_b", "pi_a"}}}),
    [](const auto& testCase) { return testCase.param.name; });

// The amount arrives in minor units, and the currency decides how many decimals they stand for:
// 1999 usd is 19.99, 500 jpy stays 500 because the yen has none, and 1500 kwd is 1.500 because the
// dinar has three.
TEST(StripeBaselineRecord, CarriesTheExactAmountAndUpperCasedCurrency) {
    test::TemporaryDefaults defaults;
    // Sets an empty baseline. Without this call the next one would be the first for the account
    // and return nothing.
    PurchaseSoundNotifier::stripeNewPurchases({}, QStringLiteral("acct_1"), *defaults);
    const auto purchases =
        PurchaseSoundNotifier::stripeNewPurchases({payment("pi_usd", "succeeded", 1999, 1, "usd"),
                                                   payment("pi_jpy", "succeeded", 500, 2, "jpy"),
                                                   payment("pi_kwd", "succeeded", 1500, 3, "kwd")},
                                                  QStringLiteral("acct_1"), *defaults);
    // Guards the indexing below, which would run past the end of a shorter result.
    ASSERT_EQ(purchases.size(), 3u);
    EXPECT_EQ(purchases[0],
              (PurchaseRevenue{QStringLiteral("pi_usd"), QStringLiteral("Stripe"),
                               QStringLiteral("acct_1"), DecimalAmount::fromMinorUnits(1999, 2),
                               QStringLiteral("USD")}));
    EXPECT_EQ(purchases[1].amount->text(), "500");
    // The text drops trailing zeros, so 1.500 reads "1.5".
    EXPECT_EQ(purchases[2].amount->text(), "1.5");
    EXPECT_EQ(purchases[2].currency, QStringLiteral("KWD"));
}

// Payment number n is created at time n, which makes the cut easy to work out: of times 0 to 599
// the newest 500 are 100 to 599.
TEST(StripeBaselineRecord, KeepsTheNewest500ByCreationTime) {
    test::TemporaryDefaults defaults;
    std::vector<StripePaymentIntent> payments;
    for (int index = 0; index < 600; ++index) {
        // Given oldest first, so the order of the call is not what decides.
        payments.push_back(
            payment(("pi_" + std::to_string(index)).c_str(), "succeeded", 100, index));
    }
    PurchaseSoundNotifier::stripeNewPurchases(payments, QStringLiteral("acct_1"), *defaults);

    // Decodes the stored bytes directly, since the notifier's return value says nothing about what
    // was kept. This first call returns no purchases however many it stores.
    const auto stored = purchasebaseline::decodeStripeSnapshots(*defaults->data(stripeKey));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 500u);
    EXPECT_EQ(stored->front(),
              (StripePaymentSnapshot{QStringLiteral("pi_599"), QStringLiteral("succeeded"), 599}));
    // The baseline is stored newest first, so the last entry is the oldest one kept: 600 - 500 =
    // 100.
    EXPECT_EQ(stored->back().id, QStringLiteral("pi_100"));

    // A payment that fell out of the baseline counts as unknown again.
    const auto again = PurchaseSoundNotifier::stripeNewPurchases(
        {payment("pi_99", "succeeded", 100, 99), payment("pi_100", "succeeded", 100, 100)},
        QStringLiteral("acct_1"), *defaults);
    // Both payments were in the first call, one on each side of the cut. pi_100 is still in the
    // baseline and stays quiet, while pi_99 was dropped and is reported.
    EXPECT_EQ(ids(again), std::vector<std::string>{"pi_99"});
}

TEST(StripeBaselineRecord, UnreadableBaselineCountsAsNoneAndIsRewritten) {
    test::TemporaryDefaults defaults;
    // The second value has the eight-byte header of a binary property list and two more bytes, so
    // it gets past a check of the header alone and must fail later. Each pass overwrites the good
    // baseline that the pass before left behind.
    for (const QByteArray& junk : {QByteArray("not a plist"), QByteArray("bplist00\x01\x02", 10)}) {
        defaults->setData(stripeKey, junk);
        // Tells "no baseline" from "empty baseline": if the junk were read as an empty list, pi_1
        // would be new and be reported.
        EXPECT_TRUE(PurchaseSoundNotifier::stripeNewPurchases({payment("pi_1", "succeeded")},
                                                              QStringLiteral("acct_1"), *defaults)
                        .empty());
        // Shows that the same call replaced the junk with a readable baseline holding pi_1, so the
        // next refresh can compare again.
        const auto stored = purchasebaseline::decodeStripeSnapshots(*defaults->data(stripeKey));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->size(), 1u);
    }
    // A readable plist of another shape is no baseline either.
    defaults->setData(stripeKey,
                      *purchasebaseline::encodeRevenueCatEvents({{QStringLiteral("e"), 1}}));
    // The stored value here is a map from event to time, where a list of payments is expected.
    // pi_2 was in no earlier baseline, so an empty result means that the value was taken as no
    // baseline at all.
    EXPECT_TRUE(PurchaseSoundNotifier::stripeNewPurchases({payment("pi_2", "succeeded")},
                                                          QStringLiteral("acct_1"), *defaults)
                    .empty());
}

TEST(StripeBaselineRecord, EachAccountHasItsOwnBaselineUnderAVerbatimKey) {
    test::TemporaryDefaults defaults;
    // The slash, space and equals sign would show up any escaping or trimming of the identifier in
    // the key.
    const QString odd = QStringLiteral("acct/odd id=1");
    PurchaseSoundNotifier::stripeNewPurchases({}, odd, *defaults);
    // An empty refresh must still write a value, because its presence is what makes the next call
    // a later one.
    EXPECT_TRUE(defaults->data(QStringLiteral("notifications.stripePurchaseSnapshot.") + odd));
    // The other account has no baseline yet: its first call reports nothing.
    EXPECT_TRUE(PurchaseSoundNotifier::stripeNewPurchases({payment("pi_1", "succeeded")},
                                                          QStringLiteral("acct_2"), *defaults)
                    .empty());
    // The call for acct_2 left this account's empty baseline alone, so the same payment identifier
    // is new here.
    EXPECT_EQ(
        PurchaseSoundNotifier::stripeNewPurchases({payment("pi_1", "succeeded")}, odd, *defaults)
            .size(),
        1u);
}

// --- RevenueCat ---

struct RevenueCatCase {
    // Also used as the suffix of the test's name, under the same limits as in StripeCase.
    std::string name;
    // Holds field builders rather than finished events, so a row spells out just the fields that
    // matter to it; the test body turns them into events.
    std::vector<std::vector<EventFields>> calls;
    std::vector<std::vector<std::string>> reported;
};

class RevenueCatBaseline : public ::testing::TestWithParam<RevenueCatCase> {};

// Works like the Stripe test above, with one store for all calls of a case, plus a step that
// builds the events.
TEST_P(RevenueCatBaseline, ReportsWhatIsNewSinceTheLastCall) {
    test::TemporaryDefaults defaults;
    const RevenueCatCase& table = GetParam();
    ASSERT_EQ(table.calls.size(), table.reported.size());
    for (std::size_t call = 0; call < table.calls.size(); ++call) {
        // Starts empty for each call. If events piled up across calls, a case could not show what
        // happens when an earlier event is absent from a later refresh.
        std::vector<RevenueCatCustomerEvent> events;
        for (const EventFields& fields : table.calls[call]) {
            events.push_back(event(fields));
        }
        const auto purchases = PurchaseSoundNotifier::revenueCatNewPurchases(
            events, QStringLiteral("proj_1"), *defaults);
        EXPECT_EQ(ids(purchases), table.reported[call]) << "call " << call;
    }
}

// An event is known by its own identifier, not its type: ev_1 stored as INITIAL_PURCHASE is not
// new when it returns as a renewal. Types that are not purchases leave no trace, so ev_1 seen
// first as CANCELLATION is still reported when it comes as INITIAL_PURCHASE. The last case stores
// a map with nothing in it, which must count as a baseline, or ev_1 would be swallowed as part of
// a first call.
INSTANTIATE_TEST_SUITE_P(
    Cases, RevenueCatBaseline,
    ::testing::Values(
        RevenueCatCase{"FirstCallStoresAndReportsNothing", {{ev("ev_1")}}, {{}}},
        RevenueCatCase{
            "NewPurchaseAndRenewalAreReportedOnce",
            {{ev("ev_1")},
             {ev("ev_2").type("RENEWAL"), ev("ev_3").type("NON_RENEWING_PURCHASE"), ev("ev_1")},
             {ev("ev_2").type("RENEWAL")}},
            {{}, {"ev_2", "ev_3"}, {}}},
        RevenueCatCase{"TransactionIdentifierNamesThePurchase",
                       {{}, {ev("ev_1").transactionID("tx_9")}},
                       {{}, {"tx_9"}}},
        RevenueCatCase{"SeenEventIsNotNewUnderAnotherType",
                       {{ev("ev_1").type("INITIAL_PURCHASE")}, {ev("ev_1").type("renewal")}},
                       {{}, {}}},
        RevenueCatCase{"OtherTypesAreNeitherReportedNorStored",
                       {{},
                        {ev("ev_1").type("CANCELLATION"), ev("ev_2").type("EXPIRATION")},
                        {ev("ev_1").type("INITIAL_PURCHASE")}},
                       {{}, {}, {"ev_1"}}},
        RevenueCatCase{"AnEmptyStoredMapIsStillABaseline",
                       {{ev("ev_x").type("CANCELLATION")}, {ev("ev_1")}},
                       {{}, {"ev_1"}}}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(RevenueCatBaselineRecord, PriceAndCurrencyAsTheEventGivesThem) {
    test::TemporaryDefaults defaults;
    // Sets the empty baseline that lets both events below count as new.
    PurchaseSoundNotifier::revenueCatNewPurchases({}, QStringLiteral("proj_1"), *defaults);
    const auto purchases = PurchaseSoundNotifier::revenueCatNewPurchases(
        {event(ev("ev_1").price(9.99).currency("eur")),
         event(ev("ev_2").price(std::nullopt).currency(std::nullopt))},
        QStringLiteral("proj_1"), *defaults);
    ASSERT_EQ(purchases.size(), 2u);
    // The currency is upper-cased, as for Stripe, while the price is a double turned into a
    // decimal amount that must read exactly 9.99.
    EXPECT_EQ(purchases[0],
              (PurchaseRevenue{QStringLiteral("ev_1"), QStringLiteral("RevenueCat"),
                               QStringLiteral("proj_1"), DecimalAmount::fromDouble(9.99),
                               QStringLiteral("EUR")}));
    EXPECT_EQ(purchases[0].amount->text(), "9.99");
    // A purchase without price or currency is still reported; the two fields stay empty instead of
    // becoming zero or a default currency.
    EXPECT_FALSE(purchases[1].amount);
    EXPECT_FALSE(purchases[1].currency);
}

// Event number n happens at time n, so of 0 to 1199 the newest 1000 are 200 to 1199.
TEST(RevenueCatBaselineRecord, KeepsTheNewest1000ByTime) {
    test::TemporaryDefaults defaults;
    std::vector<RevenueCatCustomerEvent> events;
    for (int index = 0; index < 1200; ++index) {
        events.push_back(event(ev("ev_" + std::to_string(index)).occurredAt(index)));
    }
    PurchaseSoundNotifier::revenueCatNewPurchases(events, QStringLiteral("proj_1"), *defaults);

    const auto stored = purchasebaseline::decodeRevenueCatEvents(*defaults->data(revenueCatKey));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1000u);
    // The stored form is a map by identifier and has no order of its own, so both edges of the cut
    // are checked by name: 199 is out, 200 is in.
    EXPECT_FALSE(stored->contains(QStringLiteral("ev_199")));
    EXPECT_EQ(stored->at(QStringLiteral("ev_200")), 200);
    EXPECT_EQ(stored->at(QStringLiteral("ev_1199")), 1199);
}

// Decided through the activity feed's ledger: what the baseline lets go raises the floor the
// customers' looks keep, and the looks stay, so a look that would let an event back in finds it
// old.
TEST(RevenueCatBaselineRecord, WhatItLetsGoRaisesTheLedgersFloor) {
    test::TemporaryDefaults defaults;
    // The ledger call that follows records a look at customer "a" with no events. It also leaves a
    // baseline for the project, which the 1200 events below rely on.
    const QString project = QStringLiteral("proj_1");
    (void)RevenueCatPurchaseLedger::newPurchases({{QStringLiteral("a"), {}}}, project, {1, 1},
                                                 *defaults);
    std::vector<RevenueCatCustomerEvent> events;
    for (int index = 0; index < 1200; ++index) {
        events.push_back(event(ev("ev_" + std::to_string(index)).occurredAt(10'000 + index)));
    }
    // All 1200 are new although this is the first call through the notifier, because the ledger's
    // call already set the baseline. The limit on what is stored does not limit what is reported.
    EXPECT_EQ(PurchaseSoundNotifier::revenueCatNewPurchases(events, project, *defaults).size(),
              1200u);

    const auto looks = purchasebaseline::decodeRevenueCatCustomerLooks(
        *defaults->stored(preference::revenueCatCustomerLooks, project));
    ASSERT_TRUE(looks);
    // The events run from 10,000 to 11,199 and the newest 1000 start at 10,200, so the floor is
    // the time of the newest event let go, 10,199.
    EXPECT_EQ(looks->floor, 10'199);
    // The look at "a" survives the cut; raising the floor does not clear it.
    EXPECT_EQ(looks->lastLook.size(), 1u);
    // ev_5 happened at 10,005 and is no longer in the baseline, which by itself would make it new
    // again. It lies below the floor of 10,199, so it is not reported.
    EXPECT_TRUE(RevenueCatPurchaseLedger::newPurchases(
                    {{QStringLiteral("a"), {event(ev("ev_5").occurredAt(10'005))}}}, project,
                    {20'000, 1}, *defaults)
                    .empty());
}

TEST(RevenueCatBaselineRecord, UnreadableBaselineCountsAsNone) {
    test::TemporaryDefaults defaults;
    // Two characters of text, not a binary property list, so decoding must fail rather than give
    // an empty map.
    defaults->setData(revenueCatKey, QByteArray("{}"));
    EXPECT_TRUE(PurchaseSoundNotifier::revenueCatNewPurchases({event(ev("ev_1"))},
                                                              QStringLiteral("proj_1"), *defaults)
                    .empty());
    // The call before replaced the unreadable value, so this one has a baseline to compare with
    // and reports ev_2.
    EXPECT_EQ(PurchaseSoundNotifier::revenueCatNewPurchases({event(ev("ev_2"))},
                                                            QStringLiteral("proj_1"), *defaults)
                  .size(),
              1u);
}

// Covers the values most easily lost on the way: negative times, the largest 64-bit time and a
// letter outside ASCII.
TEST(PurchaseBaselineCoding, RoundTripsSignedTimesAndUnicode) {
    const std::vector<StripePaymentSnapshot> snapshots{
        {QStringLiteral("pi_ü"), QStringLiteral("processing"), -1},
        {QStringLiteral("pi_2"), QStringLiteral("succeeded"),
         std::numeric_limits<std::int64_t>::max()}};
    // Encoding returns an optional, dereferenced here because these identifiers can be stored; the
    // last check of this test covers the empty result.
    EXPECT_EQ(purchasebaseline::decodeStripeSnapshots(
                  *purchasebaseline::encodeStripeSnapshots(snapshots)),
              snapshots);
    const std::map<QString, std::int64_t> events{{QStringLiteral("ev_1"), -5},
                                                 {QStringLiteral("ev_2"), 1700000000000}};
    EXPECT_EQ(
        purchasebaseline::decodeRevenueCatEvents(*purchasebaseline::encodeRevenueCatEvents(events)),
        events);
    // A NUL inside an identifier cannot be stored faithfully: nothing is written.
    EXPECT_FALSE(
        purchasebaseline::encodeRevenueCatEvents({{QStringView(u"a\0b", 3).toString(), 1}}));
}

TEST(PurchaseBaselineCoding, SharedReferencesAreRefusedUnexpanded) {
    // 24 levels, each array holding two references to the one below: 2^24 arrays if every
    // reference were followed. Read at each automatic refresh, it must be refused outright.
    const QByteArray tree = sharedReferenceTree(24);
    // The result must be nullopt, not an empty list: an empty list would pass for a valid baseline
    // and make every succeeded payment look new.
    EXPECT_EQ(purchasebaseline::decodeStripeSnapshots(tree), std::nullopt);
    EXPECT_EQ(purchasebaseline::decodeRevenueCatEvents(tree), std::nullopt);
}

TEST(PurchaseBaselineCoding, IdentifiersWithNulAreRefusedWhenRead) {
    // What the encoder refuses to write is not read either, or the baseline could never be
    // written back. Found by fuzzing: {"I\0t_2": time, "evt_2": 0}.
    static constexpr unsigned char stored[] = {
        0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd2, 0x01, 0x03, 0x02, 0x04, 0x55, 0x49,
        0x00, 0x74, 0x5f, 0x32, 0x13, 0x00, 0x00, 0x01, 0x8b, 0xcf, 0xe5, 0x68, 0x00, 0x55, 0x65,
        0x76, 0x74, 0x5f, 0x32, 0x10, 0x00, 0x08, 0x0d, 0x13, 0x1c, 0x22, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24};
    // The size is passed explicitly because the data contains zero bytes, and a QByteArray built
    // from a bare pointer would end at the first of them.
    EXPECT_EQ(purchasebaseline::decodeRevenueCatEvents(
                  QByteArray(reinterpret_cast<const char*>(stored), sizeof stored)),
              std::nullopt);

    using Plist = BinaryPropertyList;
    // The length of 4 keeps the NUL and the "x" after it; without it the view would stop after
    // "pi".
    const QString withNul = QStringView(u"pi\0x", 4).toString();
    // Puts the NUL in one field per pass and a good value in the other, so both the identifier and
    // the status are shown to be checked.
    for (const auto& [id, status] : {std::pair{withNul, QStringLiteral("succeeded")},
                                     std::pair{QStringLiteral("pi_1"), withNul}}) {
        // Builds the list with the general encoder, since the baseline's own encoder is not meant
        // to write such text. The shape and the time are valid, which leaves the NUL as the reason
        // for refusal.
        const QByteArray snapshots = Plist::encode(Plist::Value{Plist::Array{Plist::Value{
            Plist::Dictionary{{QStringLiteral("id"), Plist::Value{id}},
                              {QStringLiteral("status"), Plist::Value{status}},
                              {QStringLiteral("created"), Plist::Value{std::int64_t{1}}}}}}});
        EXPECT_EQ(purchasebaseline::decodeStripeSnapshots(snapshots), std::nullopt);
    }
}

// Baselines stored by earlier builds came from libplist: they read the same.
TEST(PurchaseBaselineCoding, ReadsBaselinesWrittenByLibplist) {
    // Takes ownership of root and frees it, so a caller must not touch the tree after passing it
    // in.
    const auto toBinary = [](plist_t root) {
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        // Copies the bytes, so the result stays valid once the buffer is freed on the next line.
        QByteArray data(bytes, static_cast<qsizetype>(length));
        // The buffer was allocated by libplist and has to go back through libplist's own function.
        plist_to_bin_free(bytes);
        // Frees the children along with the root, so the entries added below need no release of
        // their own.
        plist_free(root);
        return data;
    };
    plist_t snapshots = plist_new_array();
    for (const auto& [id, created] : {std::pair{"pi_1", 1'700'000'000}, std::pair{"pi_ü", 0}}) {
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "id", plist_new_string(id));
        plist_dict_set_item(entry, "status", plist_new_string("succeeded"));
        // libplist stores this as an unsigned number, while the baseline reads times into a signed
        // 64-bit field; 1,700,000,000 and 0 must come out unchanged.
        plist_dict_set_item(entry, "created", plist_new_uint(static_cast<uint64_t>(created)));
        // The array owns the entry from here on; freeing it separately would free it twice.
        plist_array_append_item(snapshots, entry);
    }
    EXPECT_EQ(purchasebaseline::decodeStripeSnapshots(toBinary(snapshots)),
              (std::vector<StripePaymentSnapshot>{
                  {QStringLiteral("pi_1"), QStringLiteral("succeeded"), 1'700'000'000},
                  {QStringLiteral("pi_ü"), QStringLiteral("succeeded"), 0}}));

    // RevenueCat's baseline is a single dictionary from event identifier to time, unlike Stripe's
    // array of dictionaries.
    plist_t events = plist_new_dict();
    plist_dict_set_item(events, "ev_1", plist_new_uint(1'700'000'000'000));
    plist_dict_set_item(events, "ev_2", plist_new_uint(5));
    EXPECT_EQ(purchasebaseline::decodeRevenueCatEvents(toBinary(events)),
              (std::map<QString, std::int64_t>{{QStringLiteral("ev_1"), 1'700'000'000'000},
                                               {QStringLiteral("ev_2"), 5}}));
}

// --- Mute lists ---

TEST(PurchaseSources, MutedIdentifiersAreExactLines) {
    test::TemporaryDefaults defaults;
    // One identifier per line, compared as it stands. This text holds "acct_1", an empty line and
    // "acct_2 " with its trailing space.
    defaults->setString(QStringLiteral("notifications.mutedStripeAccountIDs"),
                        QStringLiteral("acct_1\n\nacct_2 \n"));
    defaults->setString(QStringLiteral("notifications.mutedRevenueCatProjectIDs"),
                        QStringLiteral("proj_1"));
    struct Case {
        const char* source;
        const char* id;
        bool enabled;
    };
    // "acct_2 " is muted but "acct_2" is not, since lines are not trimmed, and the match depends
    // on case. An empty identifier stays enabled in spite of the empty line. Each list applies to
    // its own source: "proj_1" mutes nothing for Stripe, and a source with another name is enabled
    // even for acct_1.
    for (const Case& check :
         {Case{"Stripe", "acct_1", false}, Case{"Stripe", "acct_2 ", false},
          Case{"Stripe", "acct_2", true}, Case{"Stripe", "ACCT_1", true}, Case{"Stripe", "", true},
          Case{"Stripe", "proj_1", true}, Case{"RevenueCat", "proj_1", false},
          Case{"RevenueCat", "acct_1", true}, Case{"Other", "acct_1", true}}) {
        EXPECT_EQ(PurchaseSoundNotifier::isSourceEnabled(QString::fromLatin1(check.source),
                                                         QString::fromLatin1(check.id), *defaults),
                  check.enabled)
            << check.source << " " << check.id;
    }
    // With no list stored at all, a source counts as enabled, so muting is something a user has to
    // choose.
    test::TemporaryDefaults empty;
    EXPECT_TRUE(PurchaseSoundNotifier::isSourceEnabled(QStringLiteral("Stripe"),
                                                       QStringLiteral("acct_1"), *empty));
}

}  // namespace
}  // namespace vk::test
