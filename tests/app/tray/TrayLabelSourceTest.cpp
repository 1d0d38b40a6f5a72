// The tray figure follows the revenue source chosen in the revenue card at once, through the
// preference's change announcement alone: neither model publishes anything in between.

#include "app/tray/MenuBarStatusLabel.h"

#include "app/tray/BothProvidersExample.h"
#include "app/tray/LatestTextTrayItem.h"
#include "platform/UserDefaults.h"
#include "reporting/PurchaseRefreshOrigin.h"

#include <QEventLoop>
#include <QImage>
#include <QTimer>

namespace vk::test {
namespace {

// Each test builds its models, tray item and label as locals from the two provider sides held
// here. The sides are members, so they are still alive when those locals go at the end of the test
// body.
class TrayLabelSourceTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Objects given to deleteLater() are destroyed here, for every receiver, while the
        // provider sides still exist. The tests run outside a main event loop, so these events
        // would otherwise stay queued past the fixture's end.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Switches the source as the revenue card does, and answers the label's text once the turn
    // has passed; no model may publish meanwhile.
    QString switchTo(const char* source, const LatestTextTrayItem& item,
                     const StripeSandboxDashboardModel& stripe,
                     const RevenueCatReportingModel& revenueCat) {
        // One counter serves both models, and both handlers hold it by reference, so the two
        // connections must be cut before the function returns.
        int published = 0;
        const QMetaObject::Connection fromStripe = QObject::connect(
            &stripe, &StripeSandboxDashboardModel::changed, [&published] { ++published; });
        const QMetaObject::Connection fromRevenueCat = QObject::connect(
            &revenueCat, &RevenueCatReportingModel::changed, [&published] { ++published; });
        stripeSide.standard->set(preference::overviewRevenueSource, QString::fromLatin1(source));
        // Read after the write: if the label had already updated inside set(), the wait would
        // merely run out its half second, and the text read at the end would still be the new one.
        // A label that never moves gives its old text back, which fails the caller's comparison.
        const QString before = item.text();
        waitFor([&] { return item.text() != before; }, std::chrono::milliseconds(500));
        QObject::disconnect(fromStripe);
        QObject::disconnect(fromRevenueCat);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns a QString.
        EXPECT_EQ(published, 0) << source;
        return item.text();
    }

    // The models announce a write once, on the turn after it: lets the last such announcements
    // pass, so that a switch counts only what it causes itself.
    static void letAnnouncementsPass(const StripeSandboxDashboardModel& stripe,
                                     const RevenueCatReportingModel& revenueCat) {
        // Starts at one so that the loop runs at least one round even if nothing has been
        // announced yet.
        int heard = 1;
        const QMetaObject::Connection fromStripe =
            QObject::connect(&stripe, &StripeSandboxDashboardModel::changed, [&heard] { ++heard; });
        const QMetaObject::Connection fromRevenueCat = QObject::connect(
            &revenueCat, &RevenueCatReportingModel::changed, [&heard] { ++heard; });
        // Ends at the first round of 20 milliseconds in which neither model announces anything.
        // The cap of 100 rounds, about two seconds, keeps a model that announces without end from
        // hanging the test.
        for (int round = 0; heard > 0 && round < 100; ++round) {
            heard = 0;
            QEventLoop turns;
            // The timer ends the nested loop, which delivers queued events, the models' late
            // announcements among them, in the meantime.
            QTimer::singleShot(std::chrono::milliseconds(20), &turns, &QEventLoop::quit);
            turns.exec();
        }
        QObject::disconnect(fromStripe);
        QObject::disconnect(fromRevenueCat);
    }

