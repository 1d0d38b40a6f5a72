/*
 * Drives AccountSessionStore::deleteAccount() from the backend call to the erase of local data. A
 * deletion asks the backend first; once that succeeds, the client signs out, the stored session
 * item is removed and the local erase runs, and a failure in these later steps changes at most the
 * notice shown. A refusal by the backend leaves account, session and data alone. The fixture pairs
 * a scripted client with a real LocalDataManager over in-memory and temporary storage, while the
 * last test runs the real HTTP client against a loopback server.
 */
#include "AccountTestSupport.h"
#include "account/AccountDeletion.h"
#include "app/LocalDataManager.h"
#include "backend/HttpBackendClient.h"
#include "common/BlockingKeychain.h"
#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"
#include "platform/InMemoryKeychain.h"
#include "platform/KeychainWorker.h"
#include "platform/NetworkHttpClient.h"
#include "platform/UserDefaults.h"
#include "snapshot/VembaKroltWidgetSnapshot.h"
#include "snapshot/VembaKroltWidgetSnapshotStore.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ReportingArchiveKeyStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vk::test {
namespace {

using test::kUserA;
using test::sessionOf;
using NoticeKind = AccountSessionStore::NoticeKind;

const QString kStripeService = QStringLiteral("pellwynddarose.VembaKrolt");
const QString kAppService = QStringLiteral("pellwyndarose.VembaKrolt");
const QString kDeleted = QStringLiteral(
    "Your account was deleted, and VembaKrolt removed your data from this computer.");
const QString kDeletedWarning = QStringLiteral(
    "Your account was deleted, but some data could not be removed from this computer. Use Forget "
    "this computer to remove what is left.");
const QString kDeleteFailed =
    QStringLiteral("Your account could not be deleted. Try again in a moment.");
const QString kDeleteUnavailable =
    QStringLiteral("Account deletion is not available right now. Try again later.");

// A record the archive stores as it is.
struct Record {
    nlohmann::json value;
    nlohmann::json toJson() const { return value; }
    static std::expected<Record, ReportingArchiveError> fromJson(const nlohmann::json& json) {
        return Record{json};
    }
};

// Starts each test signed in and with data in every place the erase has to reach: keychain,
// archive directory, widget snapshot and preferences. Tests script the backend's answers, call
// deleteAccount() and then check with one of the two expectNothing helpers or by hand.
class AccountDeletionTest : public test::AccountStoreTestBase {
protected:
    // The order matters: the store is built on the collaborators, the sign-in needs the store, and
    // storeEverything() asserts the session item that the sign-in leaves behind.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Preferences and the widget snapshot live in two separate files, and the erase has to
        // clear both.
        defaults = std::make_shared<UserDefaults>(dir.filePath(u"VembaKrolt.conf"_qs));
        suite = std::make_shared<UserDefaults>(dir.filePath(u"group.conf"_qs));
        client = std::make_shared<test::ScriptedBackendClient>(keychain);
        // The store and the erase reach the items through the gate; the scripted client, a
        // stand-in for the real one, keeps its session in the plain keychain.
        AccountSessionStore::Collaborators collaborators;
        // The store and the manager below share this gate and this worker, so holding the gate
        // stops the session removal as well as the erase.
        collaborators.sessionKeychain = gated;
        collaborators.keychainWorker = worker;
        collaborators.eraseLocalData = [this]() -> QCoro::Task<bool> {
            // Counted before the first suspension, so the counter tells that an erase began, not
            // that it ended or succeeded.
            ++erasesBuilt;
            // A local of the coroutine, so it lives in the coroutine's frame and is still there
            // while forgetThisMac() is suspended.
            const LocalDataManager manager(
                gated, worker,
                EncryptedReportingArchive(archiveRoot(), ReportingArchiveKeyStore::standard(gated)),
                KeychainStripeAccountsStore::applicationStore(gated, defaults),
                KeychainRevenueCatTokenStore::applicationStore(gated, worker), defaults,
                VembaKroltWidgetSnapshotStore(suite, [] {}), nullptr);
            const auto erased = co_await manager.forgetThisMac();
            // The store learns only whether the erase succeeded; the error itself is dropped here.
            co_return erased.has_value();
        };
        makeStore(std::move(collaborators));
        client->signInResult = sessionOf(kUserA, u"ana@example.com"_qs);
        ASSERT_TRUE(test::runVoidTask(store->signIn(u"ana@example.com"_qs, u"pw"_qs)));
        ASSERT_TRUE(store->isSignedIn());
        storeEverything();
    }

