/*
 * Drives an AccountSessionStore against a scripted backend client and checks the state it shows:
 * session, error text, notice, flags and analytics calls. A test places an answer in the client,
 * then runs a store action to its end or emits an auth event, and afterwards reads the store, the
 * calls the client recorded and the analytics log. Tests that use the fixture's store call
 * makeStore themselves, because whatever the store reads at its start has to be scripted before it
 * exists. Scripted answers stay in force until a test replaces them, so the order of assignments
 * and actions matters.
 */
#include "AccountTestSupport.h"
#include "backend/BackendRuntime.h"
#include "common/TaskRunner.h"

#include <QtGlobal>

#include <functional>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using test::kUserA;
using test::kUserB;
using test::sessionOf;
using NoticeKind = AccountSessionStore::NoticeKind;

// The expected texts are written out instead of being looked up by key, so a changed or missing
// catalogue entry fails a comparison here.
const QString kConfigurationMissing =
    QStringLiteral("Accounts are not available in this build of VembaKrolt.");
const QString kVerificationSent = QStringLiteral(
    "Check your inbox: we sent you a link to confirm your e-mail address. Open it on this "
    "computer to finish creating your account.");
const QString kResetSent = QStringLiteral(
    "If an account exists for that address, we sent it a link to reset your password.");
const QString kPasswordUpdated = QStringLiteral("Your new password is saved.");
const QString kSignedOut = QStringLiteral("You are signed out.");
const QString kLinkInvalid =
    QStringLiteral("This link is invalid or has expired. Request a new one and try again.");
const QString kNetwork = QStringLiteral(
    "VembaKrolt could not reach the account service. Check your connection and try again.");

// Without their queries, these are the redirect addresses the store sends with a password reset
// and with a sign-up. A change to either address has to be made in both places.
const QUrl kRecoveryLink(QStringLiteral("vembakrolt://auth/recovery?code=abc123"));
const QUrl kVerificationLink(QStringLiteral("vembakrolt://auth/verified?code=def456"));

class AccountSessionStoreTest : public test::AccountStoreTestBase {
protected:
    // A failed ASSERT returns from this helper only, so the calling test carries on with its next
    // line.
    void run(QCoro::Task<> task) { ASSERT_TRUE(test::runVoidTask(std::move(task))); }

    // Signs in user A with a scripted password sign-in.
    void signInUserA(std::optional<QString> email = QStringLiteral("ana@example.com")) {
        // The session's address comes from the parameter and not from the address typed below.
        // Passing nullopt therefore gives a session without an address, although one was entered.
        client->signInResult = sessionOf(kUserA, std::move(email));
        run(store->signIn(QStringLiteral("ana@example.com"), QStringLiteral("pw")));
        ASSERT_TRUE(store->isSignedIn());
    }

    // A missing address alone proves nothing, since a signed-in session may lack one. The flag and
    // the user ID have to agree with it.
    void expectSignedOut() const {
        EXPECT_FALSE(store->isSignedIn());
        EXPECT_EQ(store->accountEmail(), std::nullopt);
        EXPECT_EQ(store->accountUserID(), std::nullopt);
    }
};

TEST_F(AccountSessionStoreTest, CatalogueIsInstalledFromTheTranslations) {
    // qtTrId answers the key itself when no loaded catalogue holds it.
    EXPECT_EQ(qtTrId("account.recoveryLinkInvalid"), kLinkInvalid);
    // The escape is the curly apostrophe, so a straight one in the catalogue would fail this
    // comparison.
    EXPECT_EQ(qtTrId("signin.failedToStart"),
              QStringLiteral("VembaKrolt couldn\u2019t start sign-in. Please try again."));
}

