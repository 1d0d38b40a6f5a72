/*
 * Tests how a stored revenue record becomes widget timeline entries, and what the built plug-in
 * offers its host. The timeline tests write a record through one handle on a temporary settings
 * file, and the provider reads it through a second handle on the same file, so data crosses
 * between them as it would between two processes. A fake clock shared with the provider fixes the
 * entry dates and reload times. The catalogue test uses no fixture and questions the loaded
 * plug-in directly.
 */
#include "widgets/VembaKroltProvider.h"

#include "widgets/WidgetTestSupport.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "widgets/WidgetKind.h"

namespace vk::test {
namespace {

// The 250 ms part matters because entry dates are compared exactly: a date cut to whole seconds
// would fail.
const QDateTime timelineNow = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 0, 250), QTimeZone::utc());

class WidgetTimelineTest : public ::testing::Test {
private:
    // Declared first because the members below build their paths from it; being destroyed last, it
    // outlives both handles on the file.
    QTemporaryDir dir_;

protected:
    std::shared_ptr<UserDefaults> suite_ =
        std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("group.conf")));
    // The provider holds this same clock, so advancing it here moves the provider's time too.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(timelineNow);
    VembaKroltProvider provider_{VembaKroltWidgetSnapshotStore(std::make_shared<UserDefaults>(
                                     dir_.filePath(QStringLiteral("group.conf")))),
                                 clock_};
};

TEST(WidgetKindTest, SixKindsWithTheirFamiliesAndIdentifiers) {
    using F = WidgetFamily;
    // Order counts, since the lists are compared element by element.
    const QList<F> all{F::systemSmall, F::systemMedium, F::systemLarge};
    const QList<F> wide{F::systemMedium, F::systemLarge};
    const QList<WidgetDescriptor> expected{
        {QStringLiteral("VembaKrolt.TotalRevenue"), QStringLiteral("Total revenue"),
         QStringLiteral("Check duplicate-safe revenue for the current reporting period."), all},
        {QStringLiteral("VembaKrolt.StripeRevenue"), QStringLiteral("Stripe revenue"),
         QStringLiteral("See Stripe sales after refunds for the current reporting period."), all},
        {QStringLiteral("VembaKrolt.RevenueCatRevenue"), QStringLiteral("RevenueCat revenue"),
         QStringLiteral("See RevenueCat revenue for the current reporting period."), all},
        {QStringLiteral("VembaKrolt.LastActivity"), QStringLiteral("Last activity"),
         QStringLiteral("See the latest payment or subscription event without customer details."),
         wide},
        {QStringLiteral("VembaKrolt.Insights"), QStringLiteral("Three insights"),
         QStringLiteral("Review three Stripe subscription metrics at a glance."), wide},
        {QStringLiteral("VembaKrolt.StripeBalance"), QStringLiteral("Stripe balance"),
         QStringLiteral("Check the available Stripe balance in your reporting currency."), all},
    };
    // What the built plug-in offers the host.
    const QList<WidgetDescriptor> offered = builtPlugin().widgets();
    // Must stop the test on a mismatch, because the loop indexes both lists by the expected size.
    ASSERT_EQ(offered.size(), expected.size());
    for (qsizetype index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(offered[index].kind, expected[index].kind);
        EXPECT_EQ(offered[index].displayName, expected[index].displayName);
        EXPECT_EQ(offered[index].description, expected[index].description);
        EXPECT_EQ(offered[index].families, expected[index].families) << index;
        // Ties the order of allWidgetKinds to the order in which the plug-in lists its widgets.
        EXPECT_EQ(widgetKindIdentifier(allWidgetKinds[static_cast<std::size_t>(index)]),
                  expected[index].kind);
    }
    for (const WidgetKind kind : allWidgetKinds) {
        EXPECT_EQ(widgetKindFromIdentifier(widgetKindIdentifier(kind)), kind);
    }
    // Near misses: matching is exact, so wrong case, a trailing space or a mere prefix counts as
    // unknown, giving an empty timeline and a null placeholder.
    for (const char* text :
         {"", "total", "vembakrolt.totalrevenue", "VembaKrolt.TotalRevenue ", "VembaKrolt.Total"}) {
        EXPECT_FALSE(widgetKindFromIdentifier(QLatin1String(text))) << text;
        EXPECT_EQ(builtPlugin().timeline(QLatin1String(text)).entries.size(), 0U);
        EXPECT_EQ(builtPlugin().placeholder(QLatin1String(text)), nullptr);
    }
    // A family the kind does not offer gets no view.
    const QString activity = QStringLiteral("VembaKrolt.LastActivity");
    EXPECT_EQ(builtPlugin().createView(activity, WidgetFamily::systemSmall,
                                       builtPlugin().placeholder(activity), nullptr),
              nullptr);
}

