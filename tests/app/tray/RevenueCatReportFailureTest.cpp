// A RevenueCat refresh that fails as a whole (its project listing answers with a server error, a
// page that leads back to itself or an answer nobody can read) leaves the revenue an earlier
// refresh read: the tray and the revenue card keep that figure, and both say it was not
// refreshed and why, until a refresh reads the revenue again. A restart shows the archived figure
// the same way while the listing still fails. So does a token RevenueCat refuses while the grant
// stays: every scheduled refresh reads RevenueCat on, and the figure is shown as saved while the
// access is renewed.

#include "app/tray/MenuBarStatusLabel.h"

#include "app/SystemRefreshTriggerHandler.h"
#include "app/tray/BothProvidersExample.h"
#include "app/tray/LatestTextTrayItem.h"
#include "common/FakeBackendClient.h"
#include "models/revenuecat/RevenueCatAccountSession.h"
#include "reporting/CombinedRevenueCardFigures.h"

#include <QImage>

#include <string>
#include <vector>

namespace vk::test {
namespace {

const QString figure = QStringLiteral("$49.99");

struct ListingFailure {
    const char* name;
    LoopbackReply reply;
    RevenueCatReportingError error;
};

// The first page of the listing, whose link to the next page names the page itself.
LoopbackReply selfLinkingProjectsPage() {
    const json page{{"object", "list"},
                    {"items", json::array({{{"object", "project"},
                                            {"id", "p1"},
                                            {"name", "Alpha"},
                                            {"created_at", 1658399423658}}})},
                    {"next_page", "/v2/projects?limit=100"},
                    {"url", "/v2/projects"}};
    return LoopbackReply{200, page.dump()};
}

std::vector<ListingFailure> listingFailures() {
    return {
        {"ServerError", LoopbackReply{500, R"({"type":"server_error","message":"x"})"},
         RevenueCatReportingError::unavailable},
        {"Unavailable", LoopbackReply{503, R"({"type":"server_error","message":"x"})"},
         RevenueCatReportingError::unavailable},
        {"PageLoop", selfLinkingProjectsPage(), RevenueCatReportingError::invalidResponse},
        {"UnreadableAnswer", LoopbackReply{200, "{\"object\":"},
         RevenueCatReportingError::invalidResponse},
    };
}

class RevenueCatReportFailureTest : public ::testing::Test {
protected:
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static QString failureLine(RevenueCatReportingError error) {
        return QStringLiteral("Couldn\u2019t refresh: ") + errorDescription(error);
    }

    void forcedRefresh(RevenueCatReportingModel& model) {
        revenueCatSide.clock->advance(60);
        ASSERT_TRUE(
            runVoidTask(model.refresh(nullptr, StripeReportingPeriod::thisMonth,
                                      QStringLiteral("USD"), true, revenueCatSide.clock->now())));
    }

    // The card and the tray show the saved figure; `line` is why it is saved, none when it is
    // current.
    void expectFigure(const StripeSandboxDashboardModel& stripe,
                      const RevenueCatReportingModel& revenueCat, MenuBarStatusLabel& label,
                      const LatestTextTrayItem& item, const std::optional<QString>& line) {
        for (const OverviewRevenueSource source :
             {OverviewRevenueSource::all, OverviewRevenueSource::revenueCat}) {
            SCOPED_TRACE(rawValue(source).toStdString());
            const CombinedRevenueCardFigures card(stripe.state(), revenueCat.state(), source);
            EXPECT_EQ(card.formattedAmount(), figure);
            EXPECT_EQ(card.failedSourceDetail, line);
            EXPECT_EQ(card.statusSymbol(),
                      line ? QStringLiteral("info.circle") : QStringLiteral("checkmark.circle"));
            if (line) {
                EXPECT_EQ(card.statusText(), *line);
            }
        }
        label.update();
        EXPECT_EQ(item.text(), figure);
        const QString toolTip = item.content().toolTip;
        EXPECT_TRUE(toolTip.startsWith(QStringLiteral("This month \u00b7 All: ") + figure))
            << toolTip.toStdString();
        if (line) {
            EXPECT_TRUE(toolTip.endsWith(QLatin1Char('\n') + *line)) << toolTip.toStdString();
        } else {
            EXPECT_FALSE(toolTip.contains(QStringLiteral("Couldn\u2019t refresh")))
                << toolTip.toStdString();
        }
    }

