// The balance history item: thinning on record, the stored binary property list, and items that
// were damaged or crafted, all on an in-memory keychain.
#include "platform/Clock.h"
#include "platform/InMemoryKeychain.h"
#include "stripe/KeychainStripeBalanceHistoryStore.h"
#include "stripe/StripeBalanceSnapshot.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <plist/plist++.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vk::test {
namespace {

using Op = InMemoryKeychain::Operation;
using History = KeychainStripeBalanceHistoryStore::History;
namespace status = keychain_status;

// Both store() and the tests that plant raw bytes use this service name, so a seeded item is the
// one the store reads. The name the application uses is checked separately in
// NamesTheApplicationItems.
const QString historyService = QStringLiteral("vk-test.stripe-history");
// The instant has no fraction of a second, which lets the XML property list further down express
// the same date exactly.
const QDateTime t0(QDate(2024, 5, 1), QTime(9, 0), QTimeZone::utc());

// The amount doubles as a tag: tests that need to tell readings of equal date or mode apart pass a
// different usd value, as in twins with 1, 2 and 3. Pending totals stay empty.
StripeBalanceSnapshot reading(const QDateTime& date, bool livemode = false,
                              std::int64_t usd = 1000) {
    return StripeBalanceSnapshot{date, livemode, {{QStringLiteral("USD"), usd}}, {}};
}

std::vector<QDateTime> datesOf(const History& history) {
    std::vector<QDateTime> dates;
    for (const StripeBalanceSnapshot& snapshot : history) {
        dates.push_back(snapshot.date);
    }
    return dates;
}

class StripeBalanceHistoryStoreTest : public ::testing::Test {
protected:
    // Each call builds a new store on the shared keychain, so whatever a later call sees must have
    // been written to the item and cannot come from state held in an earlier store object.
    KeychainStripeBalanceHistoryStore store() const {
        return KeychainStripeBalanceHistoryStore(keychain_, historyService,
                                                 QStringLiteral("stripe.balance-history.A"));
    }

    // Plants an encoded history directly in the keychain without going through record(), so no
    // thinning happens and the add and update counters stay at zero for later checks. A failed
    // ASSERT here leaves only this helper; the calling test goes on.
    void seed(const History& history) {
        const std::optional<QByteArray> encoded =
            KeychainStripeBalanceHistoryStore::encode(history);
        ASSERT_TRUE(encoded.has_value());
        keychain_->seed(historyService, store().account(), *encoded);
    }