TEST_F(WidgetTimelineTest, OneEntryThatReloadsAnHourLater) {
    suite_->setData(snapshotKey, *publishedSnapshot(timelineNow).encoded());
    const WidgetTimeline timeline = provider_.timeline();
    // Guards the front() calls that follow, which are undefined on an empty list.
    ASSERT_EQ(timeline.entries.size(), 1U);
    EXPECT_EQ(timeline.entries.front()->date(), timelineNow);
    EXPECT_EQ(timeline.entries.front()->date().msecsTo(timeline.reloadAfter), 3600 * 1000);
    const auto* entry = dynamic_cast<const VembaKroltEntry*>(timeline.entries.front().get());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->snapshot(), publishedSnapshot(timelineNow));

    // The next timeline reads the store afresh.
    clock_->advance(3600);
    // The record is dated 12:50 and the clock now reads 13:00, so the entry takes its date from
    // the clock, not the record, and the next reload falls at 14:00.
    suite_->setData(snapshotKey, *publishedSnapshot(timelineNow.addSecs(3000)).encoded());
    const WidgetTimeline next = provider_.timeline();
    EXPECT_EQ(next.entries.front()->date(), timelineNow.addSecs(3600));
    EXPECT_EQ(next.reloadAfter, timelineNow.addSecs(7200));
    EXPECT_EQ(dynamic_cast<const VembaKroltEntry&>(*next.entries.front()).snapshot(),
              publishedSnapshot(timelineNow.addSecs(3000)));
}

TEST_F(WidgetTimelineTest, TheGalleryAndPlaceholdersShowTheSampleRecord) {
    suite_->setData(snapshotKey, *publishedSnapshot(timelineNow).encoded());
    EXPECT_EQ(provider_.placeholder()->snapshot(), VembaKroltWidgetSnapshot::preview());
    EXPECT_EQ(provider_.placeholder()->date(), timelineNow);
    // Passing true yields the sample even though a real record is stored; false reads the store.
    EXPECT_EQ(provider_.snapshot(true)->snapshot(), VembaKroltWidgetSnapshot::preview());
    EXPECT_EQ(provider_.snapshot(false)->snapshot(), publishedSnapshot(timelineNow));

    // With nothing stored: the empty record, and the suite stays as it was.
    suite_->remove(snapshotKey);
    // An unrelated key gives the before and after key lists something to lose, so reading an
    // absent record is shown neither to add nor to remove keys.
    suite_->setString(QStringLiteral("other"), QStringLiteral("kept"));
    const QStringList keys = suite_->keys();
    EXPECT_EQ(provider_.timeline().entries.front()->describe().at(2),
              QStringLiteral("updatedAt: never"));
    EXPECT_EQ(provider_.snapshot(false)->snapshot(), VembaKroltWidgetSnapshot::empty());
    // Picks up whatever the provider's handle may have written to the file before the keys are
    // compared.
    suite_->synchronize();
    EXPECT_EQ(suite_->keys(), keys);
}

TEST_F(WidgetTimelineTest, AnUnusableRecordIsRemovedAndAnUnknownKeyIsNot) {
    VembaKroltWidgetSnapshot version2 = publishedSnapshot(timelineNow);
    // Only the version differs from a usable record, so the version alone causes the empty result
    // and the removal.
    version2.schemaVersion = 2;
    suite_->setData(snapshotKey, *version2.encoded());
    EXPECT_EQ(provider_.snapshot(false)->snapshot(), VembaKroltWidgetSnapshot::empty());
    suite_->synchronize();
    EXPECT_FALSE(suite_->contains(snapshotKey));

    // An extra field under the current version is tolerated: the record still decodes to the same
    // value and stays stored.
    nlohmann::json extra = publishedSnapshot(timelineNow).toJson();
    extra["widgetTheme"] = "dark";
    const std::string text = extra.dump();
    suite_->setData(snapshotKey, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    EXPECT_EQ(provider_.timeline().entries.size(), 1U);
    EXPECT_EQ(provider_.snapshot(false)->snapshot(), publishedSnapshot(timelineNow));
    suite_->synchronize();
    EXPECT_TRUE(suite_->contains(snapshotKey));
}

}  // namespace
}  // namespace vk::test