// A store built without a client must answer each action with the configuration text and must not
// enter the working state, not even for a moment.
TEST_F(AccountSessionStoreTest, IsolatedStoreRefusesEveryActionWithoutWorking) {
    AccountSessionStore isolated(true, {});
    bool working = false;
    // Samples the flag at each change and keeps a true value. Reading it only after an action has
    // ended would miss a working state that came and went.
    QObject::connect(&isolated, &AccountSessionStore::changed,
                     [&] { working = working || isolated.isWorking(); });
    EXPECT_FALSE(isolated.isConfigured());
    EXPECT_EQ(isolated.backendClientForRevenueCatOAuth(), nullptr);

    // The entries hold callables and not tasks, so an action starts only when the loop reaches it
    // and its name labels its own failures.
    const std::vector<std::pair<std::string, std::function<QCoro::Task<>()>>> actions = {
        {"signIn", [&] { return isolated.signIn(u"a@b.c"_qs, u"pw"_qs); }},
        {"createAccount", [&] { return isolated.createAccount(u"a@b.c"_qs, u"pw"_qs); }},
        {"requestPasswordReset", [&] { return isolated.requestPasswordReset(u"a@b.c"_qs); }},
        {"updateRecoveredPassword", [&] { return isolated.updateRecoveredPassword(u"pw"_qs); }},
        {"signOut", [&] { return isolated.signOut(); }},
        {"signInWithGoogle", [&] { return isolated.signInWithGoogle(false); }},
        {"signInWithApple", [&] { return isolated.signInWithApple(true); }},
        {"deleteAccount", [&] { return isolated.deleteAccount(); }},
    };
    for (const auto& [name, action] : actions) {
        ASSERT_TRUE(test::runVoidTask(action())) << name;
        EXPECT_EQ(isolated.errorMessage(), kConfigurationMissing) << name;
        EXPECT_EQ(isolated.notice(), std::nullopt) << name;
    }
    EXPECT_FALSE(working);

    // A link is reported as invalid here, not as a missing configuration, and it leaves neither
    // the callback flag nor the recovery form open.
    isolated.handleAuthURL(kRecoveryLink);
    EXPECT_EQ(isolated.errorMessage(), kLinkInvalid);
    EXPECT_FALSE(isolated.isHandlingAuthCallback());
    EXPECT_FALSE(isolated.isRecoveringPassword());
}

TEST_F(AccountSessionStoreTest, RestoresTheStoredSessionAndFollowsChanges) {
    // Has to be set before makeStore, because the store asks the client for the stored session
    // while it starts.
    client->storedSessionResult = sessionOf(kUserA, QStringLiteral("ana@example.com"));
    makeStore();
    EXPECT_EQ(store->accountUserID(), kUserA);
    EXPECT_EQ(store->accountEmail(), u"ana@example.com"_qs);
    EXPECT_EQ(store->analyticsUserID(), kUserA);
    // The store has to be reading the client's change sequence by now, since the events emitted
    // below reach it without any action being called.
    EXPECT_TRUE(client->hasSequenceReader());

    // Revoked elsewhere: a change without a session signs out and resets analytics.
    client->emitChange({BackendAuthEvent::tokenRefreshed, std::nullopt});
    expectSignedOut();
    EXPECT_EQ(analytics.resets, 1);

    // The store was signed out just before, so a sign-in event alone is enough to bring in another
    // user.
    client->emitChange({BackendAuthEvent::signedIn, sessionOf(kUserB, std::nullopt)});
    EXPECT_EQ(store->accountUserID(), kUserB);
    // One entry comes from the restored session and one from the event. The sign-out between them
    // counts as a reset and adds no entry.
    EXPECT_EQ(analytics.identified, (std::vector<QUuid>{kUserA, kUserB}));

    // A recovery event opens the new-password form and drops the notice; a sign-out closes it.
    client->emitChange({BackendAuthEvent::passwordRecovery, sessionOf(kUserB, std::nullopt)});
    EXPECT_TRUE(store->isRecoveringPassword());
    client->emitChange({BackendAuthEvent::signedOut, std::nullopt});
    EXPECT_FALSE(store->isRecoveringPassword());
    expectSignedOut();
}

TEST_F(AccountSessionStoreTest, NoStoredSessionLeavesTheStoreSignedOut) {
    makeStore();
    // The start asks for the stored session exactly once, even when the answer is that there is
    // none.
    EXPECT_EQ(client->storedSessionCalls, 1);
    expectSignedOut();
    EXPECT_TRUE(analytics.identified.empty());
    // Reading must start without a session too, or a sign-in reported later by the client would go
    // unnoticed.
    EXPECT_TRUE(client->hasSequenceReader());
}