    // GoogleTest constructs a new fixture for each test, so items, call counts and queued failures
    // do not carry over from one test to the next.
    std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
};

// --- record: item lifecycle --------------------------------------------------------------------

TEST_F(StripeBalanceHistoryStoreTest, FirstRecordCreatesTheItemWithOneReading) {
    // A missing item reads as an empty history and not as an error, which is what lets the first
    // record() start from nothing.
    EXPECT_EQ(store().load(), History{});

    // Milliseconds, two currencies, a negative amount and a pending total are all set, so the
    // comparison after load() would notice any of them being lost in the stored form.
    const StripeBalanceSnapshot first{t0.addMSecs(123),
                                      true,
                                      {{QStringLiteral("USD"), 1250}, {QStringLiteral("EUR"), -3}},
                                      {{QStringLiteral("JPY"), 500}}};
    EXPECT_EQ(store().record(first, QTimeZone::utc()), History{first});
    EXPECT_EQ(keychain_->callCount(Op::add), 1);

    const std::optional<QByteArray> item =
        keychain_->storedValue(historyService, store().account());
    ASSERT_TRUE(item.has_value());
    // Binary property lists begin with these eight characters, so this pins the stored format
    // itself and not merely that it can be read back.
    EXPECT_TRUE(item->startsWith("bplist00"));
    EXPECT_EQ(store().load(), History{first});

    // The next reading updates the item in place.
    const StripeBalanceSnapshot second = reading(t0.addSecs(7200), true);
    EXPECT_EQ(store().record(second, QTimeZone::utc()), (History{first, second}));
    EXPECT_EQ(keychain_->callCount(Op::add), 1);
    // record() tries an update first and adds only when there is no item. The first call therefore
    // counts one update that found nothing plus one add, and the second call counts one more
    // update: two updates, one add.
    EXPECT_EQ(keychain_->callCount(Op::update), 2);
}

TEST_F(StripeBalanceHistoryStoreTest, DeleteAndKeychainFailures) {
    EXPECT_TRUE(store().deleteItem().has_value());  // nothing there: success
    seed({reading(t0)});
    EXPECT_TRUE(store().deleteItem().has_value());
    EXPECT_EQ(keychain_->itemCount(), 0);

    // failNext() makes the next call of that one operation return the given status. The store must
    // hand the status on unchanged, so that a caller can tell a cancelled prompt from a locked
    // keychain.
    keychain_->failNext(Op::remove, status::userCanceled);
    EXPECT_EQ(store().deleteItem(),
              std::unexpected(StripeStoreError::keychainFailure(status::userCanceled)));

    keychain_->failNext(Op::copy, status::interactionNotAllowed);
    EXPECT_EQ(store().load(),
              std::unexpected(StripeStoreError::keychainFailure(status::interactionNotAllowed)));
    // This must not be mistaken for an empty history: record() would then replace whatever is
    // stored with a single reading. It is reported as a keychain failure that carries status 0.
    keychain_->failNext(Op::copy, status::success);  // success, but no data
    EXPECT_EQ(store().load(), std::unexpected(StripeStoreError::keychainFailure(0)));

    // A failed read writes nothing.
    keychain_->failNext(Op::copy, status::notAvailable);
    // record() reads before it writes, because the new list is built from the stored one. When the
    // read fails there is no known list to extend, so neither update nor add may be called.
    EXPECT_EQ(store().record(reading(t0), QTimeZone::utc()),
              std::unexpected(StripeStoreError::keychainFailure(status::notAvailable)));
    EXPECT_EQ(keychain_->callCount(Op::update) + keychain_->callCount(Op::add), 0);

    // Only a missing item leads from update to add. Any other update status, such as this one,
    // ends the call, which is why the item count is still zero at the end.
    keychain_->failNext(Op::update, status::interactionNotAllowed);
    EXPECT_EQ(store().record(reading(t0), QTimeZone::utc()),
              std::unexpected(StripeStoreError::keychainFailure(status::interactionNotAllowed)));
    // Here the update finds no item, so the add is reached and fails. The duplicate status is
    // returned to the caller and the update is not tried again.
    keychain_->failNext(Op::add, status::duplicateItem);
    EXPECT_EQ(store().record(reading(t0), QTimeZone::utc()),
              std::unexpected(StripeStoreError::keychainFailure(status::duplicateItem)));
    EXPECT_EQ(keychain_->itemCount(), 0);
}

TEST_F(StripeBalanceHistoryStoreTest, AReadingThatCannotBeStoredLeavesTheItemAlone) {
    seed({reading(t0)});
    const QByteArray before = *keychain_->storedValue(historyService, store().account());
    // A default-constructed QDateTime is invalid and has no instant to encode. The failure has to
    // come before the write, so the bytes are compared and not just the decoded history.
    EXPECT_EQ(store().record(reading(QDateTime()), QTimeZone::utc()),
              std::unexpected(StripeStoreError::unencodable()));
    EXPECT_EQ(keychain_->storedValue(historyService, store().account()), before);
}

// --- thinning ----------------------------------------------------------------------------------

TEST(StripeBalanceHistoryThinningTest, MergesReadingsOfOneModeUnderAnHourApart) {
    struct Case {
        const char* name;
        qint64 secondsAfterFirst;
        bool secondLive;
        std::vector<QDateTime> expectedDates;
    };
    // The rule behind the table is a signed difference: a reading replaces the latest one of its
    // mode when new minus latest is under 3600 s. At 3599 it replaces and at 3600 it appends. For
    // -600 and -86400 the difference is also under 3600, so a clock set back replaces too. A
    // reading of the other mode has nothing to be compared with and is appended.
    const std::vector<Case> cases = {
        {"3599 s later replaces", 3599, false, {t0.addSecs(3599)}},
        {"3600 s later appends", 3600, false, {t0, t0.addSecs(3600)}},
        {"other mode 10 min later appends", 600, true, {t0, t0.addSecs(600)}},
        {"an earlier reading replaces", -600, false, {t0.addSecs(-600)}},
        {"hours earlier also replaces", -86400, false, {t0.addSecs(-86400)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const History thinned = KeychainStripeBalanceHistoryStore::thinned(
            {reading(t0)}, reading(t0.addSecs(c.secondsAfterFirst), c.secondLive),
            QTimeZone::utc());
        EXPECT_EQ(datesOf(thinned), c.expectedDates);
    }
    // Milliseconds count: 3599.999 s merges, 3600.000 s does not.
    EXPECT_EQ(KeychainStripeBalanceHistoryStore::thinned(
                  {reading(t0)}, reading(t0.addMSecs(3599999)), QTimeZone::utc())
                  .size(),
              1U);
}

TEST(StripeBalanceHistoryThinningTest, ReplacesTheLatestOfItsModeThenSortsIntoPlace) {
    // Stored out of order: test readings at 0 h and 3 h, a live reading at 1 h.
    const History stored = {reading(t0), reading(t0.addSecs(3 * 3600)),
                            reading(t0.addSecs(3600), true)};
    // Against the latest test reading at 3 h the difference is 1800 - 10800 = -9000 s, which is
    // under an hour, so that one is replaced. The test reading at 0 h is only half an hour away
    // but stays, since just the latest of the mode is compared.
    const StripeBalanceSnapshot late = reading(t0.addSecs(1800), false, 77);
    const History thinned =
        KeychainStripeBalanceHistoryStore::thinned(stored, late, QTimeZone::utc());
    // The 3 h reading (the latest test reading) is replaced by the 0.5 h one, which sorts before
    // the live reading; the live reading is never replaced by a test reading.
    EXPECT_EQ(thinned, (History{reading(t0), late, reading(t0.addSecs(3600), true)}));

    // Equal dates: the first stored one is "latest" and is replaced; equal dates keep their order.
    const History twins = {reading(t0, false, 1), reading(t0, false, 2)};
    EXPECT_EQ(
        KeychainStripeBalanceHistoryStore::thinned(twins, reading(t0, false, 3), QTimeZone::utc()),
        (History{reading(t0, false, 3), reading(t0, false, 2)}));
}

// Each reading takes the place of the one before and brings its own date, so the gap is measured
// from the last reading and is 10 minutes every time. It never grows to an hour, and 31 readings
// from minute 0 to minute 300 end as one entry. A steady fast rhythm thus keeps only the newest
// value.
TEST_F(StripeBalanceHistoryStoreTest, ReadingsEveryTenMinutesForFiveHoursLeaveOneEntry) {
    History last;
    for (int minutes = 0; minutes <= 300; minutes += 10) {
        auto recorded =
            store().record(reading(t0.addSecs(minutes * 60), false, minutes), QTimeZone::utc());
        ASSERT_TRUE(recorded.has_value());
        last = *recorded;
    }
    EXPECT_EQ(last, History{reading(t0.addSecs(300 * 60), false, 300)});
    EXPECT_EQ(store().load(), last);
}

TEST(StripeBalanceHistoryThinningTest, KeepsOneHundredCalendarDaysBeforeTheReading) {
    // Berlin moves to summer time on 2024-03-31: from 10 Jan 12:00 CET to 19 Apr 12:00 CEST is
    // 100 calendar days but an hour short of 100 x 24 hours.
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // Takes Berlin wall-clock time and returns UTC, the way readings are dated elsewhere in these
    // tests. The zone reaches thinned() only as its last argument, so the calendar arithmetic has
    // to be done there.
    const auto local = [&](int month, int day, int hour, int minute = 0) {
        return QDateTime(QDate(2024, month, day), QTime(hour, minute), berlin).toUTC();
    };
    struct Case {
        const char* name;
        QDateTime stored;
        QDateTime recorded;
        bool kept;
    };
    // The cut-off is the reading's local date and time moved back 100 calendar days, and a reading
    // exactly on it is kept. For 19 Apr 12:00 CEST it is 10 Jan 12:00 CET, which is 11:00 UTC,
    // while the reading itself is at 10:00 UTC.
    const std::vector<Case> cases = {
        {"exactly 100 days before", local(1, 10, 12), local(4, 19, 12), true},
        {"101 days before", local(1, 10, 12), local(4, 20, 12), false},
        {"a second short of 100 days", local(1, 10, 12), local(4, 19, 12).addSecs(-1), true},
        // 100 x 86400 s before the reading would be 11:00 CET and keep this one.
        {"half an hour before the calendar cut-off", local(1, 10, 11, 30), local(4, 19, 12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second stored reading, 50 days after the first, lies inside the window in every case
        // and more than an hour from the new one. It always survives, so the size is 3 when the
        // tested reading is kept and 2 when it is dropped.
        const History thinned = KeychainStripeBalanceHistoryStore::thinned(
            {reading(c.stored), reading(c.stored.addDays(50))}, reading(c.recorded), berlin);
        EXPECT_EQ(thinned.size(), c.kept ? 3U : 2U);
        EXPECT_EQ(thinned.back().date, c.recorded);
    }
    // Without a usable calendar nothing is dropped.
    EXPECT_EQ(KeychainStripeBalanceHistoryStore::thinned({reading(local(1, 1, 0))},
                                                         reading(local(12, 1, 0)), QTimeZone())
                  .size(),
              2U);
}

TEST_F(StripeBalanceHistoryStoreTest, KeepsTheNewest400Readings) {
    // With 399 stored, the new reading makes exactly 400 and nothing goes, so the front is still
    // number 0. With 400 stored it makes 401, the oldest is dropped and the front becomes number
    // 1.
    for (const int stored : {399, 400}) {
        SCOPED_TRACE(stored);
        History history;
        for (int i = 0; i < stored; ++i) {
            // The spacing keeps the other two rules out of play: 2 h is too far apart to merge,
            // and 33 days is well within the 100-day window. Only the limit on the count can
            // remove a reading. The amount is the index, which identifies the survivors.
            history.push_back(reading(t0.addSecs(i * 7200), false, i));  // 2 h apart, 33 days
        }
        seed(history);
        const auto recorded =
            store().record(reading(t0.addSecs(stored * 7200), false, stored), QTimeZone::utc());
        ASSERT_TRUE(recorded.has_value());
        ASSERT_EQ(recorded->size(), 400U);
        EXPECT_EQ(recorded->front().available.at(QStringLiteral("USD")), stored == 400 ? 1 : 0);
        EXPECT_EQ(recorded->back().available.at(QStringLiteral("USD")), stored);
        EXPECT_EQ(store().load(), *recorded);
    }
}

// --- the stored form ---------------------------------------------------------------------------

TEST(StripeBalanceHistoryEncodingTest, RoundTripsAmountsAndDates) {
    // A property list date is a double counting seconds from 2001-01-01 UTC, so the list has the
    // zero point, a date before it with a negative count, and dates whose milliseconds have no
    // exact binary fraction and must be rounded back. The amounts take both ends of the 64-bit
    // range. The dates are not in ascending order, so equality also shows that encoding and
    // decoding do not sort.
    const History history = {
        {QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()), false, {}, {}},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), QTimeZone::utc()),
         true,
         {{QStringLiteral("USD"), std::numeric_limits<std::int64_t>::max()}},
         {{QStringLiteral("USD"), std::numeric_limits<std::int64_t>::min()}}},
        {QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), QTimeZone::utc()),
         true,
         {{QStringLiteral("EUR"), -1}, {QStringLiteral("KWD"), 1500}, {QStringLiteral("JPY"), 0}},
         {{QStringLiteral("CHF"), 42}}},
        {QDateTime(QDate(2500, 1, 19), QTime(3, 14, 7, 1), QTimeZone::utc()), false, {}, {}},
    };
    const std::optional<QByteArray> encoded = KeychainStripeBalanceHistoryStore::encode(history);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(KeychainStripeBalanceHistoryStore::decode(*encoded), history);
    // An empty history is a valid stored value and decodes to an empty list. Zero bytes are
    // something else and are refused, as the first case of RefusesItemsThatAreNoStoredHistory
    // shows.
    EXPECT_EQ(
        KeychainStripeBalanceHistoryStore::decode(*KeychainStripeBalanceHistoryStore::encode({})),
        History{});
}

