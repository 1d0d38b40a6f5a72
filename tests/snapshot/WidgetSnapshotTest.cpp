/*
 * Checks that a widget snapshot survives its JSON form and that the store, which keeps it in a
 * UserDefaults suite, replaces, clears and rejects it properly. Two builders supply a fully
 * populated record and a bare one. The record tests pass these through toJson, encoded, fromJson
 * and decode; the store tests save them to a suite file in a temporary directory and read them
 * back through the same store, a second one or a second process. When the store has nothing usable
 * it loads the empty record, and callbacks that count reloads show when the widget would be told
 * to refresh.
 */
#include "snapshot/VembaKroltWidgetSnapshot.h"
#include "snapshot/VembaKroltWidgetSnapshotStore.h"

#include "common/LiveLock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

namespace vk::test {
namespace {

using Json = nlohmann::json;

// Must be the key the store itself writes under: the tests read the raw value through it and plant
// unusable values there.
const QString snapshotKey = QStringLiteral("widget.snapshot.v1");

// Fills each optional field, with values that a careless conversion would lose. It is built from
// constants alone, so a second process calling it gets an equal record to compare with.
VembaKroltWidgetSnapshot fullSnapshot() {
    VembaKroltWidgetSnapshot snapshot;
    // The 789 ms matter: a date stored in whole seconds would come back unequal.
    snapshot.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000789, QTimeZone::utc());
    snapshot.period = QStringLiteral("Last 7 days");
    snapshot.currency = QStringLiteral("EUR");
    snapshot.totalRevenueMinorUnits = 123456;
    // Zero is a present amount, distinct from an absent one. Together with the negative amount and
    // the smallest 64-bit integer below, it fails any code that tests the value instead of its
    // presence, or that passes amounts through a double.
    snapshot.stripeRevenueMinorUnits = 0;
    snapshot.revenueCatRevenueMinorUnits = -42;
    snapshot.stripeBalanceMinorUnits = std::numeric_limits<std::int64_t>::min();
    snapshot.latestActivity = VembaKroltWidgetSnapshot::Activity{
        .provider = QStringLiteral("Stripe"),
        .date = QDateTime::fromMSecsSinceEpoch(1699999999001, QTimeZone::utc()),
        .amount = QStringLiteral("€12.00"),
        .label = QStringLiteral("Payment received"),
    };
    snapshot.insights = {
        {QStringLiteral("Monthly recurring"), QStringLiteral("€1,200.00"),
         QStringLiteral("arrow.clockwise")},
        {QStringLiteral("Active subscribers"), QStringLiteral("12"), QStringLiteral("person.2")},
    };
    return snapshot;
}

// Leaves the amounts and the activity unset and the insights empty, so its JSON shows what is
// written for a record with nothing optional in it.
VembaKroltWidgetSnapshot minimalSnapshot() {
    VembaKroltWidgetSnapshot snapshot;
    snapshot.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, QTimeZone::utc());
    snapshot.period = QStringLiteral("Today");
    snapshot.currency = QStringLiteral("USD");
    return snapshot;
}

TEST(WidgetSnapshotTest, RecordsRoundTripThroughTheirJson) {
    for (const VembaKroltWidgetSnapshot& snapshot : {fullSnapshot(), minimalSnapshot()}) {
        const std::optional<QByteArray> bytes = snapshot.encoded();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(VembaKroltWidgetSnapshot::decode(*bytes), snapshot);
    }
    // Absent fields are left out; the insights list is written even when empty.
    const Json minimal = minimalSnapshot().toJson();
    std::set<std::string> keys;
    for (const auto& [key, value] : minimal.items()) {
        keys.insert(key);
    }
    // Comparing the whole key set catches an unset field written as null as well as a missing key.
    EXPECT_EQ(keys, (std::set<std::string>{"schemaVersion", "updatedAt", "period", "currency",
                                           "insights"}));
    EXPECT_EQ(minimal.at("insights"), Json::array());
    EXPECT_EQ(minimal.at("schemaVersion"), 1);
    // Dates are stored as seconds since 2001-01-01 UTC, not since 1970: 1700000000 - 978307200 =
    // 721692800.
    EXPECT_DOUBLE_EQ(minimal.at("updatedAt").get<double>(), 721692800.0);
}

