/*
 * Plays a web sign-in from the store's call to its final state, between a scripted browser and a
 * scripted client. The client passes an authorization URL to the launch flow, the fake browser
 * records it and sends callbacks into the URL router, and the one that fits goes back to the
 * client, whose scripted result decides the outcome. The answers run on timers of a few
 * milliseconds, so a test sets answers, window and cancel timer before it calls signIn(), which
 * returns once the attempt is over. The last test checks on its own how the expected state is read
 * from a URL.
 */
#include "AccountTestSupport.h"
#include "backend/BackendOAuthWebSession.h"
#include "backend/BackendRuntime.h"
#include "common/TaskRunner.h"
#include "platform/CallbackUrlRouter.h"

#include <QTimer>
#include <QUrlQuery>

#include <string>
#include <vector>

namespace vk::test {
namespace {

using test::kUserA;
using test::sessionOf;
using namespace std::chrono_literals;

const QString kCancelled = QStringLiteral("Sign-in was cancelled.");

// The system browser: records what it was asked to open and, for each scripted answer, comes back
// through the URL router as the scheme handler would, with the state it read from the page's
// redirect (or a forged one).
class FakeBrowser {
public:
    enum class Answer { ownState, wrongState, noState };

    explicit FakeBrowser(CallbackUrlRouter& router) : router_(router) {}

    // One callback per entry, in this order. The list is not used up, so a second open() replays
    // it. When it is empty nothing comes back, and only a cancel or the time-out ends the wait.
    std::vector<Answer> answers;
    // Only the value open() returns: false does not hold back the scheduled answers.
    bool opens = true;
    std::vector<QUrl> opened;
    // Called once the page is open (the sign-in runs), before any answer comes back.
    std::function<void()> whileOpen;

    // Queues the answers and returns at once, so the caller learns whether the browser opened
    // before the first callback arrives.
    bool open(const QUrl& url) {
        opened.push_back(url);
        if (whileOpen) {
            whileOpen();
        }
        // The redirect is a URL inside a query value, so it takes two readings: a value ending in
        // "%3Fstate%3Dstate-1" is first decoded to "?state=state-1", and the query of that URL
        // then gives "state-1".
        const QUrl redirect(QUrlQuery(url).queryItemValue(u"redirect_to"_qs, QUrl::FullyDecoded));
        const QString state = QUrlQuery(redirect).queryItemValue(u"state"_qs);
        int delay = 0;
        for (const Answer answer : answers) {
            // The code is the same in each answer, so the state alone tells the callbacks apart;
            // noState sends this URL as it stands.
            QByteArray callback = "vembakrolt://auth/callback?code=pkce-code";
            if (answer == Answer::ownState) {
                callback += "&state=" + state.toUtf8();
            } else if (answer == Answer::wrongState) {
                callback += "&state=forged";
            }
            // The delay grows with each entry, so three answers arrive in order at about 5, 10 and
            // 15 ms. The callback is captured by value because the loop variable is gone by then.
            QTimer::singleShot(delay += 5, &router_, [this, callback] { router_.route(callback); });
        }
        return opens;
    }

private:
    CallbackUrlRouter& router_;
};

class OAuthWebSignInTest : public test::AccountStoreTestBase {
protected:
    void SetUp() override {
        AccountSessionStore::Collaborators collaborators;
        collaborators.webSignIn.router = &router;
        // The lambdas read browser and window when they are called, so a test can still change
        // either after the store is built.
        collaborators.webSignIn.openBrowser = [this](const QUrl& url) { return browser.open(url); };
        collaborators.webSignIn.presentationWindow = [this] { return window; };
        // Far longer than the answers and cancel timers of the tests, so it does not end an
        // attempt that is meant to finish another way.
        collaborators.webSignIn.timeout = 5s;
        makeStore(std::move(collaborators));
        // Without this the scripted client refuses even a callback with the right state. It hands
        // out copies, so one setting serves repeated sign-ins.
        client->oauthResult = sessionOf(kUserA, u"ana@example.com"_qs);
        // Whatever the attempt shows, the router must not be left with a waiting claim, and the
        // flag of a running web sign-in must be down again.
        browser.whileOpen = [this] {
            // Sampled from inside open(), because the flags are down again when signIn() returns.
            // A test that sets its own whileOpen replaces this sampling.
            flagWhileOpen = BackendRuntime::isOAuthSessionActive();
            workingWhileOpen = store->isWorking();
            awaitingWhileOpen = store->isAwaitingWebSignIn();
        };
    }

    // Runs after failed tests too. The flag is read through a static call, so one left up would
    // carry over into the next test.
    void TearDown() override {
        EXPECT_FALSE(BackendRuntime::isOAuthSessionActive());
        EXPECT_EQ(router.pendingClaimCount(), 0);
        test::AccountStoreTestBase::TearDown();
    }