// The same history as seen by another implementation of the format (libplist): it reads what we
// write, and we read what it writes. Its XML form carries whole seconds only.
TEST(StripeBalanceHistoryEncodingTest, InteroperatesWithAnotherPropertyListImplementation) {
#if defined(__SANITIZE_ADDRESS__)
    // libplist++ 2.2 loses the wrapper objects of parsed children; that leak is not ours.
    __lsan::ScopedDisabler libraryLeaks;
#endif
    const std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>)"
        R"(<dict><key>date</key><date>2024-05-01T09:00:00Z</date><key>livemode</key><true/>)"
        R"(<key>available</key><dict><key>EUR</key><integer>-3</integer><key>USD</key>)"
        R"(<integer>9223372036854775807</integer></dict><key>pending</key><dict><key>JPY</key>)"
        R"(<integer>500</integer></dict></dict>)"
        R"(<dict><key>date</key><date>2024-05-02T09:00:00Z</date><key>livemode</key><false/>)"
        R"(<key>available</key><dict/><key>pending</key><dict/></dict>)"
        R"(</array></plist>)";
    // The same two readings as in the XML above, written by hand in C++, so that each direction is
    // checked against a value that neither implementation produced.
    const History history = {
        {t0,
         true,
         {{QStringLiteral("EUR"), -3},
          {QStringLiteral("USD"), std::numeric_limits<std::int64_t>::max()}},
         {{QStringLiteral("JPY"), 500}}},
        {t0.addDays(1), false, {}, {}},
    };
    const std::unique_ptr<PList::Structure> reference(PList::Structure::FromXml(xml));
    ASSERT_NE(reference, nullptr);

    // QByteArrayView does not own its bytes, so the vector needs a name and must stay alive until
    // decode() has returned.
    const std::vector<char> theirs = reference->ToBin();
    EXPECT_EQ(KeychainStripeBalanceHistoryStore::decode(
                  QByteArrayView(theirs.data(), static_cast<qsizetype>(theirs.size()))),
              history);

    const std::optional<QByteArray> ours = KeychainStripeBalanceHistoryStore::encode(history);
    ASSERT_TRUE(ours.has_value());
    const std::unique_ptr<PList::Structure> parsed(
        PList::Structure::FromBin(std::vector<char>(ours->begin(), ours->end())));
    ASSERT_NE(parsed, nullptr);
    // Comparing the XML text covers the type of each value as well as the value itself: an amount
    // written as a real or a date written as a number would give a different element.
    EXPECT_EQ(parsed->ToXml(), reference->ToXml());
}