    StripeSide stripeSide;
    RevenueCatSide revenueCatSide;
};

TEST_F(RevenueCatReportFailureTest, AFailingProjectListingShowsTheSavedFigureAndWhyEverywhere) {
    FakeRevenueCat& rc = revenueCatSide.rc;
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1", 49.99);
    revenueCatSide.storeLastingTokens();
    auto stripe = stripeSide.makeModel();
    {
        auto revenueCat =
            revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
        LatestTextTrayItem item;
        MenuBarStatusLabel label(&item, stripe.get(), revenueCat.get(), nullptr,
                                 stripeSide.standard, QImage());
        ASSERT_TRUE(runVoidTask(label.runFirstAppearance()));
        ASSERT_TRUE(waitFor([&] { return item.text() == figure; })) << item.text().toStdString();
        expectFigure(*stripe, *revenueCat, label, item, std::nullopt);
        for (const ListingFailure& failure : listingFailures()) {
            SCOPED_TRACE(failure.name);
            rc.projectsReply(failure.reply);
            // Every minute's refresh fails alike: the figure stays saved, with the reason.
            for (int minute = 0; minute < 2; ++minute) {
                forcedRefresh(*revenueCat);
                EXPECT_EQ(revenueCat->state().reportFailure, errorDescription(failure.error));
                expectFigure(*stripe, *revenueCat, label, item, failureLine(failure.error));
            }
            // The listing answers again: the figure is current once more.
            rc.projects({{"p1", "Alpha"}});
            forcedRefresh(*revenueCat);
            EXPECT_FALSE(revenueCat->state().reportFailure.has_value());
            expectFigure(*stripe, *revenueCat, label, item, std::nullopt);
        }
    }

    // A restart while the listing fails: the archived figure is shown as saved, with the reason.
    rc.projectsReply(LoopbackReply{500, R"({"type":"server_error","message":"x"})"});
    auto restarted =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    LatestTextTrayItem afterRestart;
    MenuBarStatusLabel restartedLabel(&afterRestart, stripe.get(), restarted.get(), nullptr,
                                      stripeSide.standard, QImage());
    ASSERT_TRUE(runVoidTask(restartedLabel.runFirstAppearance()));
    ASSERT_TRUE(waitFor([&] { return !restarted->isLoading(); }));
    forcedRefresh(*restarted);
    expectFigure(*stripe, *restarted, restartedLabel, afterRestart,
                 failureLine(RevenueCatReportingError::unavailable));
}

// An account whose backend answers no function call: a renewal that cannot be reached.
struct UnreachableBackend final : RevenueCatAccountSession {
    std::shared_ptr<FakeBackendClient> client = std::make_shared<FakeBackendClient>();
    std::shared_ptr<BackendClient> backendClientForRevenueCatOAuth() const override {
        return client;
    }
};

// RevenueCat refuses the token this computer believed fresh, with nothing to renew it (no backend,
// or one out of reach), and takes it again a few minutes later. Every scheduled trigger reads
// RevenueCat all the same; the tray and the card keep its figure and say it is being renewed,
// never that RevenueCat must be connected again; the grant stays; and once RevenueCat takes the
// token the figure is current again.
TEST_F(RevenueCatReportFailureTest, EveryScheduledTriggerReadsARefusedTokenWithTheFigureKept) {
    const LoopbackReply refused{401, R"({"type":"authentication_error"})"};
    const QString renewingLine =
        QStringLiteral("Couldn\u2019t refresh: Renewing RevenueCat access\u2026");
    FakeRevenueCat& rc = revenueCatSide.rc;
    revenueCatSide.storeLastingTokens();
    auto stripe = stripeSide.makeModel();
    for (const bool withBackend : {false, true}) {
        SCOPED_TRACE(withBackend ? "an unreachable backend" : "no backend");
        rc.projects({{"p1", "Alpha"}});
        rc.healthyProject("p1", 49.99);
        auto backend = std::make_shared<UnreachableBackend>();
        std::shared_ptr<RevenueCatAccountSession> session;
        if (withBackend) {
            session = backend;
        }
        auto revenueCat =
            revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
        LatestTextTrayItem item;
        MenuBarStatusLabel label(&item, stripe.get(), revenueCat.get(), nullptr,
                                 stripeSide.standard, QImage());
        ASSERT_TRUE(runVoidTask(label.runFirstAppearance()));
        ASSERT_TRUE(waitFor([&] { return item.text() == figure; })) << item.text().toStdString();
        const auto scheduled = [&] {
            revenueCatSide.clock->advance(60);
            const std::size_t asked = rc.server.requestCount();
            handleSystemRefreshTrigger(ReportingRefreshCoordinator::Trigger::scheduled, *stripe,
                                       *revenueCat, session, nullptr,
                                       [clock = revenueCatSide.clock] { return clock->now(); });
            // The report and the activity load each asked RevenueCat, and both ended.
            EXPECT_TRUE(waitFor([&] {
                return rc.server.requestCount() >= asked + 2 && !revenueCat->isLoading() &&
                       !revenueCat->activitiesLoading();
            }));
        };

        rc.projectsReply(refused);
        rc.overview("p1", refused);
        rc.revenueOf("p1", refused);
        rc.route("/v2/projects/p1/customers", refused);
        for (int minute = 0; minute < 4; ++minute) {
            SCOPED_TRACE(minute);
            scheduled();
            EXPECT_TRUE(revenueCat->isConnected());
            EXPECT_EQ(revenueCat->activitiesMessage(),
                      QStringLiteral("Renewing RevenueCat access\u2026"));
            expectFigure(*stripe, *revenueCat, label, item, renewingLine);
        }
        // The backend was asked to renew the refused token each minute after the first refusal
        // (the report and the activity load share a renewal), and could not.
        if (withBackend) {
            EXPECT_GE(backend->client->functionCalls().size(), 3U);
        }

        rc.projects({{"p1", "Alpha"}});
        rc.healthyProject("p1", 49.99);
        scheduled();
        expectFigure(*stripe, *revenueCat, label, item, std::nullopt);
    }
}

// A grant whose token is past its time while the backend that renews it cannot be reached is
// still a grant: each scheduled trigger tries the renewal again, and RevenueCat is read as soon
// as the backend answers.
TEST_F(RevenueCatReportFailureTest,
       AnExpiredGrantWhoseRenewalCannotBeReachedIsTriedAtEveryTrigger) {
    FakeRevenueCat& rc = revenueCatSide.rc;
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1", 49.99);
    revenueCatSide.storeTokens(-60);
    auto stripe = stripeSide.makeModel();
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    auto backend = std::make_shared<UnreachableBackend>();
    const std::shared_ptr<RevenueCatAccountSession> session = backend;
    std::size_t calls = 0;
    for (int minute = 0; minute < 3; ++minute) {
        SCOPED_TRACE(minute);
        revenueCatSide.clock->advance(60);
        handleSystemRefreshTrigger(ReportingRefreshCoordinator::Trigger::scheduled, *stripe,
                                   *revenueCat, session, nullptr,
                                   [clock = revenueCatSide.clock] { return clock->now(); });
        ASSERT_TRUE(waitFor([&] {
            return backend->client->functionCalls().size() > calls && !revenueCat->isLoading() &&
                   revenueCat->hasLoadedConnectionStatus();
        }));
        calls = backend->client->functionCalls().size();
        EXPECT_FALSE(revenueCat->state().missingGrantReason);
    }
}

}  // namespace
}  // namespace vk::test
