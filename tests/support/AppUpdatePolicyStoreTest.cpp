#include "support/AppUpdatePolicyStore.h"

#include "common/FakeBackendClient.h"
#include "common/FakeNotificationCenter.h"
#include "common/FakeSoundPlayer.h"
#include "common/TaskRunner.h"
#include "platform/UserDefaults.h"
#include "reporting/PurchaseSoundNotifier.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <string>

namespace vk::test {
namespace {

using namespace std::chrono_literals;
using test::FakeBackendClient;
using test::FakeNotificationCenter;
using test::FakeSoundPlayer;

const QString downloadLink = QStringLiteral("https://downloads.example.com/VembaKrolt.tar.gz");

QByteArray answer(const char* latest, const char* minimum,
                  std::optional<QString> downloadURL = downloadLink,
                  std::optional<QString> message = std::nullopt) {
    AppVersionPolicy policy{QString::fromUtf8(latest), QString::fromUtf8(minimum),
                            std::move(downloadURL), std::move(message)};
    return policy.toJson().value();
}

AppVersionPolicy decoded(const QByteArray& json) {
    return AppVersionPolicy::fromJson(json).value();
}

// The polling loop's wait, ended by hand: wake() resumes the oldest waiting sleep at once, so the
// loop's next refresh runs inside the call and the test needs no timers.
class FakeSleep {
public:
    ~FakeSleep() {
        // Interrupted waits end the loops still running, so no coroutine outlives the test.
        while (!waiting_.empty()) {
            wake(false);
        }
    }

    AppUpdatePolicyStore::Sleep function() {
        return [this](std::chrono::milliseconds duration) { return sleep(duration); };
    }

    void wake(bool completed = true) {
        ASSERT_FALSE(waiting_.empty());
        const std::coroutine_handle<> handle = waiting_.front();
        waiting_.pop_front();
        outcome_ = completed;
        handle.resume();
    }

    std::size_t waitingCount() const { return waiting_.size(); }
    const std::vector<std::chrono::milliseconds>& requested() const { return requested_; }

private:
    struct Gate {
        FakeSleep* sleep;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { sleep->waiting_.push_back(handle); }
        bool await_resume() const noexcept { return sleep->outcome_; }
    };

    QCoro::Task<bool> sleep(std::chrono::milliseconds duration) {
        requested_.push_back(duration);
        co_return co_await Gate{this};
    }

    std::deque<std::coroutine_handle<>> waiting_;
    std::vector<std::chrono::milliseconds> requested_;
    bool outcome_ = true;
};

class AppUpdatePolicyStoreTest : public ::testing::Test {
protected:
    AppUpdatePolicyStoreTest() { resetCollaborators(); }

    // Fresh defaults, notification centre and sound for one more independent scenario.
    void resetCollaborators() {
        notifier.reset();
        dir = std::make_unique<QTemporaryDir>();
        defaults = std::make_shared<UserDefaults>(dir->filePath(QStringLiteral("prefs.conf")));
        center = std::make_unique<FakeNotificationCenter>();
        sound = std::make_unique<FakeSoundPlayer>();
        PurchaseSoundNotifier::Services services;
        services.notificationCenter = center.get();
        services.soundPlayer = sound.get();
        services.standardDefaults = defaults;
        services.log = [](const QString&) {};
        notifier = std::make_unique<PurchaseSoundNotifier>(std::move(services));
        logLines.clear();
    }

    std::unique_ptr<AppUpdatePolicyStore> makeStore(
        std::optional<QString> installedVersion = QStringLiteral("1.0"), bool configured = true) {
        AppUpdatePolicyStore::Services services;
        services.defaults = defaults;
        services.backendClient = [this, configured]() -> BackendClient* {
            return configured ? &backend : nullptr;
        };
        services.installedVersion = std::move(installedVersion);
        services.notificationCenter = center.get();
        services.notificationAuthorizationIsAvailable = [this] {
            return notifier->notificationAuthorizationIsAvailable();
        };
        services.playNotificationSound = [this] { notifier->playNotificationSound(); };
        services.sleep = sleeper.function();
        services.log = [this](const QString& line) { logLines.push_back(line); };
        auto store = std::make_unique<AppUpdatePolicyStore>(std::move(services));
        QObject::connect(store.get(), &AppUpdatePolicyStore::changed, [this] { ++changes; });
        return store;
    }