// Signed-in state must depend on the session and not on its address. If it hung on the address,
// this user would have no way to sign out.
TEST_F(AccountSessionStoreTest, SessionWithoutAddressCountsAsSignedIn) {
    makeStore();
    signInUserA(std::nullopt);
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->accountEmail(), std::nullopt);
    EXPECT_EQ(store->accountUserID(), kUserA);

    // So the user can sign out.
    client->signOutResult = {};
    run(store->signOut());
    EXPECT_EQ(store->notice(), kSignedOut);
    expectSignedOut();
}

TEST_F(AccountSessionStoreTest, SignInTrimsTheAddressButNeverThePassword) {
    makeStore();
    client->signInResult = sessionOf(kUserA, QStringLiteral("ana@example.com"));
    run(store->signIn(QStringLiteral(" \n\tana@example.com \r\n"), QStringLiteral("  pass word ")));

    // Stops the test before the indexing below if no sign-in was recorded.
    ASSERT_EQ(client->signIns.size(), 1U);
    EXPECT_EQ(client->signIns[0].email, u"ana@example.com"_qs);
    EXPECT_EQ(client->signIns[0].password, u"  pass word "_qs);
    EXPECT_EQ(store->accountEmail(), u"ana@example.com"_qs);
    EXPECT_EQ(store->accountUserID(), kUserA);
    EXPECT_EQ(store->notice(), std::nullopt);
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    // The fixture latches this flag on each change, so it shows that the store was working during
    // the action, while the next line shows that it stopped.
    EXPECT_TRUE(workingSeen);
    EXPECT_FALSE(store->isWorking());
}

TEST_F(AccountSessionStoreTest, ApplyingTheSameSessionAgainChangesNothingButIdentifiesAgain) {
    makeStore();
    signInUserA();
    int changes = 0;
    // Connected after the sign-in, so the changes made by that action are not counted.
    QObject::connect(store.get(), &AccountSessionStore::changed, [&] { ++changes; });

    // The sequence reports the sign-in the action already applied.
    client->emitChange({BackendAuthEvent::signedIn, sessionOf(kUserA, u"ana@example.com"_qs)});
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(store->accountUserID(), kUserA);
    // The first entry comes from the action and the second from the repeated event: the store
    // stays silent towards its listeners but still reports the user to analytics.
    EXPECT_EQ(analytics.identified, (std::vector<QUuid>{kUserA, kUserA}));
}

TEST_F(AccountSessionStoreTest, RefusedActionsShowTheFailureAndKeepTheState) {
    // The error is what the client answers, and the expected text is what the user then sees. The
    // first two cases share status 400 and differ only in error_code, so the code picks the text.
    // The body "<html>" holds no code and falls back to the general refusal text.
    struct Case {
        std::string name;
        BackendError error;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"wrong credentials",
         {BackendErrorKind::rejected, 400,
          R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"},
         u"The e-mail address or password is incorrect."_qs},
        {"address not confirmed",
         {BackendErrorKind::rejected, 400, R"({"error_code":"email_not_confirmed"})"},
         u"Confirm your e-mail address with the link we sent you, then sign in."_qs},
        {"unknown refusal",
         {BackendErrorKind::rejected, 422, "<html>"},
         u"The account service did not accept the request. Check what you entered and try again."_qs},
        {"no network", BackendError::of(BackendErrorKind::transport), kNetwork},
        {"server failure", BackendError::http(500, "{}"),
         u"The account service reported a problem. Try again later."_qs},
    };
    // One store serves all the cases, so each failure has to replace the text left by the one
    // before.
    makeStore();
    for (const Case& c : cases) {
        client->signInResult = std::unexpected(c.error);
        run(store->signIn(u"ana@example.com"_qs, u"secret-pw"_qs));
        EXPECT_EQ(store->errorMessage(), c.expected) << c.name;
        // The password just typed must not find its way into a text shown on screen.
        EXPECT_FALSE(store->errorMessage()->contains(u"secret-pw"_qs)) << c.name;
        EXPECT_FALSE(store->isWorking()) << c.name;
        expectSignedOut();
    }
}