// A minimal writer of binary property lists, to build items the application would never write.
class PlistBuilder {
public:
    // The returned index is how other objects refer to this one. A container takes the indices of
    // its children, so children are normally added before their parent. Nothing is checked here,
    // which allows objects of a wrong type or shape.
    int add(QByteArray raw) {
        objects_.push_back(std::move(raw));
        return static_cast<int>(objects_.size()) - 1;
    }
    int ascii(const QByteArray& text) { return add(header(0x5, text.size()) + text); }
    // The low half of an integer's marker byte is the power of two of its length: 0x13 means 2^3 =
    // 8 bytes, and 0x14 below means 16 bytes.
    int integer(std::int64_t value) { return add(QByteArray(1, '\x13') + bigEndian(value, 8)); }
    // The two halves form one two's complement number, high half first. (1, 0) is 2^64, which does
    // not fit 64 bits, while all ones in both halves is -1, which does.
    int integer128(std::uint64_t high, std::uint64_t low) {
        return add(QByteArray(1, '\x14') + bigEndian(high, 8) + bigEndian(low, 8));
    }
    int real(double value) {
        return add(QByteArray(1, '\x23') + bigEndian(std::bit_cast<std::uint64_t>(value), 8));
    }
    // The payload is the same eight bytes as in real(); only the marker differs, 0x33 instead of
    // 0x23. The decoder has to tell a date from a plain number by that byte alone.
    int date(double referenceSeconds) {
        return add(QByteArray(1, '\x33') +
                   bigEndian(std::bit_cast<std::uint64_t>(referenceSeconds), 8));
    }
    int boolean(bool value) { return add(QByteArray(1, value ? '\x09' : '\x08')); }
    int array(const std::vector<int>& refs) {
        QByteArray raw = header(0xA, static_cast<qsizetype>(refs.size()));
        for (int ref : refs) {
            raw += bigEndian(static_cast<std::uint64_t>(ref), refSize);
        }
        return add(raw);
    }
    // The format wants all key references first and then all value references in the same order,
    // so the entries are walked twice and not written pair by pair.
    int dict(const std::vector<std::pair<int, int>>& entries) {
        QByteArray raw = header(0xD, static_cast<qsizetype>(entries.size()));
        for (const auto& entry : entries) {
            raw += bigEndian(static_cast<std::uint64_t>(entry.first), refSize);
        }
        for (const auto& entry : entries) {
            raw += bigEndian(static_cast<std::uint64_t>(entry.second), refSize);
        }
        return add(raw);
    }
    // A reading dictionary with the given date object and one USD amount object.
    int reading(int dateObject, int amountObject) {
        const int usd = ascii("USD");
        return dict({{ascii("date"), dateObject},
                     {ascii("livemode"), boolean(false)},
                     {ascii("available"), dict({{usd, amountObject}})},
                     {ascii("pending"), dict({})}});
    }