    void enableAlerts() {
        defaults->setBool(QStringLiteral("notifications.appUpdatesEnabled"), true);
    }
    void cache(const QByteArray& json) {
        defaults->setData(QStringLiteral("app.updatePolicy.v1"), json);
    }
    std::optional<QByteArray> cached() const {
        return defaults->data(QStringLiteral("app.updatePolicy.v1"));
    }
    std::optional<QString> lastAlert() const {
        return defaults->string(QStringLiteral("notifications.lastAppUpdateAlertVersion"));
    }
    static void refresh(AppUpdatePolicyStore& store) {
        ASSERT_TRUE(test::runVoidTask(store.refresh(false)));
    }

    FakeBackendClient backend;
    FakeSleep sleeper;
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<FakeNotificationCenter> center;
    std::unique_ptr<FakeSoundPlayer> sound;
    std::unique_ptr<PurchaseSoundNotifier> notifier;
    std::vector<QString> logLines;
    int changes = 0;
};

TEST_F(AppUpdatePolicyStoreTest, FetchesWithAGetAndKeepsAValidAnswer) {
    auto store = makeStore();
    const QByteArray json = answer("1.6.0", "1.2", downloadLink, QStringLiteral("Faster sync."));
    backend.queueFunctionResponse(json);
    refresh(*store);

    ASSERT_EQ(backend.functionCalls().size(), 1u);
    const auto& call = backend.functionCalls()[0];
    EXPECT_EQ(call.name, QStringLiteral("app-version-policy"));
    EXPECT_EQ(call.options.method, QByteArray("GET"));
    EXPECT_FALSE(call.options.body.has_value());
    EXPECT_TRUE(call.options.headers.isEmpty());
    EXPECT_TRUE(call.options.query.isEmpty());
    EXPECT_FALSE(call.options.region.has_value());
    EXPECT_FALSE(call.options.timeout.has_value());

    EXPECT_EQ(store->policy(), decoded(json));
    ASSERT_TRUE(cached().has_value());
    EXPECT_EQ(AppVersionPolicy::fromJson(*cached()), decoded(json));
    EXPECT_TRUE(store->didLoadPolicy());
    EXPECT_EQ(changes, 2);  // the policy, then the first finished load

    // The same policy again, from the cache and from the backend, changes nothing visible.
    backend.queueFunctionResponse(json);
    refresh(*store);
    EXPECT_EQ(backend.functionCalls().size(), 2u);
    EXPECT_EQ(changes, 2);
}

TEST_F(AppUpdatePolicyStoreTest, FailedOrRejectedAnswersKeepTheCachedPolicy) {
    const QByteArray cachedJson = answer("2.0", "1.0");
    const struct {
        const char* name;
        BackendResult<BackendFunctionResponse> result;
    } cases[] = {
        {"transport", std::unexpected(BackendError::of(BackendErrorKind::transport))},
        {"http 500", std::unexpected(BackendError::http(500, "{\"error\":\"boom\"}"))},
        {"relay", std::unexpected(BackendError::of(BackendErrorKind::relay))},
        {"not json", BackendFunctionResponse{200, {}, "<html>"}},
        {"no minimum", BackendFunctionResponse{200, {}, R"({"latest_version":"5.0"})"}},
        {"empty piece", BackendFunctionResponse{200, {}, answer("5.0", "1..2")}},
        {"five pieces", BackendFunctionResponse{200, {}, answer("5.0", "1.2.3.4.5")}},
        {"too large", BackendFunctionResponse{200, {}, answer("5.0", "99999999999999999999")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetCollaborators();
        enableAlerts();
        cache(cachedJson);
        auto store = makeStore(QStringLiteral("1.0"));
        backend.queueFunctionResult(c.result);
        refresh(*store);

        EXPECT_EQ(store->policy(), decoded(cachedJson));
        EXPECT_EQ(cached(), cachedJson);
        EXPECT_TRUE(store->didLoadPolicy());
        // Neither the rejected answer nor the cached copy announces anything.
        EXPECT_TRUE(center->added.empty());
        EXPECT_FALSE(lastAlert().has_value());
    }
}

TEST_F(AppUpdatePolicyStoreTest, WithoutABackendTheCacheStaysInForce) {
    const QByteArray cachedJson = answer("2.0", "1.5");
    cache(cachedJson);
    auto store = makeStore(QStringLiteral("1.0"), /*configured=*/false);
    refresh(*store);
    EXPECT_TRUE(backend.functionCalls().empty());
    EXPECT_EQ(store->policy(), decoded(cachedJson));
    EXPECT_TRUE(store->didLoadPolicy());
    EXPECT_TRUE(store->shouldEnforceUpdate());
}

TEST_F(AppUpdatePolicyStoreTest, UnreadableCacheIsIgnoredAndLeftInPlace) {
    cache("not a policy");
    auto store = makeStore(QStringLiteral("1.0"), /*configured=*/false);
    refresh(*store);
    EXPECT_FALSE(store->policy().has_value());
    EXPECT_EQ(cached(), QByteArray("not a policy"));
    EXPECT_TRUE(store->didLoadPolicy());

    // A valid answer replaces it.
    auto online = makeStore();
    backend.queueFunctionResponse(answer("1.0", "1.0"));
    refresh(*online);
    EXPECT_EQ(cached(), answer("1.0", "1.0"));
}

TEST_F(AppUpdatePolicyStoreTest, UITestRefreshReadsAndChangesNothing) {
    cache(answer("2.0", "1.5"));
    auto store = makeStore();
    backend.queueFunctionResponse(answer("3.0", "3.0"));
    ASSERT_TRUE(test::runVoidTask(store->refresh(true)));
    EXPECT_TRUE(backend.functionCalls().empty());
    EXPECT_FALSE(store->policy().has_value());
    EXPECT_FALSE(store->didLoadPolicy());
    EXPECT_EQ(changes, 0);
}

TEST_F(AppUpdatePolicyStoreTest, ConcurrentRefreshesShareOneRequest) {
    auto store = makeStore();
    backend.hold();
    backend.queueFunctionResponse(answer("1.1", "1.0"));
    QCoro::Task<> first = store->refresh(false);
    // A refresh joining the one in flight still re-reads the cache first.
    cache(answer("1.0.5", "1.0"));
    QCoro::Task<> second = store->refresh(false);
    EXPECT_EQ(backend.functionCalls().size(), 1u);
    EXPECT_EQ(store->policy(), decoded(answer("1.0.5", "1.0")));
    EXPECT_FALSE(store->didLoadPolicy());

    backend.release();
    EXPECT_TRUE(test::runVoidTask(std::move(second)));
    EXPECT_TRUE(first.isReady());
    EXPECT_EQ(store->policy(), decoded(answer("1.1", "1.0")));
    EXPECT_TRUE(store->didLoadPolicy());

    // The finished fetch no longer counts as in flight: the next refresh asks again, also when
    // the fetch before it finished without ever waiting.
    backend.queueFunctionResponse(answer("1.2", "1.0"));
    refresh(*store);
    backend.queueFunctionResponse(answer("1.3", "1.0"));
    refresh(*store);
    EXPECT_EQ(backend.functionCalls().size(), 3u);
    EXPECT_EQ(store->policy(), decoded(answer("1.3", "1.0")));
}

TEST_F(AppUpdatePolicyStoreTest, EnforcesOnlyWithARequiredUpdateAndAUsableLink) {
    const struct {
        const char* name;
        std::optional<QString> installed;
        std::optional<QByteArray> policy;
        bool enforce;
    } cases[] = {
        {"no policy", QStringLiteral("1.0"), std::nullopt, false},
        {"below minimum", QStringLiteral("1.0"), answer("2.0", "1.5"), true},
        {"at minimum", QStringLiteral("1.5.0"), answer("2.0", "1.5"), false},
        {"no link", QStringLiteral("1.0"), answer("2.0", "1.5", std::nullopt), false},
        {"http link", QStringLiteral("1.0"),
         R"({"latest_version":"2","minimum_supported_version":"1.5",)"
         R"("download_url":"http://example.com/d"})",
         false},
        {"capital scheme", QStringLiteral("1.0"),
         answer("2.0", "1.5", QStringLiteral("HTTPS://example.com/d")), true},
        {"unparsable installed", QStringLiteral("dev"), answer("2.0", "1.5"), false},
        // A build without a version compares as "0".
        {"no version, minimum above 0", std::nullopt, answer("2.0", "0.0.0.1"), true},
        {"no version, minimum 0", std::nullopt, answer("2.0", "0"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetCollaborators();
        if (c.policy) {
            backend.queueFunctionResponse(*c.policy);
        }
        auto store = makeStore(c.installed);
        refresh(*store);
        EXPECT_EQ(store->shouldEnforceUpdate(), c.enforce);
    }
}

TEST_F(AppUpdatePolicyStoreTest, AnnouncesEachNewVersionOnce) {
    enableAlerts();
    auto store = makeStore(QStringLiteral("1.0"));

    backend.queueFunctionResponse(
        answer("1.1", "1.0", downloadLink, QStringLiteral(" \n Faster sync.\nFewer prompts. \n")));
    refresh(*store);
    ASSERT_EQ(center->added.size(), 1u);
    const NotificationRequest& first = center->added[0];
    EXPECT_EQ(first.identifier, QStringLiteral("vembakrolt.update.1.1"));
    EXPECT_EQ(first.content.title, QStringLiteral("VembaKrolt update available"));
    EXPECT_EQ(first.content.body, QStringLiteral("Faster sync.\nFewer prompts."));
    EXPECT_FALSE(first.content.playsSound);
    EXPECT_EQ(first.content.userInfo,
              (QMap<QString, QString>{{QStringLiteral("appUpdateDownloadURL"), downloadLink}}));
    EXPECT_EQ(sound->playCalls, 1);
    EXPECT_EQ(lastAlert(), QStringLiteral("1.1"));

    // The same version fetched again is not announced again.
    backend.queueFunctionResponse(answer("1.1", "1.0"));
    refresh(*store);
    EXPECT_EQ(center->added.size(), 1u);

    // A newer version is; a blank message falls back to the version sentence.
    backend.queueFunctionResponse(answer("1.2", "1.0", downloadLink, QStringLiteral(" \n\t")));
    refresh(*store);
    ASSERT_EQ(center->added.size(), 2u);
    EXPECT_EQ(center->added[1].identifier, QStringLiteral("vembakrolt.update.1.2"));
    EXPECT_EQ(center->added[1].content.body, QStringLiteral("Version 1.2 is ready to download."));
    EXPECT_EQ(lastAlert(), QStringLiteral("1.2"));

    // Switching alerts on again forgets the announced version, so it is announced once more.
    defaults->remove(QStringLiteral("notifications.lastAppUpdateAlertVersion"));
    backend.queueFunctionResponse(answer("1.2", "1.0"));
    refresh(*store);
    EXPECT_EQ(center->added.size(), 3u);
    EXPECT_EQ(sound->playCalls, 3);
}

TEST_F(AppUpdatePolicyStoreTest, NothingIsAnnouncedUnlessEveryConditionHolds) {
    enum class Setup { ready, neverSwitchedOn, alertsOff, announced, denied, persistentAlerts };
    const struct {
        const char* name;
        Setup setup;
        std::optional<QString> installed;
        QByteArray answer;
    } cases[] = {
        {"alerts never switched on", Setup::neverSwitchedOn, QStringLiteral("1.0"),
         answer("1.1", "1.0")},
        {"alerts switched off", Setup::alertsOff, QStringLiteral("1.0"), answer("1.1", "1.0")},
        {"no installed version", Setup::ready, std::nullopt, answer("1.1", "0.0.0.1")},
        {"unparsable installed version", Setup::ready, QStringLiteral("dev"), answer("1.1", "1.0")},
        {"already latest", Setup::ready, QStringLiteral("1.1.0"), answer("1.1", "1.0")},
        {"numerically newer installed", Setup::ready, QStringLiteral("1.10"), answer("1.9", "1.0")},
        {"no link", Setup::ready, QStringLiteral("1.0"), answer("1.1", "1.0", std::nullopt)},
        {"capital scheme", Setup::ready, QStringLiteral("1.0"),
         answer("1.1", "1.0", QStringLiteral("HTTPS://example.com/d"))},
        {"already announced", Setup::announced, QStringLiteral("1.0"), answer("1.1", "1.0")},
        {"notifications denied", Setup::denied, QStringLiteral("1.0"), answer("1.1", "1.0")},
        {"alerts stay on screen", Setup::persistentAlerts, QStringLiteral("1.0"),
         answer("1.1", "1.0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetCollaborators();
        if (c.setup != Setup::neverSwitchedOn) {
            enableAlerts();
        }
        switch (c.setup) {
            case Setup::alertsOff:
                defaults->setBool(QStringLiteral("notifications.appUpdatesEnabled"), false);
                break;
            case Setup::announced:
                defaults->setString(QStringLiteral("notifications.lastAppUpdateAlertVersion"),
                                    QStringLiteral("1.1"));
                break;
            case Setup::denied:
                center->settings =
                    FakeNotificationCenter::withStatus(NotificationAuthorizationStatus::denied);
                break;
            case Setup::persistentAlerts:
                center->settings.alertStyle = NotificationAlertStyle::alert;
                break;
            case Setup::ready:
            case Setup::neverSwitchedOn:
                break;
        }
        const auto alertBefore = lastAlert();
        auto store = makeStore(c.installed);
        backend.queueFunctionResponse(c.answer);
        refresh(*store);

        EXPECT_EQ(store->policy(), decoded(c.answer));
        EXPECT_TRUE(center->added.empty());
        EXPECT_EQ(sound->playCalls, 0);
        EXPECT_EQ(lastAlert(), alertBefore);
    }
}

TEST_F(AppUpdatePolicyStoreTest, SchedulingFailureIsLoggedAndRetriedOnTheNextRefresh) {
    enableAlerts();
    auto store = makeStore(QStringLiteral("1.0"));
    center->addFailure = NotificationError{QStringLiteral("org.freedesktop.DBus.Error.NoReply")};
    backend.queueFunctionResponse(answer("1.1", "1.0"));
    refresh(*store);
    EXPECT_TRUE(center->added.empty());
    EXPECT_EQ(sound->playCalls, 0);
    EXPECT_FALSE(lastAlert().has_value());
    EXPECT_EQ(logLines, std::vector<QString>{QStringLiteral(
                            "VembaKrolt could not schedule the app update notification: "
                            "org.freedesktop.DBus.Error.NoReply")});

    center->addFailure.reset();
    backend.queueFunctionResponse(answer("1.1", "1.0"));
    refresh(*store);
    EXPECT_EQ(center->added.size(), 1u);
    EXPECT_EQ(sound->playCalls, 1);
    EXPECT_EQ(lastAlert(), QStringLiteral("1.1"));
}

TEST_F(AppUpdatePolicyStoreTest, PollsAtOnceThenAMinuteAfterEachRefresh) {
    auto store = makeStore();
    backend.queueFunctionResponse(answer("1.1", "1.0"));
    store->startMinutePolling();
    store->startMinutePolling();  // a second start adds no second loop
    EXPECT_EQ(backend.functionCalls().size(), 1u);
    EXPECT_TRUE(store->didLoadPolicy());
    ASSERT_EQ(sleeper.waitingCount(), 1u);
    EXPECT_EQ(sleeper.requested(), std::vector<std::chrono::milliseconds>{60s});

    backend.queueFunctionResponse(answer("1.2", "1.0"));
    sleeper.wake();
    EXPECT_EQ(backend.functionCalls().size(), 2u);
    EXPECT_EQ(store->policy(), decoded(answer("1.2", "1.0")));
    EXPECT_EQ(sleeper.waitingCount(), 1u);

    // An interrupted wait ends the loop.
    sleeper.wake(false);
    EXPECT_EQ(sleeper.waitingCount(), 0u);
    EXPECT_EQ(backend.functionCalls().size(), 2u);
}

TEST_F(AppUpdatePolicyStoreTest, TheMinuteCountsFromTheEndOfTheRefresh) {
    auto store = makeStore();
    backend.hold();
    backend.queueFunctionResponse(answer("1.1", "1.0"));
    store->startMinutePolling();
    EXPECT_EQ(sleeper.waitingCount(), 0u);

    // A trigger while the loop's refresh is in flight joins it instead of asking again.
    QCoro::Task<> trigger = store->refresh(false);
    EXPECT_EQ(backend.functionCalls().size(), 1u);
    backend.release();
    EXPECT_TRUE(test::runVoidTask(std::move(trigger)));
    EXPECT_EQ(sleeper.waitingCount(), 1u);
    EXPECT_EQ(backend.functionCalls().size(), 1u);
}

TEST_F(AppUpdatePolicyStoreTest, PollingEndsOnceTheStoreIsGone) {
    auto store = makeStore();
    store->startMinutePolling();
    ASSERT_EQ(sleeper.waitingCount(), 1u);
    store.reset();
    sleeper.wake();
    EXPECT_EQ(sleeper.waitingCount(), 0u);
    EXPECT_EQ(backend.functionCalls().size(), 1u);
}

TEST(AppUpdatePolicyStoreSleepTest, TheContinuousClockSleepFinishes) {
    EXPECT_EQ(test::runTask(AppUpdatePolicyStore::sleepOnContinuousClock(5ms)), true);
    EXPECT_EQ(test::runTask(AppUpdatePolicyStore::sleepOnContinuousClock(0ms)), true);
}

}  // namespace
}  // namespace vk::test