TEST_F(AccountSessionStoreTest, SignUpWithAndWithoutConfirmation) {
    makeStore();
    // The address must be confirmed first: still signed out, with the notice.
    client->signUpResult = BackendSignUpResult{std::nullopt, {kUserA, u"ana@example.com"_qs}};
    run(store->createAccount(u"  ana@example.com\n"_qs, u" pw "_qs));
    ASSERT_EQ(client->signUps.size(), 1U);
    EXPECT_EQ(client->signUps[0].email, u"ana@example.com"_qs);
    EXPECT_EQ(client->signUps[0].password, u" pw "_qs);
    // The confirmation link in the mail leads back to this address, so it must be one the store
    // recognises.
    EXPECT_EQ(client->signUps[0].redirect, QUrl(u"vembakrolt://auth/verified"_qs));
    EXPECT_EQ(store->notice(), kVerificationSent);
    EXPECT_EQ(store->noticeKind(), NoticeKind::signupVerificationSent);
    // Without a session the account is not usable yet, so its creation is not reported to
    // analytics.
    EXPECT_EQ(analytics.accountsCreated, 0);
    expectSignedOut();

    // Usable at once: signed in, creation recorded, no notice.
    client->signUpResult = BackendSignUpResult{sessionOf(kUserA, u"ana@example.com"_qs),
                                               {kUserA, u"ana@example.com"_qs}};
    // The same store still holds the notice of the first attempt, so the checks below also show
    // that a successful sign-up clears it.
    run(store->createAccount(u"ana@example.com"_qs, u"pw"_qs));
    EXPECT_EQ(store->accountUserID(), kUserA);
    EXPECT_EQ(store->notice(), std::nullopt);
    EXPECT_EQ(store->noticeKind(), std::nullopt);
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    EXPECT_EQ(analytics.accountsCreated, 1);
    EXPECT_FALSE(store->isWorking());
}

TEST_F(AccountSessionStoreTest, RecoveryMailLinkAndNewPassword) {
    makeStore();
    // An empty result scripts success, as the notice expected below confirms.
    client->resetResult = {};
    run(store->requestPasswordReset(u" ana@example.com "_qs));
    ASSERT_EQ(client->resets.size(), 1U);
    EXPECT_EQ(client->resets[0].email, u"ana@example.com"_qs);
    EXPECT_EQ(client->resets[0].redirect, QUrl(u"vembakrolt://auth/recovery"_qs));
    EXPECT_EQ(store->notice(), kResetSent);
    EXPECT_EQ(store->noticeKind(), NoticeKind::resetEmailSent);

    // While the link is exchanged the flag is up and no error shows; then the recovery session.
    std::vector<std::pair<bool, bool>> seen;  // (handling, error present)
    // Records both values at each change, because the state during the exchange is gone once
    // handleAuthURL has returned.
    QObject::connect(store.get(), &AccountSessionStore::changed, [&] {
        seen.emplace_back(store->isHandlingAuthCallback(), store->errorMessage().has_value());
    });
    client->sessionFromUrlResult = sessionOf(kUserA, u"ana@example.com"_qs);
    store->handleAuthURL(kRecoveryLink);
    // The link goes to the client whole, with the code in its query.
    ASSERT_EQ(client->sessionUrls, std::vector<QUrl>{kRecoveryLink});
    ASSERT_FALSE(seen.empty());
    // Only the first change is checked: the flag must already be up when listeners first hear of
    // the link.
    EXPECT_EQ(seen.front(), std::pair(true, false));
    EXPECT_FALSE(store->isHandlingAuthCallback());
    EXPECT_TRUE(store->isRecoveringPassword());
    // The request for a reset mail left a notice, which the successful exchange removes.
    EXPECT_EQ(store->notice(), std::nullopt);
    EXPECT_EQ(store->noticeKind(), std::nullopt);
    EXPECT_EQ(store->accountUserID(), kUserA);

    client->updateUserResult = BackendUser{kUserA, u"ana@example.com"_qs};
    run(store->updateRecoveredPassword(u" new password "_qs));
    ASSERT_EQ(client->userUpdates.size(), 1U);
    // Like the other passwords, the new one is sent with its outer spaces kept.
    EXPECT_EQ(client->userUpdates[0].password, u" new password "_qs);
    EXPECT_FALSE(store->isRecoveringPassword());
    EXPECT_EQ(store->notice(), kPasswordUpdated);
    EXPECT_EQ(store->noticeKind(), NoticeKind::passwordUpdated);
    EXPECT_EQ(store->errorMessage(), std::nullopt);
}