TEST(WidgetSnapshotTest, AnActivityWithoutAmountKeepsItsOtherFields) {
    VembaKroltWidgetSnapshot snapshot = fullSnapshot();
    // Only the nested optional is cleared, so the activity itself must still be written and
    // decoded, with provider, date and label intact.
    snapshot.latestActivity->amount.reset();
    const Json json = snapshot.toJson();
    EXPECT_FALSE(json.at("latestActivity").contains("amount"));
    const auto decoded = VembaKroltWidgetSnapshot::fromJson(json);
    ASSERT_TRUE(decoded && decoded->latestActivity);
    EXPECT_EQ(*decoded->latestActivity, *snapshot.latestActivity);
}

TEST(WidgetSnapshotTest, DecodingTable) {
    const Json base = fullSnapshot().toJson();
    // One change to an otherwise valid record, and whether the result may still decode. An empty
    // optional and a JSON null are different cases: the first removes the key, the second keeps it
    // with a null value.
    struct Case {
        const char* name;
        Json::json_pointer pointer;
        std::optional<Json> value;  // none: remove the key
        bool decodes;
    };
    // Null counts as absent for an optional amount but is refused for the required insights list,
    // which is why an empty list is still written. Amounts must be integers that fit a signed
    // 64-bit value: 1 << 63 is 9223372036854775808, one above the maximum. Another schema version
    // passes here, since turning it away is left to the store's load.
    const Case cases[] = {
        {"unknown key", Json::json_pointer("/widgetTheme"), Json("dark"), true},
        {"null optional amount", Json::json_pointer("/totalRevenueMinorUnits"), Json(), true},
        {"no activity", Json::json_pointer("/latestActivity"), std::nullopt, true},
        {"other version still decodes", Json::json_pointer("/schemaVersion"), Json(2), true},
        {"no period", Json::json_pointer("/period"), std::nullopt, false},
        {"no version", Json::json_pointer("/schemaVersion"), std::nullopt, false},
        {"no insights", Json::json_pointer("/insights"), std::nullopt, false},
        {"null insights", Json::json_pointer("/insights"), Json(), false},
        {"insight without symbol", Json::json_pointer("/insights/1/symbol"), std::nullopt, false},
        {"activity without label", Json::json_pointer("/latestActivity/label"), std::nullopt,
         false},
        {"activity of wrong type", Json::json_pointer("/latestActivity"), Json("Stripe"), false},
        {"text amount", Json::json_pointer("/stripeRevenueMinorUnits"), Json("12"), false},
        {"fractional amount", Json::json_pointer("/stripeRevenueMinorUnits"), Json(0.5), false},
        {"amount beyond 64 bits", Json::json_pointer("/totalRevenueMinorUnits"),
         Json(std::uint64_t{1} << 63), false},
        {"text date", Json::json_pointer("/updatedAt"), Json("now"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json json = base;
        // Tests whether the optional is set, not the JSON inside it, so a null value takes this
        // branch.
        if (c.value) {
            json[c.pointer] = *c.value;
        } else {
            // A key is erased through the object that holds it. For "/insights/1/symbol" the
            // parent is the second insight and the key is "symbol"; for "/period" the parent is
            // the whole document.
            json[c.pointer.parent_pointer()].erase(c.pointer.back());
        }
        EXPECT_EQ(VembaKroltWidgetSnapshot::fromJson(json).has_value(), c.decodes);
    }
    EXPECT_FALSE(VembaKroltWidgetSnapshot::decode("not json"));
    // Well-formed JSON, but an array where a record needs an object.
    EXPECT_FALSE(VembaKroltWidgetSnapshot::decode("[1]"));
    EXPECT_FALSE(VembaKroltWidgetSnapshot::decode(QByteArray()));
}

TEST(WidgetSnapshotTest, TheEmptyRecordWaitsForTheFirstSync) {
    const VembaKroltWidgetSnapshot empty = VembaKroltWidgetSnapshot::empty();
    EXPECT_EQ(empty.schemaVersion, 1);
    EXPECT_EQ(empty.updatedAt, fromReferenceSeconds(distantPastReferenceSeconds));
    EXPECT_EQ(empty.period, QStringLiteral("This month"));
    EXPECT_EQ(empty.currency, QStringLiteral("USD"));
    // The optionals are tested for presence, so an amount of 0 would fail here too: before the
    // first sync there is no figure at all, not a figure of zero.
    EXPECT_FALSE(empty.totalRevenueMinorUnits || empty.stripeRevenueMinorUnits ||
                 empty.revenueCatRevenueMinorUnits || empty.stripeBalanceMinorUnits ||
                 empty.latestActivity);
    EXPECT_TRUE(empty.insights.empty());
    // It survives its own JSON form (the distant past included).
    EXPECT_EQ(VembaKroltWidgetSnapshot::decode(*empty.encoded()), empty);
}

// Gives each test its own directory, as GoogleTest builds a new fixture object per test. Every
// openSuite call makes a separate UserDefaults on the same file, which lets one process play both
// the application and the widget host.
class WidgetSnapshotStoreTest : public ::testing::Test {
protected:
    QString suitePath() const { return dir_.filePath(QStringLiteral("group.conf")); }
    std::shared_ptr<UserDefaults> openSuite() const {
        return std::make_shared<UserDefaults>(suitePath());
    }

    QTemporaryDir dir_;
};

TEST_F(WidgetSnapshotStoreTest, SaveLoadAndClear) {
    int reloads = 0;
    const auto suite = openSuite();
    const VembaKroltWidgetSnapshotStore store(suite, [&reloads] { ++reloads; });

    EXPECT_FALSE(store.stored());
    EXPECT_EQ(store.load(), VembaKroltWidgetSnapshot::empty());

    store.save(fullSnapshot());
    EXPECT_EQ(reloads, 1);
    // Stored as a data value holding the record's JSON.
    const std::optional<QByteArray> bytes = suite->data(snapshotKey);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(VembaKroltWidgetSnapshot::decode(*bytes), fullSnapshot());
    EXPECT_EQ(store.load(), fullSnapshot());

    // A save replaces the whole record.
    store.save(minimalSnapshot());
    EXPECT_EQ(store.load(), minimalSnapshot());

    store.clear();
    // Two saves and one clear: removing the record asks for a reload just as writing one does.
    EXPECT_EQ(reloads, 3);
    EXPECT_FALSE(suite->contains(snapshotKey));
    EXPECT_EQ(store.load(), VembaKroltWidgetSnapshot::empty());
}

TEST_F(WidgetSnapshotStoreTest, ASecondReaderSeesTheSavedSnapshot) {
    const VembaKroltWidgetSnapshotStore writer(openSuite());
    writer.save(fullSnapshot());

    // The widget host opens the same suite file on its own.
    const VembaKroltWidgetSnapshotStore reader(openSuite());
    EXPECT_EQ(reader.load(), fullSnapshot());

    writer.save(minimalSnapshot());
    // This reader was opened before the second save, so load has to pick up later changes, and the
    // removal below, instead of keeping its first answer.
    EXPECT_EQ(reader.load(), minimalSnapshot());
    writer.clear();
    EXPECT_EQ(reader.load(), VembaKroltWidgetSnapshot::empty());
}

// Another process holding the suite's lock: the application's thread never waits for it. Each
// save returns at once, the reload is asked once the record is on disk (after the lock went),
// and the thread's longest wait meanwhile is measured (a timer that should fire every
// millisecond), not asserted.
TEST_F(WidgetSnapshotStoreTest, AHeldBackSaveNeverHoldsTheApplicationThread) {
    const auto suite = openSuite();
    int reloads = 0;
    const VembaKroltWidgetSnapshotStore store(suite, [&reloads] { ++reloads; });
    store.save(minimalSnapshot());
    ASSERT_EQ(reloads, 1) << "outside an event loop the save is on disk when it returns";

    LiveLock lock(suitePath(), 1);
    ASSERT_TRUE(lock.held());
    QEventLoop loop;
    QElapsedTimer sinceTick;
    qint64 longestWait = 0;
    qint64 longestSave = 0;
    QTimer tick;
    tick.setInterval(1);
    // restart returns the milliseconds since the previous tick and begins the next measurement, so
    // if the thread were blocked for 40 ms the following tick would record about 40.
    QObject::connect(&tick, &QTimer::timeout, &loop,
                     [&] { longestWait = std::max(longestWait, sinceTick.restart()); });
    int afterwards = 0;
    bool onDiskAtReload = false;
    // The file is searched as raw text, and the suite writes data values in base64, so the
    // expected record is encoded the same way.
    const QByteArray written = fullSnapshot().encoded()->toBase64();
    // Runs as the loop's first work because a save made outside an event loop completes before it
    // returns, which would put the wait on this thread.
    QTimer::singleShot(0, &loop, [&] {
        // Has to be started before the first tick, since restarting a QElapsedTimer that was never
        // started is undefined.
        sinceTick.start();
        tick.start();
        for (int publish = 0; publish < 3; ++publish) {
            QElapsedTimer save;
            save.start();
            // The callback runs once this save is finished. It reads the file directly, not
            // through the suite, so a value held only in memory cannot satisfy the check; each
            // completion overwrites the flag, leaving the result of the last.
            store.save(fullSnapshot(), [&] {
                ++afterwards;
                QFile file(suitePath());
                onDiskAtReload = file.open(QIODevice::ReadOnly) && file.readAll().contains(written);
            });
            longestSave = std::max(longestSave, save.elapsed());
        }
    });
    // Upper limit on the wait: if a completion never arrives, the loop ends and the count below
    // fails instead of the test hanging.
    QTimer::singleShot(ceiling(std::chrono::seconds(20)), &loop, &QEventLoop::quit);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (afterwards == 3) {
            loop.quit();
        }
    });
    loop.exec();
    tick.stop();
    std::printf(
        "[ measured ] held-back publish: longest save %lld ms, longest wait of the "
        "application's thread %lld ms\n",
        static_cast<long long>(longestSave), static_cast<long long>(longestWait));
    EXPECT_EQ(afterwards, 3);
    // One reload from the save before the lock was taken, plus one for each of the three held-back
    // saves.
    EXPECT_EQ(reloads, 4);
    EXPECT_TRUE(onDiskAtReload) << "the reload was asked before the record reached the file";
}