    StripeSide stripeSide;
    RevenueCatSide revenueCatSide;
};

// Both providers have revenue here, so each of the three sources gives a different figure and
// every switch can be seen in the text.
TEST_F(TrayLabelSourceTest, TheFigureFollowsTheSourceWithNoModelChange) {
    stripeSide.connect(idA, keyA, workedExampleStripe());
    FakeRevenueCat& rc = revenueCatSide.rc;
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1", 49.99);
    rc.customers("p1", {"c1"});
    rc.subscriptions("p1", "c1", json::array({subscriptionItem("s1", "stripe", "sub_rc")}));
    revenueCatSide.storeLastingTokens();

    auto stripe = stripeSide.makeModel();
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    LatestTextTrayItem item;
    MenuBarStatusLabel label(&item, stripe.get(), revenueCat.get(), nullptr, stripeSide.standard,
                             QImage());
    ASSERT_TRUE(runVoidTask(label.runFirstAppearance()));
    // The figure for all sources is not the plain sum: 125.00 and 49.99 would make 174.99, and the
    // label shows 20.00 less. A label that just added the two providers would fail here.
    ASSERT_TRUE(waitFor([&] { return item.text() == QStringLiteral("$154.99"); }))
        << item.text().toStdString();
    stripeSide.settle(*stripe);
    letAnnouncementsPass(*stripe, *revenueCat);

    // The order matters. The label starts on the figure for all sources, so asking for "all" first
    // would change no text and prove nothing; coming last, it has to move the label back from
    // $49.99.
    EXPECT_EQ(switchTo("stripe", item, *stripe, *revenueCat), QStringLiteral("$125.00"));
    EXPECT_EQ(switchTo("revenueCat", item, *stripe, *revenueCat), QStringLiteral("$49.99"));
    EXPECT_EQ(switchTo("all", item, *stripe, *revenueCat), QStringLiteral("$154.99"));
}

TEST_F(TrayLabelSourceTest, WithNothingConnectedTheLabelStillFollowsTheSource) {
    auto stripe = stripeSide.makeModel();
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    LatestTextTrayItem item;
    MenuBarStatusLabel label(&item, stripe.get(), revenueCat.get(), nullptr, stripeSide.standard,
                             QImage());
    ASSERT_TRUE(runVoidTask(label.runFirstAppearance()));
    ASSERT_TRUE(waitFor([&] { return item.text() == QStringLiteral("$0.00"); }))
        << item.text().toStdString();
    // A load that ended during a switch could publish and move the label by itself, so both models
    // must be done before the first one.
    ASSERT_TRUE(waitFor([&] { return !stripe->isLoading() && !revenueCat->isLoading(); }));
    letAnnouncementsPass(*stripe, *revenueCat);

    // Nothing will ever publish here: only the preference can move the label.
    EXPECT_EQ(switchTo("stripe", item, *stripe, *revenueCat), QStringLiteral("(icon alone)"));
    // Checks the source the label works from as well as its text, since the text alone does not
    // name the source.
    EXPECT_EQ(label.currentInputs().source, OverviewRevenueSource::stripe);
    EXPECT_EQ(switchTo("all", item, *stripe, *revenueCat), QStringLiteral("$0.00"));
}

// Everything the label publishes, in order.
class RecordingTrayItem final : public TrayItem {
public:
    bool show() override { return true; }
    void setContent(const Content& content) override { published.push_back(content); }
    // Needs at least one setContent() before it, as back() on an empty vector is undefined. The
    // reference lasts until the next setContent(), which may move the vector's storage.
    const Content& content() const override { return published.back(); }
    void setMenu(std::vector<MenuEntry>) override {}

    std::vector<Content> published;
};

// The second model starts on the archive the first one filled, and the recording item keeps each
// step, so a wrong text shown briefly between loading and the figure is caught too.
TEST_F(TrayLabelSourceTest, AStartWithACachedReportSaysItIsLoadingUntilTheFigureComes) {
    stripeSide.connect(idA, keyA, workedExampleStripe());
    {
        // An earlier run leaves its report in the archive.
        auto earlier = stripeSide.makeModel();
        // The order is load, refresh, settle, and then a check that the report really is in the
        // archive; without that check the rest could pass as a start with no cache. The model goes
        // at the end of the block, before its successor is made.
        StripeSide::load(*earlier);
        stripeSide.refresh(*earlier, PurchaseRefreshOrigin::automatic);
        stripeSide.settle(*earlier);
        ASSERT_TRUE(stripeSide.cached(idA, StripeReportingPeriod::thisMonth));
    }

    auto stripe = stripeSide.makeModel();
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    RecordingTrayItem item;
    MenuBarStatusLabel label(&item, stripe.get(), revenueCat.get(), nullptr, stripeSide.standard,
                             QImage());
    // Nothing has run the label yet, so this content comes from its constructor. The check is
    // fatal because front() on an empty vector is undefined.
    ASSERT_FALSE(item.published.empty());
    EXPECT_EQ(item.published.front().label, QStringLiteral("\u2026"));
    EXPECT_EQ(item.published.front().accessibleName, QStringLiteral("VembaKrolt, All, loading"));
    EXPECT_EQ(item.published.front().toolTip, QStringLiteral("Loading the revenue\u2026"));

    ASSERT_TRUE(runVoidTask(label.runFirstAppearance()));
    // A content without a label counts as empty text here, so neither it nor the ellipsis ends the
    // wait; a text that begins with a dollar sign does.
    ASSERT_TRUE(waitFor([&] { return item.content().label.value_or(QString()).startsWith('$'); }))
        << item.content().accessibleName.toStdString();
    // Nothing in between told a screen reader that there was no revenue.
    for (const TrayItem::Content& content : item.published) {
        EXPECT_FALSE(content.accessibleName.contains(QStringLiteral("unavailable")))
            << content.accessibleName.toStdString();
    }
    stripeSide.settle(*stripe);
}

}  // namespace
}  // namespace vk::test