    // Runs the whole attempt to its end, whatever its outcome. A failed ASSERT here leaves only
    // this helper, not the calling test.
    void signIn(BackendOAuthProvider provider = BackendOAuthProvider::google,
                bool creating = false) {
        QCoro::Task<> task = provider == BackendOAuthProvider::google
                                 ? store->signInWithGoogle(creating)
                                 : store->signInWithApple(creating);
        ASSERT_TRUE(test::runVoidTask(std::move(task)));
        EXPECT_FALSE(store->isWorking());
    }

    // Declared before the browser, which keeps a reference to it: members are built in this order
    // and destroyed in reverse.
    CallbackUrlRouter router;
    FakeBrowser browser{router};
    QObject windowObject;
    QObject* window = &windowObject;
    bool flagWhileOpen = false;
    bool workingWhileOpen = false;
    bool awaitingWhileOpen = false;
};

TEST_F(OAuthWebSignInTest, SignsInThroughTheBrowserForEitherProvider) {
    struct Case {
        BackendOAuthProvider provider;
        bool creating;
        QString providerName;
    };
    // Only the Apple case creates an account, so the expected analytics count is 0 after the first
    // round and 1 after the second.
    const std::vector<Case> cases = {
        {BackendOAuthProvider::google, false, u"google"_qs},
        {BackendOAuthProvider::apple, true, u"apple"_qs},
    };
    int created = 0;
    for (const Case& c : cases) {
        browser.answers = {FakeBrowser::Answer::ownState};
        signIn(c.provider, c.creating);
        const std::string name = c.providerName.toStdString();
        ASSERT_FALSE(browser.opened.empty()) << name;
        // Store and client are kept across the cases and both lists grow, so back() picks the
        // entry of this round.
        EXPECT_EQ(browser.opened.back(), client->authorizationUrls.back()) << name;
        EXPECT_EQ(QUrlQuery(browser.opened.back()).queryItemValue(u"provider"_qs), c.providerName);
        EXPECT_TRUE(flagWhileOpen) << name;
        EXPECT_TRUE(workingWhileOpen) << name;
        // Waiting for the browser while it is out (the form offers Cancel), not afterwards.
        EXPECT_TRUE(awaitingWhileOpen) << name;
        EXPECT_FALSE(store->isAwaitingWebSignIn()) << name;
        EXPECT_EQ(store->accountUserID(), kUserA) << name;
        EXPECT_EQ(store->accountEmail(), u"ana@example.com"_qs) << name;
        EXPECT_EQ(store->notice(), std::nullopt) << name;
        EXPECT_EQ(store->errorMessage(), std::nullopt) << name;
        EXPECT_FALSE(store->isRecoveringPassword()) << name;
        // Recorded as a new account only when the user was creating one.
        created += c.creating ? 1 : 0;
        EXPECT_EQ(analytics.accountsCreated, created) << name;
    }
}

TEST_F(OAuthWebSignInTest, CallbackOfAnotherSignInIsDroppedAndTheWaitGoesOn) {
    browser.answers = {FakeBrowser::Answer::wrongState, FakeBrowser::Answer::noState,
                       FakeBrowser::Answer::ownState};
    signIn();
    // Only the callback with this sign-in's state reached the client.
    ASSERT_EQ(client->oauthCallbacks.size(), 1U);
    EXPECT_NE(QUrlQuery(client->oauthCallbacks[0]).queryItemValue(u"state"_qs), u"forged"_qs);
    EXPECT_EQ(store->accountUserID(), kUserA);
}

TEST_F(OAuthWebSignInTest, ForgedCallbackAloneCompletesNothing) {
    browser.answers = {FakeBrowser::Answer::wrongState};
    // The forged callback comes at about 5 ms, the cancel at 100 ms. That the error is the cancel
    // text shows the sign-in was still waiting in between.
    QTimer::singleShot(100, store.get(), [this] { store->cancelWebSignIn(); });
    signIn();
    EXPECT_TRUE(client->oauthCallbacks.empty());
    EXPECT_EQ(store->errorMessage(), kCancelled);
    EXPECT_FALSE(store->isSignedIn());
}

TEST_F(OAuthWebSignInTest, BrowserStepFailuresShowTheirTexts) {
    struct Case {
        std::string name;
        bool browserOpens;
        bool cancel;
        std::chrono::milliseconds timeout;
        QString expected;
    };
    // Each row ends the browser step in one way: a cancel at 20 ms against a 5 s limit, a 50 ms
    // limit with no cancel, or open() returning false.
    const std::vector<Case> cases = {
        {"cancelled by the user", true, true, 5s, kCancelled},
        {"timed out", true, false, 50ms,
         u"Sign-in took too long and was stopped. Please try again."_qs},
        {"browser does not open", false, false, 5s,
         u"VembaKrolt couldn\u2019t start sign-in. Please try again."_qs},
    };
    for (const Case& c : cases) {
        // A store per case, for the time-out.
        store.reset();
        AccountSessionStore::Collaborators collaborators;
        collaborators.webSignIn.router = &router;
        collaborators.webSignIn.openBrowser = [this](const QUrl& url) { return browser.open(url); };
        collaborators.webSignIn.presentationWindow = [this] { return window; };
        collaborators.webSignIn.timeout = c.timeout;
        makeStore(std::move(collaborators));
        // With no answers queued, no callback can end the attempt before the failure under test
        // does.
        browser.answers.clear();
        browser.opens = c.browserOpens;
        if (c.cancel) {
            QTimer::singleShot(20, store.get(), [this] { store->cancelWebSignIn(); });
        }
        signIn();
        EXPECT_EQ(store->errorMessage(), c.expected) << c.name;
        EXPECT_FALSE(BackendRuntime::isOAuthSessionActive()) << c.name;
        EXPECT_FALSE(store->isSignedIn()) << c.name;
        EXPECT_TRUE(client->oauthCallbacks.empty()) << c.name;
    }
}

TEST_F(OAuthWebSignInTest, WithoutAWindowNothingStarts) {
    window = nullptr;
    bool flagSeen = false;
    // Latches the flag over every change signal, since a short rise during the attempt would not
    // show in its value at the end.
    QObject::connect(store.get(), &AccountSessionStore::changed,
                     [&] { flagSeen = flagSeen || BackendRuntime::isOAuthSessionActive(); });
    signIn();
    EXPECT_EQ(store->errorMessage(),
              u"VembaKrolt couldn\u2019t open sign-in because no app window is available. Reopen "
              "the sign-in window and try again."_qs);
    EXPECT_FALSE(flagSeen);
    EXPECT_TRUE(browser.opened.empty());
    // The scripted client records its URL before it starts the launch flow, so an empty list means
    // that it was not even asked to sign in.
    EXPECT_TRUE(client->authorizationUrls.empty());
}

TEST_F(OAuthWebSignInTest, RefusalByTheBackendShowsTheClientsText) {
    browser.answers = {FakeBrowser::Answer::ownState};
    // The browser step succeeds and the state matches; the failure comes only from the exchange
    // after it.
    client->oauthResult = std::unexpected(BackendError::of(BackendErrorKind::transport));
    signIn();
    EXPECT_EQ(store->errorMessage(),
              u"VembaKrolt could not reach the account service. Check your connection and try "
              "again."_qs);
    EXPECT_FALSE(store->isSignedIn());
}

TEST_F(OAuthWebSignInTest, CallbackReachingTheUrlHandlerDuringTheBrowserStepIsIgnored) {
    browser.answers = {FakeBrowser::Answer::ownState};
    const QUrl stray(u"vembakrolt://auth/callback?code=x&state=y"_qs);
    // Runs inside open(), so the stray URL arrives while the sign-in is waiting and before its own
    // answer.
    browser.whileOpen = [this, stray] { store->handleAuthURL(stray); };
    signIn();
    EXPECT_TRUE(client->handledCallbackUrls.empty());
    EXPECT_EQ(store->accountUserID(), kUserA);

    // With no sign-in running, the same URL goes to the client, which decides about it.
    store->handleAuthURL(stray);
    // Exactly one entry: the URL ignored earlier was not kept and delivered later.
    EXPECT_EQ(client->handledCallbackUrls, std::vector<QUrl>{stray});
}

TEST(BackendOAuthWebSessionTest, ExpectedStateComesFromTheRedirect) {
    EXPECT_EQ(BackendOAuthWebSession::expectedState(
                  QUrl(u"https://p.supabase.co/auth/v1/authorize?provider=google&redirect_to="
                       "vembakrolt%3A%2F%2Fauth%2Fcallback%3Fstate%3Dab-c_1"_qs)),
              QByteArray("ab-c_1"));
    // A redirect without a state, and below a URL without any redirect, give nullopt and not an
    // empty state.
    EXPECT_EQ(BackendOAuthWebSession::expectedState(
                  QUrl(u"https://p.supabase.co/auth/v1/authorize?redirect_to="
                       "vembakrolt%3A%2F%2Fauth%2Fcallback"_qs)),
              std::nullopt);
    EXPECT_EQ(BackendOAuthWebSession::expectedState(QUrl(u"https://p.supabase.co/authorize"_qs)),
              std::nullopt);
}

}  // namespace
}  // namespace vk::test