TEST_F(AccountSessionStoreTest, ExpiredOrBrokenLinksShowTheInvalidLinkText) {
    makeStore();
    // Both kinds of link must fail with the same text, and a failed recovery link must not open
    // the form for a new password.
    for (const QUrl& link : {kRecoveryLink, kVerificationLink}) {
        client->resetResult = {};
        run(store->requestPasswordReset(u"ana@example.com"_qs));  // a notice to keep
        client->sessionFromUrlResult = std::unexpected(
            BackendError{BackendErrorKind::rejected, 403, R"({"error_code":"otp_expired"})"});
        store->handleAuthURL(link);
        EXPECT_EQ(store->errorMessage(), kLinkInvalid) << link.toString().toStdString();
        // A failed exchange keeps the notice, whereas a successful one drops it.
        EXPECT_EQ(store->notice(), kResetSent);
        EXPECT_FALSE(store->isRecoveringPassword());
        EXPECT_FALSE(store->isHandlingAuthCallback());
        expectSignedOut();
    }
}

TEST_F(AccountSessionStoreTest, SignOutEndsTheSessionOnlyWhenTheClientDid) {
    makeStore();
    signInUserA();
    // Opens the recovery form as well, so that the sign-out has two states to end.
    client->emitChange(
        {BackendAuthEvent::passwordRecovery, sessionOf(kUserA, u"ana@example.com"_qs)});
    ASSERT_TRUE(store->isRecoveringPassword());

    client->signOutResult = test::ScriptedBackendClient::fail(BackendErrorKind::transport);
    run(store->signOut());
    EXPECT_EQ(store->errorMessage(), kNetwork);
    // When the client fails to sign out, the user stays signed in and analytics keeps its
    // identity. Otherwise the store would show an ended session that the client still holds.
    EXPECT_EQ(store->accountUserID(), kUserA);
    EXPECT_EQ(analytics.resets, 0);

    client->signOutResult = {};
    run(store->signOut());
    expectSignedOut();
    EXPECT_FALSE(store->isRecoveringPassword());
    EXPECT_EQ(store->notice(), kSignedOut);
    EXPECT_EQ(store->noticeKind(), NoticeKind::signedOut);
    // The network error of the first attempt must not remain beside the notice of the second.
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    // One reset for two attempts: the failed one added none.
    EXPECT_EQ(analytics.resets, 1);
    EXPECT_FALSE(store->isWorking());
}

TEST_F(AccountSessionStoreTest, OtherCallbackUrlsGoThroughTheRuntimeRouting) {
    makeStore();
    // Its path is neither the recovery nor the verification one, so it must not be exchanged for a
    // session like those links.
    const QUrl oauthCallback(u"vembakrolt://auth/callback?code=c&state=s"_qs);

    BackendRuntime::beginOAuthSession();
    store->handleAuthURL(oauthCallback);  // the running web session receives it itself
    // The session has to be closed before the next call, which sends the same URL and expects it
    // to reach the client.
    BackendRuntime::endOAuthSession();
    EXPECT_TRUE(client->handledCallbackUrls.empty());

    store->handleAuthURL(oauthCallback);
    store->handleAuthURL(QUrl(u"vembakrolt://revenuecat/oauth?code=c"_qs));
    // Holds a single entry: the first delivery was left to the web session, and the revenuecat
    // address is not passed to this client at all.
    EXPECT_EQ(client->handledCallbackUrls, std::vector<QUrl>{oauthCallback});
    EXPECT_TRUE(client->sessionUrls.empty());
    EXPECT_FALSE(store->isHandlingAuthCallback());
}

}  // namespace
}  // namespace vk::test