    QString archiveRoot() const { return dir.filePath(u"data/ReportingArchive"_qs); }
    EncryptedReportingArchive archive() const {
        // Takes its key from the plain keychain, so that seeding on the test's own thread does not
        // pass the gate that is later asked about calls on the main thread.
        return EncryptedReportingArchive(archiveRoot(),
                                         ReportingArchiveKeyStore::standard(keychain));
    }

    // What a user with a Stripe account, RevenueCat and a backend session has stored.
    void storeEverything() {
        const auto accounts = KeychainStripeAccountsStore::applicationStore(keychain, defaults);
        StripeConnectedAccount account;
        account.id = u"acct_1A"_qs;
        account.name = u"Shop"_qs;
        ASSERT_TRUE(accounts.keyStore(account.id).save(u"rk_test_secret123456"_qs));
        ASSERT_TRUE(accounts.saveAccounts({account}));
        // Put in as raw items, with placeholder contents: the tests ask only whether they are gone
        // afterwards.
        keychain->seed(kStripeService, u"stripe.balance-history.acct_1A"_qs, "history");
        keychain->seed(kAppService, u"revenuecat.oauth.tokens"_qs, "tokens");
        // Also brings the archive directory into being, which expectNothingErased() looks for.
        ASSERT_TRUE(archive().save(Record{{{"total", 1200}}}, u"stripe.acct_1A"_qs));
        VembaKroltWidgetSnapshotStore(suite, [] {}).save(VembaKroltWidgetSnapshot::empty());
        defaults->setBool(u"notifications.purchaseAlertsEnabled"_qs, true);
        // Guards the later checks: without a session item here, a test that expects it to be
        // removed would pass with nothing to remove.
        ASSERT_TRUE(keychain->contains(kAppService, u"backend.session"_qs));
        // Taken after the last write, so that it covers the session item and every seeded one.
        itemsBefore = keychain->itemCount();
    }

    void expectNothingOfTheUserLeft() {
        // Counts the whole keychain instead of asking for known names, so an item that the erase
        // does not know about fails the test too.
        EXPECT_EQ(keychain->itemCount(), 0);
        EXPECT_FALSE(QFileInfo::exists(archiveRoot()));
        EXPECT_FALSE(suite->contains(preference::widgetSnapshot.key()));
        // Reads through a new object on the same file instead of asking `defaults`, and accepts no
        // key at all: a preference that the erase misses shows up here without being listed.
        EXPECT_TRUE(UserDefaults(defaults->filePath()).keys().isEmpty());
    }

    void expectNothingErased() {
        // Zero means that the erase was not even begun, which is stricter than finding the data
        // still in place.
        EXPECT_EQ(erasesBuilt, 0);
        EXPECT_EQ(keychain->itemCount(), itemsBefore);
        EXPECT_TRUE(QFileInfo::exists(archiveRoot()));
        EXPECT_TRUE(suite->contains(preference::widgetSnapshot.key()));
        EXPECT_TRUE(defaults->contains(u"notifications.purchaseAlertsEnabled"_qs));
    }

    // For tests that need no look at the steps in between. A failed ASSERT leaves this helper
    // only; the calling test goes on with its own checks.
    void deleteAccount() {
        ASSERT_TRUE(test::runVoidTask(store->deleteAccount()));
        EXPECT_FALSE(store->isWorking());
    }

    // Declared ahead of the other members, so it is destroyed after them and the directory
    // outlasts their use of it.
    QTemporaryDir dir;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    // Wraps the same `keychain`, so a test can look at the items directly while calls through the
    // gate are held.
    std::shared_ptr<test::BlockingKeychain> gated =
        std::make_shared<test::BlockingKeychain>(keychain);
    std::shared_ptr<KeychainWorker> worker = std::make_shared<KeychainWorker>();
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<UserDefaults> suite;
    int erasesBuilt = 0;
    qsizetype itemsBefore = 0;
};