    // Lays out the eight-byte magic, the objects, a table with the offset of each object, and a
    // 32-byte trailer. Offsets count from the start of the item, magic included, so the first
    // object is at 8.
    QByteArray build(int top) const {
        QByteArray out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const QByteArray& object : objects_) {
            offsets.push_back(static_cast<std::uint64_t>(out.size()));
            out += object;
        }
        const auto table = static_cast<std::uint64_t>(out.size());
        for (std::uint64_t offset : offsets) {
            out += bigEndian(offset, 8);
        }
        // The trailer is found by its distance from the end, so its field sizes and order are
        // fixed: six bytes left zero, offset width, reference width, object count, index of the
        // top object, and table offset. The table offset is last, which the bad offset case relies
        // on.
        out += QByteArray(6, '\0');
        out += char(8);
        out += char(refSize);
        out += bigEndian(objects_.size(), 8);
        out += bigEndian(static_cast<std::uint64_t>(top), 8);
        out += bigEndian(table, 8);
        return out;
    }

private:
    // The width of each reference in arrays and dictionaries, also announced in the trailer; the
    // two must agree. Two bytes would reach only 65536 objects, too few for the chain of 100000
    // arrays. The array that holds itself spells out its four reference bytes by hand and has to
    // change along with this.
    static constexpr int refSize = 4;

    // Fills from the last byte backwards, so 258 in four bytes becomes 00 00 01 02. Bits beyond
    // the given size are dropped.
    static QByteArray bigEndian(std::uint64_t value, int size) {
        QByteArray out(size, '\0');
        for (int i = size - 1; i >= 0; --i) {
            out[i] = static_cast<char>(value & 0xFF);
            value >>= 8;
        }
        return out;
    }
    // A count below 15 fits in the low half of the marker, so a dictionary of 4 entries starts
    // with 0xD4. The value 15 there means that the count follows as an integer object: 1000
    // entries give 0xDF, 0x13 and eight bytes.
    static QByteArray header(int type, qsizetype count) {
        if (count < 15) {
            return QByteArray(1, static_cast<char>((type << 4) | static_cast<int>(count)));
        }
        return QByteArray(1, static_cast<char>((type << 4) | 0xF)) + QByteArray(1, '\x13') +
               bigEndian(static_cast<std::uint64_t>(count), 8);
    }

    std::vector<QByteArray> objects_;
};

