/*
 * Tests how custom-scheme callback URLs are admitted and how one sign-in wait ends. The router
 * tests feed raw bytes straight to a router with no claims, so admission shows up as unclaimed and
 * refusal as rejected. The session tests replace the browser with a function that records the page
 * and queues callbacks on the event loop; these go through the same router on which the session
 * claims its target. Each run then ends in a callback URL or an error, and the tests check that no
 * claim is left on the router.
 */
#include "platform/CallbackUrlRouter.h"
#include "platform/WebAuthenticationSession.h"

#include "common/TaskRunner.h"

#include <QTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using Outcome = CallbackUrlRouter::Outcome;
using Error = WebAuthenticationError;

// The target carries no query, yet callbacks with one complete the session: scheme, host, port and
// path decide the match.
const QUrl target(u"vembakrolt://revenuecat/oauth"_qs);
const QUrl page(u"https://example.com/authorize?state=s"_qs);

// Gives nothing both when the task produced no result and when the sign-in succeeded, so comparing
// with an expected error fails in either case.
std::optional<Error> sessionErrorOf(const std::optional<WebAuthenticationSession::Result>& result) {
    if (!result || result->has_value()) {
        return std::nullopt;
    }
    return result->error();
}

// Counts what the router announces as not claimed.
void countAnnouncements(CallbackUrlRouter& router, int& count) {
    // No context object limits this connection, so it lasts as long as the router, and the counter
    // must outlive every URL routed through it.
    QObject::connect(&router, &CallbackUrlRouter::unclaimedUrlReceived,
                     [&count](const QUrl&) { ++count; });
}

TEST(CallbackUrlRouterTest, AdmitsOnlyBoundedUrlsOfTheOwnScheme) {
    struct Case {
        std::string name;
        QByteArray url;
        Outcome expected;
    };
    // The text before the padding is 32 bytes long, so padding with the cap minus 32 lands exactly
    // on the cap, and the later case with one more "c" is the first length over it.
    const QByteArray longest =
        "vembakrolt://auth/callback?code=" + QByteArray(CallbackUrlRouter::maxUrlBytes - 32, 'c');
    ASSERT_EQ(longest.size(), CallbackUrlRouter::maxUrlBytes);
    const std::vector<Case> cases = {
        {"own scheme", "vembakrolt://auth/callback?code=1", Outcome::unclaimed},
        {"own scheme in capitals", "VEMBAKROLT://auth/callback", Outcome::unclaimed},
        {"at the size cap", longest, Outcome::unclaimed},
        {"one byte over", longest + "c", Outcome::rejected},
        {"https", "https://revenuecat/oauth?code=1", Outcome::rejected},
        {"scheme as prefix", "vembakroltx://revenuecat/oauth", Outcome::rejected},
        {"not a URL", "vembakrolt://a b/", Outcome::rejected},
        {"empty", "", Outcome::rejected},
    };
    for (const Case& c : cases) {
        // A fresh router for each case keeps its announcement count at 0 or 1. Rejected input must
        // stay silent, not just return a different outcome.
        CallbackUrlRouter router;
        int announced = 0;
        countAnnouncements(router, announced);
        EXPECT_EQ(router.route(QByteArrayView(c.url)), c.expected) << c.name;
        EXPECT_EQ(announced, c.expected == Outcome::unclaimed ? 1 : 0) << c.name;
    }
}

// The router is a member while sessions are locals of each test, so a session is destroyed before
// the router it points to.
class WebAuthenticationSessionTest : public ::testing::Test {
protected:
    // The browser: records what it was asked to open and, when told to, comes back later with
    // the given URLs through the router, as the scheme handler would.
    bool open(const QUrl& url) {
        opened.push_back(url);
        // Callbacks are queued rather than routed here, so they arrive in list order only after
        // this function has returned to the session that called it. Each timer holds its own copy
        // of the bytes.
        for (const QByteArray& callback : callbacks) {
            QTimer::singleShot(0, &router,
                               [this, callback] { outcomes.push_back(router.route(callback)); });
        }
        return browserOpens;
    }

    std::unique_ptr<WebAuthenticationSession> makeSession(
        std::chrono::milliseconds timeout = WebAuthenticationSession::defaultTimeout) {
        return std::make_unique<WebAuthenticationSession>(
            &router, [this](const QUrl& url) { return open(url); }, timeout);
    }

    std::optional<WebAuthenticationSession::Result> run(WebAuthenticationSession& session) {
        return test::runTask(session.start(page, target));
    }

    CallbackUrlRouter router;
    bool browserOpens = true;
    std::vector<QByteArray> callbacks;
    std::vector<QUrl> opened;
    std::vector<Outcome> outcomes;
};

TEST_F(WebAuthenticationSessionTest, CompletesWithTheFirstCallbackToItsTarget) {
    // The second entry spells the host with capitals and still matches, because QUrl lowercases
    // hosts; the result is therefore compared with the lowercase form.
    callbacks = {"vembakrolt://auth/callback?code=account-link",
                 "vembakrolt://RevenueCat/oauth?code=abc&state=s",
                 "vembakrolt://revenuecat/oauth?code=late"};
    auto session = makeSession();
    int announced = 0;
    countAnnouncements(router, announced);

    const auto result = run(*session);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(result->value(), QUrl(u"vembakrolt://revenuecat/oauth?code=abc&state=s"_qs));
    EXPECT_EQ(opened, std::vector<QUrl>{page});
    EXPECT_FALSE(session->isRunning());

    // The account link was not the session's; a second callback after completion finds no claim.
    test::runVoidTask(QCoro::sleepFor(std::chrono::milliseconds(20)));
    ASSERT_EQ(outcomes.size(), 3U);
    EXPECT_EQ(outcomes[0], Outcome::unclaimed);
    EXPECT_EQ(outcomes[1], Outcome::claimed);
    EXPECT_EQ(outcomes[2], Outcome::unclaimed);
    // The account link and the late callback are announced; the claimed one is not, hence 2 out of
    // 3.
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(router.pendingClaimCount(), 0);
}

