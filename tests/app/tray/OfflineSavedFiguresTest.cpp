// A restart with the network down: the tray, the revenue card and the widget snapshot keep the
// figure read online, with its time and the saved-data line, through every refresh that cannot
// reach Stripe, and let it go at Stripe's first refusal.

#include "app/tray/MenuBarStatusLabel.h"

#include "app/tray/BothProvidersExample.h"
#include "app/tray/LatestTextTrayItem.h"
#include "reporting/CombinedRevenueCardFigures.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "reporting/StripeDashboardFigures.h"
#include "reporting/WidgetSnapshotFigures.h"

#include <QImage>
#include <QTimeZone>

namespace vk::test {
namespace {

// Each test reads $125.00 from a fake Stripe account, makes later requests fail, and checks that
// the surfaces built from the model's state agree on keeping or dropping it. The first rebuilds
// the model offline over the same StripeSide and ends with a 401; the second runs one model
// through a table of HTTP statuses. Every refresh is followed by settle before the state is read,
// and the clock moves only by hand, so the time of a reading can be told from the time of a
// failure.
TEST(OfflineSavedFiguresTest, TheTrayTheCardAndTheSnapshotKeepTheSavedFigureUntilStripeRefuses) {
    StripeSide stripeSide;
    RevenueCatSide revenueCatSide;
    stripeSide.connect(idA, keyA, workedExampleStripe());
    {
        // Lives only inside this block, so the model made after it must find the $125.00 in what
        // stripeSide keeps, not in this object.
        auto online = stripeSide.makeModel();
        StripeSide::load(*online);
        stripeSide.refresh(*online);
        stripeSide.settle(*online);
        ASSERT_EQ(online->menuBarDisplayText(), QStringLiteral("$125.00"));
    }
    // Taken before the clock moves, so it is the time of the online reading.
    const QDateTime savedAt = stripeSide.clock->now();
    const QString savedLine =
        QStringLiteral("Showing saved Stripe data. Refreshing when the network is available.");

    // Without this hour, a snapshot stamped with the current time would pass the updatedAt check
    // below.
    stripeSide.clock->advance(3600);
    stripeSide.http->setOffline(true);
    auto stripe = stripeSide.makeModel();
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    LatestTextTrayItem item;
    // The label is given plain pointers to the item and both models; they are declared before it
    // and so outlive it.
    MenuBarStatusLabel label(&item, stripe.get(), revenueCat.get(), nullptr, stripeSide.standard,
                             QImage());
    ASSERT_TRUE(runVoidTask(label.runFirstAppearance()));
    stripeSide.settle(*stripe);
    // settle is given the Stripe model alone, so RevenueCat's load needs its own wait before the
    // card and the snapshot read both states.
    ASSERT_TRUE(waitFor([&] { return !revenueCat->isLoading(); }));

    // The passes run at savedAt plus 3600 and plus 4200 seconds: the second shows that a repeated
    // failure neither wears the figure away nor moves its time.
    for (const int minutes : {0, 10}) {
        SCOPED_TRACE(minutes);
        stripeSide.clock->advance(minutes * 60);
        stripeSide.refresh(*stripe, PurchaseRefreshOrigin::automatic);
        stripeSide.settle(*stripe);
        // The note goes on after savedLine, hence the prefix check; the tray and the card are then
        // held to the whole note.
        const std::optional<QString> note = StripeDashboardFigures::savedDataNote(stripe->state());
        ASSERT_TRUE(note.has_value());
        EXPECT_TRUE(note->startsWith(savedLine));

        ASSERT_TRUE(waitFor([&] {
            return item.content().label == std::optional(QStringLiteral("$125.00"));
        })) << item.content().label.value_or(QStringLiteral("(none)")).toStdString();
        EXPECT_TRUE(item.content().toolTip.endsWith(*note)) << item.content().toolTip.toStdString();

        const CombinedRevenueCardFigures card(stripe->state(), revenueCat->state(),
                                              OverviewRevenueSource::all);
        EXPECT_EQ(card.formattedAmount(), QStringLiteral("$125.00"));
        EXPECT_EQ(card.savedDataNote, note);
        EXPECT_TRUE(card.statusText().contains(savedLine)) << card.statusText().toStdString();

        const VembaKroltWidgetSnapshot snapshot = WidgetSnapshotFigures::snapshot(
            stripe->state(), revenueCat->state(), stripeSide.clock->now(), QTimeZone::utc());
        EXPECT_EQ(snapshot.totalRevenueMinorUnits, 12500);
        // The snapshot is handed the current time too, an hour or more later, and must still
        // report the reading's.
        EXPECT_EQ(snapshot.updatedAt.toSecsSinceEpoch(), savedAt.toSecsSinceEpoch());
    }

    // Back online, Stripe refuses the key: the figure goes everywhere.
    stripeSide.http->setOffline(false);
    // Only an answer that arrives can refuse the key, so the network has to be back before this
    // 401 counts.
    stripeSide.stripe.add(keyA, {.name = "Main Store", .tag = "a", .forcedStatus = 401});
    stripeSide.refresh(*stripe, PurchaseRefreshOrigin::automatic);
    stripeSide.settle(*stripe);
    EXPECT_FALSE(StripeDashboardFigures::savedDataNote(stripe->state()).has_value());
    // An absent label also differs from $125.00 and ends the wait. The tooltip is read only
    // afterwards, once the tray has changed.
    ASSERT_TRUE(waitFor([&] { return item.content().label != QStringLiteral("$125.00"); }));
    EXPECT_FALSE(item.content().toolTip.contains(savedLine));
    const CombinedRevenueCardFigures card(stripe->state(), revenueCat->state(),
                                          OverviewRevenueSource::all);
    // The source is still all, so this also shows that RevenueCat contributed nothing to the
    // earlier $125.00.
    EXPECT_FALSE(card.formattedAmount().has_value());
    EXPECT_FALSE(WidgetSnapshotFigures::snapshot(stripe->state(), revenueCat->state(),
                                                 stripeSide.clock->now(), QTimeZone::utc())
                     .totalRevenueMinorUnits.has_value());
}

// Stripe answering 429 (rate limited) or a 5xx (its servers, or the TLS front while Stripe is
// away) is an outage, not a verdict on the key: the figure stays with the time it was read at and
// the status says Stripe is busy or unavailable. 401, 404 and a refused redirect still blame the
// key and withdraw the figure.
TEST(OfflineSavedFiguresTest, StripeBusyOrDownKeepsTheSavedFigureAndOnlyARefusalBlamesTheKey) {
    const QString busy = QStringLiteral(
        "Showing saved Stripe data. Stripe is busy right now; the figures will refresh shortly.");
    const QString down = QStringLiteral(
        "Showing saved Stripe data. Stripe is unavailable right now; the figures will refresh "
        "when it is back.");
    const QString keyText = QStringLiteral("Stripe rejected this key.");
    struct Case {
        int status;
        std::optional<QString> savedLine;  // none: the key is blamed and the figure goes
    };
    const std::vector<Case> cases = {
        {429, busy}, {500, down}, {502, down}, {503, down},
        {401, {}},   {404, {}},   {302, {}},  // a redirect is refused, never followed
    };
    StripeSide stripeSide;
    stripeSide.connect(idA, keyA, workedExampleStripe());
    auto stripe = stripeSide.makeModel();
    StripeSide::load(*stripe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Puts the healthy account back, so no case inherits the previous failure. After a
        // refusal, the $125.00 asserted below also proves that the figure returns.
        stripeSide.stripe.add(keyA, workedExampleStripe());
        stripeSide.refresh(*stripe);
        stripeSide.settle(*stripe);
        ASSERT_EQ(stripe->menuBarDisplayText(), QStringLiteral("$125.00"));
        // Moves on with each case: if the first reads at T, the second reads at T plus 600
        // seconds.
        const QDateTime readAt = stripeSide.clock->now();

        stripeSide.clock->advance(600);
        // Only the status differs from the healthy account, so the outcome can depend on nothing
        // else.
        FakeStripeAccount failing = workedExampleStripe();
        failing.forcedStatus = c.status;
        stripeSide.stripe.add(keyA, failing);
        stripeSide.refresh(*stripe, PurchaseRefreshOrigin::automatic);
        stripeSide.settle(*stripe);

        const StripeDashboardState& state = stripe->state();
        // A missing status line becomes an empty string, which fails the prefix checks instead of
        // being dereferenced.
        const QString status = StripeDashboardFigures::statusLine(state).value_or(QString());
        // An empty RevenueCat state and the stripe source leave the card to Stripe's figures
        // alone.
        const CombinedRevenueCardFigures card(state, RevenueCatReportingState{},
                                              OverviewRevenueSource::stripe);
        if (c.savedLine) {
            EXPECT_EQ(stripe->menuBarDisplayText(), QStringLiteral("$125.00"));
            EXPECT_EQ(card.formattedAmount(), QStringLiteral("$125.00"));
            // The failed attempt came 600 seconds after readAt and must not pass for a reading.
            EXPECT_EQ(StripeDashboardFigures::savedSalesTime(state), readAt);
            EXPECT_EQ(state.message, c.savedLine);
            // The message is the bare line; the status line continues it with the time of the
            // figures.
            EXPECT_TRUE(status.startsWith(*c.savedLine + QStringLiteral(" Figures from ")))
                << status.toStdString();
            const std::optional<QString> note = StripeDashboardFigures::savedDataNote(state);
            ASSERT_TRUE(note.has_value());
            EXPECT_TRUE(note->startsWith(*c.savedLine)) << note->toStdString();
            EXPECT_TRUE(card.statusText().contains(*c.savedLine))
                << card.statusText().toStdString();
            EXPECT_FALSE(card.statusText().contains(keyText));
        } else {
            EXPECT_FALSE(stripe->menuBarDisplayText().has_value());
            EXPECT_FALSE(card.formattedAmount().has_value());
            EXPECT_FALSE(StripeDashboardFigures::savedDataNote(state).has_value());
            EXPECT_TRUE(status.startsWith(keyText)) << status.toStdString();
        }
    }
}

}  // namespace
}  // namespace vk::test