TEST_F(AccountDeletionTest, DeletionSignsOutAndErasesEverythingOfTheUser) {
    client->signOutResult = {};
    // Answers are queued before the call; each deletion here makes one function call and uses up
    // one answer.
    client->functionResults.push_back(BackendFunctionResponse{200, {}, "{\"deleted\":true}"});
    deleteAccount();

    ASSERT_EQ(client->functionCalls.size(), 1U);
    const auto& [name, options] = client->functionCalls[0];
    EXPECT_EQ(name, u"delete-account"_qs);
    // The request is the bare function name: body, method, query, headers, region and timeout are
    // all left at the client's defaults.
    EXPECT_FALSE(options.body.has_value());
    EXPECT_FALSE(options.method.has_value());
    EXPECT_TRUE(options.query.isEmpty());
    EXPECT_TRUE(options.headers.isEmpty());
    EXPECT_FALSE(options.region.has_value());
    EXPECT_FALSE(options.timeout.has_value());
    EXPECT_EQ(client->signOutCalls, 1);

    EXPECT_FALSE(store->isSignedIn());
    EXPECT_EQ(store->accountEmail(), std::nullopt);
    EXPECT_EQ(analytics.resets, 1);
    EXPECT_EQ(store->notice(), kDeleted);
    EXPECT_EQ(store->noticeKind(), NoticeKind::accountDeleted);
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    expectNothingOfTheUserLeft();
}

TEST_F(AccountDeletionTest, FailedLocalSignOutDoesNotStopTheErase) {
    client->signOutResult = test::ScriptedBackendClient::fail(BackendErrorKind::transport);
    // A 204 without a body counts as deleted just like a 200 with one, so success does not hang on
    // a "deleted" field.
    client->functionResults.push_back(BackendFunctionResponse{204, {}, {}});
    deleteAccount();

    EXPECT_EQ(client->signOutCalls, 1);
    // With the sign-out failed, the store tells the client to discard its session, so the user is
    // signed out all the same.
    EXPECT_EQ(client->discardCalls, 1);
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_EQ(store->notice(), kDeleted);
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    EXPECT_EQ(erasesBuilt, 1);
    for (const QString& account :
         {u"stripe.restricted-key.acct_1A"_qs, u"stripe.balance-history.acct_1A"_qs}) {
        EXPECT_FALSE(keychain->contains(kStripeService, account)) << account.toStdString();
    }
    EXPECT_FALSE(keychain->contains(kAppService, u"revenuecat.oauth.tokens"_qs));
    EXPECT_FALSE(keychain->contains(kAppService, u"reporting.archive.key"_qs));
    // The client kept its session item when its sign-out failed; the deletion removes it.
    EXPECT_FALSE(keychain->contains(kAppService, u"backend.session"_qs));
    expectNothingOfTheUserLeft();
}

TEST_F(AccountDeletionTest, ASessionItemThatCannotBeRemovedShowsTheWarning) {
    client->signOutResult = test::ScriptedBackendClient::fail(BackendErrorKind::transport);
    client->functionResults.push_back(BackendFunctionResponse{204, {}, {}});
    // The first removal is the session item's; the erase still runs in full after it.
    keychain->failNext(InMemoryKeychain::Operation::remove, keychain_status::interactionNotAllowed);
    deleteAccount();

    EXPECT_FALSE(store->isSignedIn());
    EXPECT_EQ(store->notice(), kDeletedWarning);
    // A kind of its own, so that callers can tell this outcome from a complete deletion without
    // comparing texts.
    EXPECT_EQ(store->noticeKind(), NoticeKind::accountDeletedLocalDataLeft);
    EXPECT_EQ(erasesBuilt, 1);
    // The erase does not make up for the failed removal: it clears the other items and leaves this
    // one, hence the count of exactly 1 below.
    EXPECT_TRUE(keychain->contains(kAppService, u"backend.session"_qs));
    EXPECT_EQ(keychain->itemCount(), 1);
}

TEST_F(AccountDeletionTest, FailedEraseAfterDeletionShowsTheWarning) {
    client->signOutResult = {};
    client->functionResults.push_back(BackendFunctionResponse{200, {}, {}});
    // Unlike failNext(), which spoils a single call, this makes every removal fail, so the erase
    // itself cannot complete.
    keychain->setForcedStatus(InMemoryKeychain::Operation::remove,
                              keychain_status::interactionNotAllowed);
    deleteAccount();

    EXPECT_FALSE(store->isSignedIn());
    EXPECT_EQ(store->notice(), kDeletedWarning);
    // The account is gone by then, so what is left behind is told as a notice and not as an error
    // of the deletion.
    EXPECT_EQ(store->errorMessage(), std::nullopt);
}

// Sets the flag only after the deletion has run to its end. Both parameters are references kept in
// the coroutine's frame, so the store and the flag must outlive the task.
QCoro::Task<> deleteAndNote(AccountSessionStore& store, bool& finished) {
    co_await store.deleteAccount();
    finished = true;
}