TEST_F(WebAuthenticationSessionTest, RefusedCallbacksAreDroppedAndTheWaitGoesOn) {
    // The late callback would pass the filter too, so its unclaimed outcome shows that the claim
    // had ended, not that the filter refused it.
    callbacks = {"vembakrolt://revenuecat/oauth?code=stale&state=old",
                 "vembakrolt://revenuecat/oauth?code=abc&state=s",
                 "vembakrolt://revenuecat/oauth?code=late&state=s"};
    auto session = makeSession();
    session->setCallbackFilter(
        [](const QUrl& callback) { return callback.query().endsWith(u"state=s"); });

    const auto result = run(*session);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(result->value(), QUrl(u"vembakrolt://revenuecat/oauth?code=abc&state=s"_qs));

    // The refused callback was taken in and dropped; the target was claimed again for the next.
    test::runVoidTask(QCoro::sleepFor(std::chrono::milliseconds(20)));
    EXPECT_EQ(outcomes, (std::vector{Outcome::claimed, Outcome::claimed, Outcome::unclaimed}));
    EXPECT_EQ(router.pendingClaimCount(), 0);
}

TEST_F(WebAuthenticationSessionTest, OtherPortsAndPathsDoNotComplete) {
    callbacks = {"vembakrolt://revenuecat:1/oauth?code=a", "vembakrolt://revenuecat/OAuth?code=b"};
    // Neither callback can end the wait, so the short timeout is what finishes this run. Port 1
    // differs from a target without a port, and paths, unlike hosts, are compared with case.
    auto session = makeSession(std::chrono::milliseconds(100));
    const auto result = run(*session);
    EXPECT_EQ(sessionErrorOf(result), Error::timedOut);
    EXPECT_EQ(outcomes, (std::vector{Outcome::unclaimed, Outcome::unclaimed}));
    EXPECT_EQ(router.pendingClaimCount(), 0);
}

TEST_F(WebAuthenticationSessionTest, EndsWithAnErrorWhenTheSignInCannotComplete) {
    {
        SCOPED_TRACE("cancelled");
        auto session = makeSession();
        // Queued so that the cancellation reaches a session that is already waiting, not one that
        // has yet to start.
        QTimer::singleShot(0, session.get(), [&session] { session->cancel(); });
        const auto result = run(*session);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(sessionErrorOf(result), Error::cancelled);
    }
    {
        SCOPED_TRACE("browser does not open");
        // The page is still recorded when the launch is reported as failed, which matters for the
        // count of opened pages below.
        browserOpens = false;
        auto session = makeSession();
        const auto result = run(*session);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(sessionErrorOf(result), Error::launchFailed);
        // Restored because the last case needs a session that gets as far as waiting.
        browserOpens = true;
    }
    {
        SCOPED_TRACE("target of another scheme");
        auto session = makeSession();
        const auto result =
            test::runTask(session->start(page, QUrl(u"https://example.com/callback"_qs)));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(sessionErrorOf(result), Error::invalidCallbackTarget);
        // The two pages come from the cancelled and the failed launch cases; this start must add
        // none.
        EXPECT_EQ(opened.size(), 2U) << "nothing is opened for an unusable target";
    }
    {
        SCOPED_TRACE("destroyed while waiting");
        auto session = makeSession();
        // Destroys the session from the event loop while its task is suspended; the task must
        // still finish, with cancelled, after its owner is gone.
        QTimer::singleShot(0, [&session] { session.reset(); });
        const auto result = test::runTask(session->start(page, target));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(sessionErrorOf(result), Error::cancelled);
    }
    EXPECT_EQ(router.pendingClaimCount(), 0);
}

// The order matters. A QCoro task runs as soon as it is called, so the first start is already
// waiting when the second is refused. The callback is routed before the first task is awaited,
// since nothing else would complete it.
QCoro::Task<std::vector<WebAuthenticationSession::Result>> startTwice(
    WebAuthenticationSession& session, CallbackUrlRouter& router) {
    auto first = session.start(page, target);
    auto second = co_await session.start(page, target);
    router.route(QByteArrayView("vembakrolt://revenuecat/oauth?code=1"));
    std::vector<WebAuthenticationSession::Result> results;
    results.push_back(co_await std::move(first));
    results.push_back(std::move(second));
    co_return results;
}

TEST_F(WebAuthenticationSessionTest, RunsOneSignInAtATime) {
    auto session = makeSession();
    const auto results = test::runTask(startTwice(*session, router));
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 2U);
    EXPECT_TRUE((*results)[0].has_value());
    ASSERT_FALSE((*results)[1].has_value());
    EXPECT_EQ((*results)[1].error(), Error::alreadyStarted);
    // The refused second start must not open another page, and the first one still succeeds, so
    // the refusal leaves the running sign-in undisturbed.
    EXPECT_EQ(opened.size(), 1U);
}

}  // namespace
}  // namespace vk::test