QByteArray oneReading(double date, std::int64_t amount) {
    PlistBuilder b;
    return b.build(b.array({b.reading(b.date(date), b.integer(amount))}));
}

TEST(StripeBalanceHistoryEncodingTest, ReadsHistoriesOfAnotherWriter) {
    // A quarter of a second is exact in a double, so the date can be compared for equality without
    // rounding getting in the way.
    const auto decoded = KeychainStripeBalanceHistoryStore::decode(oneReading(736'000'000.25, -7));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), 1U);
    EXPECT_EQ(decoded->front().date, fromReferenceSeconds(736'000'000.25));
    EXPECT_EQ(decoded->front().available, (StripeBalanceSnapshot::Totals{{"USD", -7}}));
    EXPECT_TRUE(decoded->front().pending.empty());

    // Unknown keys are ignored; a 128-bit integer is fine while its value fits 64 bits.
    PlistBuilder b;
    // One key object serves both dictionaries. Sharing objects by reference is normal in this
    // format and must be accepted; only the expanded size is limited.
    const int usd = b.ascii("USD");
    const int withExtras =
        b.dict({{b.ascii("note"), b.ascii("ignored")},
                {b.ascii("date"), b.date(0)},
                {b.ascii("livemode"), b.boolean(true)},
                {b.ascii("available"), b.dict({{usd, b.integer128(~0ULL, ~0ULL)}})},
                {b.ascii("pending"), b.dict({{usd, b.integer(3)}})}});
    const auto extras = KeychainStripeBalanceHistoryStore::decode(b.build(b.array({withExtras})));
    ASSERT_TRUE(extras.has_value());
    EXPECT_EQ(*extras, (History{{fromReferenceSeconds(0),
                                 true,
                                 {{QStringLiteral("USD"), -1}},
                                 {{QStringLiteral("USD"), 3}}}}));
}