TEST_F(AccountDeletionTest, TheUiThreadKeepsProcessingEventsWhileTheKeyringWaits) {
    client->signOutResult = {};
    client->functionResults.push_back(BackendFunctionResponse{200, {}, {}});
    // Closed before the deletion starts, so that its very first keychain call through the gate
    // already waits.
    gated->hold();
    bool finished = false;
    QCoro::Task<> deletion = deleteAndNote(*store, finished);

    // The removal of the stored session waits at the keyring.
    ASSERT_TRUE(test::runEventsUntil([this] { return gated->waitingCalls() == 1; }));
    // An event posted now must still be delivered; if the store waited for the keychain on this
    // thread, the event loop would stand still.
    EXPECT_TRUE(test::postedEventArrives());
    EXPECT_TRUE(store->isWorking());
    EXPECT_FALSE(finished);

    // Then the local-data erase's first keychain step does.
    gated->releaseOne();
    // One waiting call alone could still be the first one. A held count of 2 together with one
    // waiting shows that the first went through and a second has arrived.
    ASSERT_TRUE(test::runEventsUntil(
        [this] { return gated->heldCalls() == 2 && gated->waitingCalls() == 1; }));
    EXPECT_TRUE(test::postedEventArrives());
    // The erase begins only after the session removal was let through, which fixes the order of
    // the two steps.
    EXPECT_EQ(erasesBuilt, 1);
    EXPECT_FALSE(finished);

    // Opens the gate for good, so the test need not know how many keychain steps the erase has
    // left.
    gated->stopHolding();
    ASSERT_TRUE(test::runEventsUntil([&finished] { return finished; }));
    // Covers the whole deletion: each keychain call through the gate has to come from a thread
    // other than the UI's.
    EXPECT_FALSE(gated->calledOnMainThread());
    EXPECT_EQ(store->notice(), kDeleted);
    expectNothingOfTheUserLeft();
}

TEST_F(AccountDeletionTest, RefusedDeletionKeepsAccountSessionAndData) {
    struct Case {
        std::string name;
        BackendError error;
        QString expected;
    };
    // Uses one status for several bodies, so that the differences between these cases come from
    // the error code alone.
    const auto refusal = [](QByteArray body) { return BackendError::http(400, std::move(body)); };
    // Two codes, matched in exact case, mean unavailable: ACCOUNT_DELETE_UNAVAILABLE with a 400
    // and SERVICE_NOT_CONFIGURED with a 503. Other HTTP answers, such as the lower-case spelling
    // or the 502 with an HTML page, give the general failure. Relay, transport and missing-session
    // errors carry no backend verdict and read as unavailable.
    const std::vector<Case> cases = {
        {"delete unavailable", refusal(R"({"error":"ACCOUNT_DELETE_UNAVAILABLE"})"),
         kDeleteUnavailable},
        {"service not configured", BackendError::http(503, R"({"error":"SERVICE_NOT_CONFIGURED"})"),
         kDeleteUnavailable},
        {"other code", refusal(R"({"error":"DELETE_FAILED"})"), kDeleteFailed},
        {"code in other case", refusal(R"({"error":"account_delete_unavailable"})"), kDeleteFailed},
        {"no code", refusal("{}"), kDeleteFailed},
        {"null code", refusal(R"({"error":null})"), kDeleteFailed},
        {"code not text", refusal(R"({"error":7})"), kDeleteFailed},
        {"not JSON", BackendError::http(502, "<html>Bad gateway</html>"), kDeleteFailed},
        {"relay failure", BackendError::of(BackendErrorKind::relay), kDeleteUnavailable},
        {"transport failure", BackendError::of(BackendErrorKind::transport), kDeleteUnavailable},
        {"no session", BackendError::of(BackendErrorKind::noSession), kDeleteUnavailable},
    };
    // The cases run one after another on the same store, so each refusal must also leave the
    // account fit for the next attempt.
    for (const Case& c : cases) {
        client->functionResults.push_back(std::unexpected(c.error));
        deleteAccount();
        EXPECT_EQ(store->errorMessage(), c.expected) << c.name;
        EXPECT_EQ(store->notice(), std::nullopt) << c.name;
        EXPECT_EQ(store->accountUserID(), kUserA) << c.name;
        EXPECT_EQ(store->accountEmail(), u"ana@example.com"_qs) << c.name;
    }
    // Checked after the loop, so these totals cover all the cases together.
    EXPECT_EQ(client->signOutCalls, 0);
    EXPECT_EQ(analytics.resets, 0);
    expectNothingErased();
}

