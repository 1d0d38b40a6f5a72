#pragma once

#include "platform/PreferenceKeys.h"
#include "support/AppVersionPolicy.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vk {

class BackendClient;
class NotificationCenter;
class UserDefaults;

// Keeps the application-version policy the hosted backend publishes, so that the windows know at
// once (even right after a restart, from the cached copy) whether the running version must be
// blocked, and announces each newly published version once when the user asked for update alerts.
//
// One process-wide instance, confined to the main thread. `changed()` is emitted only when
// `policy()` or `didLoadPolicy()` really changed, so views that redraw on it redraw only then.
class AppUpdatePolicyStore final : public QObject {
    Q_OBJECT
public:
    // The key of the cached policy (its entry in the key table).
    static constexpr auto cacheKey = preference::appUpdatePolicy.name;
    static constexpr auto backendFunctionName = "app-version-policy";
    static constexpr auto notificationIdentifierPrefix = "vembakrolt.update.";
    static constexpr auto downloadURLUserInfoKey = "appUpdateDownloadURL";
    // Counted from the end of one refresh to the start of the next.
    static constexpr std::chrono::seconds pollingInterval{60};

    // Waits the given time; true when the full time passed, false when the wait was interrupted
    // (which ends the polling loop).
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::milliseconds)>;
    // Receives each process-log line.
    using LogSink = std::function<void(const QString& line)>;

    struct Services {
        // The standard defaults store (cache, alert switch, last announced version); required.
        std::shared_ptr<UserDefaults> defaults;
        // The hosted-backend client, asked anew before every fetch; null while the backend is not
        // configured. The client outlives every call it answers.
        std::function<BackendClient*()> backendClient;
        // The running application's version text, when the build has one.
        std::optional<QString> installedVersion;
        // Where update alerts are posted; null posts nothing. Not owned.
        NotificationCenter* notificationCenter = nullptr;
        // Permission check and chime shared with the purchase alerts (the application wires the
        // purchase notifier's in); without the check nothing is posted, without the chime the
        // alert is silent.
        std::function<QCoro::Task<bool>()> notificationAuthorizationIsAvailable;
        std::function<void()> playNotificationSound;
        Sleep sleep;  // empty: sleepOnContinuousClock
        LogSink log;  // empty: syslog
    };

    explicit AppUpdatePolicyStore(Services services, QObject* parent = nullptr);
    ~AppUpdatePolicyStore() override;

    // The one instance, created on first use and kept until exit. The application hands over its
    // collaborators with setSharedServices() before that; without them the store reads the
    // standard defaults and the build's version, and has no backend and no notifications.
    static AppUpdatePolicyStore& shared();
    // False (and nothing changes) once the shared instance exists.
    static bool setSharedServices(Services services);

    // The last accepted policy: from the cache or the backend; never cleared again once set.
    const std::optional<AppVersionPolicy>& policy() const { return policy_; }
    // True once the first refresh has finished, whatever its outcome.
    bool didLoadPolicy() const { return didLoadPolicy_; }
    // Whether the forced-update gate must cover the windows. A build without a version counts as
    // version "0".
    bool shouldEnforceUpdate() const;

    // Re-reads the cache, then fetches the policy from the backend, or joins the fetch already in
    // flight. Returns when that fetch (with its announcement) has finished; never fails. With
    // `isUITest` it returns at once and changes nothing.
    QCoro::Task<> refresh(bool isUITest);

    // Starts the loop that refreshes now and then every minute, once per store. The loop holds
    // the store weakly and ends when the store is gone.
    void startMinutePolling();

    // The real wait: a timer on the boot-time clock, which keeps counting while the computer
    // sleeps, so a refresh is due right after waking from a long sleep.
    static QCoro::Task<bool> sleepOnContinuousClock(std::chrono::milliseconds duration);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> fetch();
    QCoro::Task<> notifyIfUpdateAvailable(AppVersionPolicy policy);
    void loadCachedPolicy();
    void setPolicy(const AppVersionPolicy& policy);
    void log(const QString& line) const;

    static QCoro::Task<> pollEveryMinute(QPointer<AppUpdatePolicyStore> store, Sleep sleep);

    Services services_;
    std::optional<AppVersionPolicy> policy_;
    bool didLoadPolicy_ = false;
    // The fetch in flight; every caller that joins it keeps its own reference while waiting.
    std::shared_ptr<QCoro::Task<>> refreshTask_;
    std::optional<QCoro::Task<>> pollingTask_;
    QPointer<NotificationCenter> notificationCenter_;
};

}  // namespace vk