TEST(StripeBalanceHistoryEncodingTest, RefusesItemsThatAreNoStoredHistory) {
    const auto deepChain = [](int depth) {
        PlistBuilder b;
        // The innermost array is level one, so the loop starts at 1 and adds depth - 1 more. A
        // reader that called itself for each level without a limit would need 100000 nested calls.
        int inner = b.array({});
        for (int i = 1; i < depth; ++i) {
            inner = b.array({inner});
        }
        return b.build(inner);
    };
    // Readings that share one large amount table by reference: a small item that would expand to
    // a million amounts.
    const auto sharedTables = [](int readings) {
        PlistBuilder b;
        std::vector<std::pair<int, int>> amounts;
        const int one = b.integer(1);
        for (int i = 0; i < 1000; ++i) {
            amounts.emplace_back(b.ascii(QByteArray::number(i)), one);
        }
        const int table = b.dict(amounts);
        const int reading = b.dict({{b.ascii("date"), b.date(1000)},
                                    {b.ascii("livemode"), b.boolean(false)},
                                    {b.ascii("available"), table},
                                    {b.ascii("pending"), table}});
        // The array repeats one reference, which costs four bytes per reading. Each reading counts
        // the table twice, as available and as pending, so it expands to 2000 amounts: 500
        // readings give 1000000, and 100 give 200000.
        return b.build(b.array(std::vector<int>(static_cast<std::size_t>(readings), reading)));
    };
    const auto selfReference = [] {
        PlistBuilder b;
        // 0xA1 is an array with one element, and the four zero bytes refer to object 0, the array
        // itself. The length is passed because the text would otherwise end at the first zero
        // byte.
        b.add(QByteArray("\xA1\x00\x00\x00\x00", 5));  // an array holding itself
        return b.build(0);
    }();
    const QByteArray valid = oneReading(736'000'000, 1);
    QByteArray truncated = valid.left(valid.size() - 5);
    QByteArray badOffset = valid;
    // The last byte is the low byte of the table offset. It goes from 0x6F to 0x7F, so the twelve
    // 8-byte entries would start at 127 instead of 111 and run past byte 207, where the trailer
    // begins.
    badOffset[badOffset.size() - 1] = '\x7F';  // offset table beyond the end

    const auto withDate = [](double seconds) { return oneReading(seconds, 1); };
    const auto withoutKey = [](const char* missing) {
        PlistBuilder b;
        std::vector<std::pair<int, int>> entries;
        // The value is added to the builder even when its key is left out. It then stays in the
        // item as an object that nothing refers to, and only the dictionary entry is missing.
        const auto put = [&](const char* name, int value) {
            if (QByteArray(name) != missing) {
                entries.emplace_back(b.ascii(name), value);
            }
        };
        put("date", b.date(1000));
        put("livemode", b.boolean(true));
        put("available", b.dict({}));
        put("pending", b.dict({}));
        return b.build(b.array({b.dict(entries)}));
    };
    // The callback adds the amount object and returns its index. The rest of the reading is valid,
    // so a refusal can only be due to the amount.
    const auto amountAs = [](auto makeObject) {
        PlistBuilder b;
        return b.build(b.array({b.reading(b.date(1000), makeObject(b))}));
    };

    struct Case {
        const char* name;
        QByteArray item;
    };
    const std::vector<Case> cases = {
        {"empty", QByteArray("")},
        {"text", QByteArray("not a property list at all, just some text")},
        {"XML property list", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/>"
                                         "</plist>")},
        {"JSON history",
         QByteArray(R"([{"date":1,"livemode":false,"available":{},"pending":{}}])")},
        {"truncated", truncated},
        {"offset table out of range", badOffset},
        {"root is a dictionary",
         [] {
             PlistBuilder b;
             return b.build(b.dict({}));
         }()},
        {"element is no dictionary",
         [] {
             PlistBuilder b;
             return b.build(b.array({b.integer(1)}));
         }()},
        {"date missing", withoutKey("date")},
        {"livemode missing", withoutKey("livemode")},
        {"available missing", withoutKey("available")},
        {"pending missing", withoutKey("pending")},
        {"amount as text", amountAs([](PlistBuilder& b) { return b.ascii("12"); })},
        {"amount as real", amountAs([](PlistBuilder& b) { return b.real(12.0); })},
        {"amount beyond 64 bits", amountAs([](PlistBuilder& b) { return b.integer128(1, 0); })},
        {"date as real",
         [] {
             // The number itself would be a valid date, so this is refused for its type only.
             PlistBuilder b;
             return b.build(b.array({b.reading(b.real(1000), b.integer(1))}));
         }()},
        {"date not finite", withDate(std::numeric_limits<double>::infinity())},
        {"date NaN", withDate(std::numeric_limits<double>::quiet_NaN())},
        {"date far in the future", withDate(1e300)},
        {"date beyond any instant", withDate(-1e17)},
        {"nested 100000 deep", deepChain(100'000)},
        {"readings sharing a large table", sharedTables(500)},
        {"array holding itself", selfReference},
        {"a key longer than any field name",
         [] {
             // All four fields are present and valid, and a short unknown key such as "note" is
             // ignored elsewhere, so the 65-character key is the one reason to refuse this item.
             PlistBuilder b;
             return b.build(b.array({b.dict({{b.ascii("date"), b.date(1000)},
                                             {b.ascii("livemode"), b.boolean(true)},
                                             {b.ascii("available"), b.dict({})},
                                             {b.ascii("pending"), b.dict({})},
                                             {b.ascii(QByteArray(65, 'k')), b.integer(1)}})}));
         }()},
        {"larger than any history",
         QByteArray(KeychainStripeBalanceHistoryStore::maximumItemSize + 1, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeychainStripeBalanceHistoryStore::decode(c.item), std::nullopt);
    }
    // The undamaged item decodes, which shows that the truncated and bad offset variants made from
    // it fail because of the damage.
    EXPECT_TRUE(KeychainStripeBalanceHistoryStore::decode(valid).has_value());
    // The same sharing within what a history can hold is read.
    const auto shared = KeychainStripeBalanceHistoryStore::decode(sharedTables(100));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->size(), 100U);
}

TEST_F(StripeBalanceHistoryStoreTest, ADamagedItemFailsEveryReadAndIsNeverRewritten) {
    PlistBuilder b;
    // The property list is well formed and only the date is out of range, so the refusal comes
    // from the meaning of a value and not from the parsing. seed() cannot plant this, because it
    // goes through encode().
    const QByteArray damaged = b.build(b.array({b.reading(b.date(1e300), b.integer(1))}));
    keychain_->seed(historyService, store().account(), damaged);

    EXPECT_EQ(store().load(), std::unexpected(StripeStoreError::undecodable()));
    // record() must not treat an unreadable item as an empty history, since writing would destroy
    // bytes that might still be of use. It returns the error and the item stays byte for byte the
    // same.
    EXPECT_EQ(store().record(reading(t0), QTimeZone::utc()),
              std::unexpected(StripeStoreError::undecodable()));
    EXPECT_EQ(keychain_->callCount(Op::update) + keychain_->callCount(Op::add), 0);
    EXPECT_EQ(keychain_->storedValue(historyService, store().account()), damaged);

    // Deleting it is the way out.
    ASSERT_TRUE(store().deleteItem().has_value());
    EXPECT_EQ(store().record(reading(t0), QTimeZone::utc()), History{reading(t0)});
}

// These names locate items that are already stored, so a changed string would make existing
// histories appear empty. Both stores share the service and differ only in the account name, which
// has the ID appended for one and no suffix for the other.
TEST(StripeBalanceHistoryStoreNamesTest, NamesTheApplicationItems) {
    auto keychain = std::make_shared<InMemoryKeychain>();
    const auto perAccount = KeychainStripeBalanceHistoryStore::forAccount(keychain, "ID-1");
    EXPECT_EQ(perAccount.service(), QStringLiteral("pellwynddarose.VembaKrolt"));
    EXPECT_EQ(perAccount.account(), QStringLiteral("stripe.balance-history.ID-1"));
    const auto legacy = KeychainStripeBalanceHistoryStore::legacyStore(keychain);
    EXPECT_EQ(legacy.service(), QStringLiteral("pellwynddarose.VembaKrolt"));
    EXPECT_EQ(legacy.account(), QStringLiteral("stripe.balance-history"));
}

}  // namespace
}  // namespace vk::test