TEST(AccountDeletionCodingTest, FailureBodies) {
    // Fields besides "error" are ignored.
    EXPECT_EQ(account_deletion::decodeFailure(R"({"error":"X","extra":1})"),
              AccountDeletionFailure{u"X"_qs});
    // An object without a code is still a failure body, with an empty code, whereas an array or an
    // empty text is none and gives nullopt. In the refusal test both kinds end in the same general
    // message.
    EXPECT_EQ(account_deletion::decodeFailure("{}"), AccountDeletionFailure{});
    EXPECT_EQ(account_deletion::decodeFailure("[]"), std::nullopt);
    EXPECT_EQ(account_deletion::decodeFailure(""), std::nullopt);
}

// With the real client: the backend deletes the account but cannot be reached for the sign-out.
// The client must not go on sending the deleted account's token.
TEST(AccountDeletionClientTest, AFailedSignOutLeavesNoSessionInTheClient) {
    ASSERT_TRUE(installTextCatalog());
    test::LoopbackServer server;
    const std::string user = "6c2b8d8e-3f0a-4c1e-9a55-0d1f3e7b2a01";
    server.on("POST", "/auth/v1/token", [&](const test::LoopbackRequest&) {
        const nlohmann::json answer = {{"access_token", "access-deleted"},
                                       {"refresh_token", "refresh-deleted"},
                                       {"expires_in", 3600},
                                       {"user", {{"id", user}, {"email", "ana@example.com"}}}};
        return test::LoopbackReply{200, answer.dump()};
    });
    server.on("POST", "/functions/v1/delete-account", [](const test::LoopbackRequest&) {
        return test::LoopbackReply{200, "{}"};
    });
    // Exists only to receive a request after the deletion, whose headers show whether the client
    // still sends the token.
    server.on("POST", "/functions/v1/later", [](const test::LoopbackRequest&) {
        return test::LoopbackReply{200, "{}"};
    });
    // Makes the sign-out fail at the backend after the deletion has succeeded.
    server.on("POST", "/auth/v1/logout", [](const test::LoopbackRequest&) {
        return test::LoopbackReply{503, ""};
    });

    // Shared by the client and the store, so the store's removal acts on the very item that the
    // client saved.
    const auto keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<HttpBackendClient> client = HttpBackendClient::create(
        QUrl::fromEncoded(server.baseUrl()), u"publishable"_qs,
        {std::make_shared<NetworkHttpClient>(), keychain, std::make_shared<KeychainWorker>(),
         std::make_shared<SystemClock>()});
    ASSERT_TRUE(client);
    AccountSessionStore::Collaborators collaborators;
    collaborators.sessionKeychain = keychain;
    collaborators.keychainWorker = std::make_shared<KeychainWorker>();
    // Always reports success, so the notice checked below depends on how the session was handled
    // and not on local data.
    collaborators.eraseLocalData = []() -> QCoro::Task<bool> { co_return true; };
    auto store = std::make_unique<AccountSessionStore>(client, std::move(collaborators));
    ASSERT_TRUE(test::runVoidTask(store->signIn(u"ana@example.com"_qs, u"pw"_qs)));
    ASSERT_TRUE(store->isSignedIn());

    ASSERT_TRUE(test::runVoidTask(store->deleteAccount()));
    EXPECT_FALSE(store->isSignedIn());
    // The plain kind and not the warning: a failed sign-out does not count as data left behind
    // once the session item is removed.
    EXPECT_EQ(store->noticeKind(), NoticeKind::accountDeleted);

    BackendFunctionOptions options;
    const auto later = test::runTask(client->invokeFunction(u"later"_qs, std::move(options)));
    ASSERT_TRUE(later.has_value());
    const auto session = test::runTask(client->storedSession());
    ASSERT_TRUE(session.has_value());
    // The outer value says that the task finished, the inner one holds the client's answer, which
    // must be an error. Its kind, noSession, tells an empty store from a keychain that could not
    // be read.
    ASSERT_FALSE(session->has_value());
    EXPECT_EQ(session->error().kind, BackendErrorKind::noSession);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // Makes sure that the header checked next belongs to the request sent after the deletion, and
    // that no other request followed it.
    EXPECT_EQ(requests.back().path, "/functions/v1/later");
    EXPECT_EQ(requests.back().header("Authorization"), std::nullopt);
    EXPECT_FALSE(keychain->contains(kAppService, u"backend.session"_qs));

    // Nothing of the session outlives the test: without the store and the client, the wait for
    // the client's next change is cancelled and the listener ends.
    store.reset();
    // The store was given a share of the client, so dropping this one can end the client only now
    // that the store is gone.
    client.reset();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace vk::test