// The widget host's side, run by the test below as a process of its own: it reads the suite the
// parent names and compares with the record the parent says it stored.
TEST(WidgetSnapshotStoreChild, ReadsTheSuiteNamedByTheParent) {
    // Without the variable, as in an ordinary run of the whole suite, there is no parent and the
    // test skips.
    const QString path = qEnvironmentVariable("VK_TEST_WIDGET_SUITE");
    if (path.isEmpty()) {
        GTEST_SKIP() << "runs only as the second process of ASecondProcessReadsAndCleansTheSuite";
    }
    const bool expectFull = qEnvironmentVariable("VK_TEST_WIDGET_EXPECT") == QLatin1String("full");
    const VembaKroltWidgetSnapshotStore reader(std::make_shared<UserDefaults>(path));
    EXPECT_EQ(reader.load(), expectFull ? fullSnapshot() : VembaKroltWidgetSnapshot::empty());
}

TEST_F(WidgetSnapshotStoreTest, ASecondProcessReadsAndCleansTheSuite) {
    const auto suite = openSuite();
    const VembaKroltWidgetSnapshotStore writer(suite);
    // Starts this same test binary again, filtered to the child test, and reports whether it
    // passed. The variable names must match those the child reads: if the path is missing the
    // child skips, and a skipped test still exits with 0.
    const auto runReader = [this](const char* expect) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VK_TEST_WIDGET_SUITE"), suitePath());
        environment.insert(QStringLiteral("VK_TEST_WIDGET_EXPECT"), QString::fromLatin1(expect));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=WidgetSnapshotStoreChild.*")});
        if (!child.waitForFinished(60000)) {
            // The second wait lets the killed child end before its QProcess is destroyed.
            child.kill();
            child.waitForFinished();
            return false;
        }
        // The exit code means something only after a normal exit, so a crashed child is ruled out
        // first.
        return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    };

    writer.save(fullSnapshot());
    EXPECT_TRUE(runReader("full"));

    // The other process removes a record it cannot use; this process sees the removal.
    suite->setData(snapshotKey, QByteArray("{\"schemaVersion\": 1}"));
    EXPECT_TRUE(runReader("empty"));
    suite->synchronize();
    EXPECT_FALSE(suite->contains(snapshotKey));
}

TEST_F(WidgetSnapshotStoreTest, TheReaderRemovesWhatItCannotUse) {
    // This record decodes without error, so it is the store's own version check that must turn it
    // away.
    VembaKroltWidgetSnapshot otherVersion = fullSnapshot();
    otherVersion.schemaVersion = 2;
    const QByteArray noPeriod = [] {
        Json json = fullSnapshot().toJson();
        json.erase("period");
        const std::string text = json.dump();
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    }();
    // Each entry plants one kind of unusable value: a foreign version, bytes that are not JSON,
    // and JSON lacking a required field. The lambdas hold references to the two locals above,
    // which therefore have to outlive the loop.
    const std::vector<std::pair<const char*, std::function<void(UserDefaults&)>>> stored = {
        {"version 2", [&](UserDefaults& s) { s.setData(snapshotKey, *otherVersion.encoded()); }},
        {"not JSON", [](UserDefaults& s) { s.setData(snapshotKey, QByteArray("\x01garbage")); }},
        {"no period", [&](UserDefaults& s) { s.setData(snapshotKey, noPeriod); }},
    };
    for (const auto& [name, put] : stored) {
        SCOPED_TRACE(name);
        const auto suite = openSuite();
        put(*suite);
        // An unrelated key in the same suite, to show that the clean-up removes the snapshot's key
        // and leaves the rest.
        suite->setString(QStringLiteral("other.key"), QStringLiteral("kept"));
        ASSERT_TRUE(suite->contains(snapshotKey));

        const VembaKroltWidgetSnapshotStore reader(openSuite());
        EXPECT_EQ(reader.load(), VembaKroltWidgetSnapshot::empty());
        EXPECT_FALSE(suite->contains(snapshotKey));
        EXPECT_EQ(suite->string(QStringLiteral("other.key")), QStringLiteral("kept"));
    }
}

// Unlike undecodable data, a value of another type under the key is not removed: load answers with
// the empty record and the string stays.
TEST_F(WidgetSnapshotStoreTest, AValueThatIsNotDataIsLeftAlone) {
    const auto suite = openSuite();
    suite->setString(snapshotKey, QStringLiteral("x"));
    const VembaKroltWidgetSnapshotStore reader(openSuite());
    EXPECT_EQ(reader.load(), VembaKroltWidgetSnapshot::empty());
    EXPECT_EQ(suite->string(snapshotKey), QStringLiteral("x"));
}

// With a null suite, save and clear do nothing and load gives the empty record. The count stays at
// 0 because a reload is asked only when there was a suite to change.
TEST_F(WidgetSnapshotStoreTest, AMissingSuiteIsIgnoredSilently) {
    int reloads = 0;
    const VembaKroltWidgetSnapshotStore store(nullptr, [&reloads] { ++reloads; });
    store.save(fullSnapshot());
    store.clear();
    EXPECT_EQ(store.load(), VembaKroltWidgetSnapshot::empty());
    EXPECT_EQ(reloads, 0);
}

}  // namespace
}  // namespace vk::test
