#include "support/AppUpdatePolicyStore.h"

#include "backend/BackendClient.h"
#include "platform/AppInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/StringCatalog.h"
#include "platform/UserDefaults.h"

#include <QSocketNotifier>
#include <QTimer>

#include <QCoroTimer>

#include <sys/timerfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <coroutine>
#include <cstdint>
#include <utility>

namespace vk {

namespace {

QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

void writeToSyslog(const QString& line) {
    syslog(LOG_USER | LOG_ERR, "updates: %s", line.toUtf8().constData());
}

// The shared instance's collaborators, handed over by the application before first use.
std::optional<AppUpdatePolicyStore::Services>& pendingSharedServices() {
    static std::optional<AppUpdatePolicyStore::Services> services;
    return services;
}

bool& sharedStoreExists() {
    static bool exists = false;
    return exists;
}

AppUpdatePolicyStore::Services fallbackSharedServices() {
    AppUpdatePolicyStore::Services services;
    services.defaults = UserDefaults::standard();
    services.installedVersion = AppInfo::main().value(text(AppInfo::shortVersionKey));
    return services;
}

// A timerfd owned for the length of one wait.
class TimerDescriptor {
public:
    TimerDescriptor() : fd_(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {}
    ~TimerDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    TimerDescriptor(const TimerDescriptor&) = delete;
    TimerDescriptor& operator=(const TimerDescriptor&) = delete;

    int fd() const { return fd_; }

    bool arm(std::chrono::milliseconds duration) {
        if (fd_ < 0) {
            return false;
        }
        const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
        itimerspec timing{};
        timing.it_value.tv_sec = static_cast<time_t>(total.count() / 1'000'000'000);
        timing.it_value.tv_nsec = static_cast<long>(total.count() % 1'000'000'000);
        if (timing.it_value.tv_sec <= 0 && timing.it_value.tv_nsec <= 0) {
            timing.it_value.tv_sec = 0;
            timing.it_value.tv_nsec = 1;  // all zeros would disarm the timer instead
        }
        return timerfd_settime(fd_, 0, &timing, nullptr) == 0;
    }

    void drain() const {
        std::uint64_t expirations = 0;
        while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
    }

private:
    int fd_;
};

// Resumes the waiting coroutine once the descriptor becomes readable. The resumption is posted to
// the event loop so that the notifier is never destroyed inside its own signal.
struct ReadableAwaiter {
    QSocketNotifier* notifier;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QObject::connect(
            notifier, &QSocketNotifier::activated, notifier,
            [handle, notifier = notifier] {
                notifier->setEnabled(false);
                QTimer::singleShot(0, notifier, [handle] { handle.resume(); });
            },
            Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};

}  // namespace

AppUpdatePolicyStore::AppUpdatePolicyStore(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      notificationCenter_(services_.notificationCenter) {
    if (!services_.sleep) {
        services_.sleep = &AppUpdatePolicyStore::sleepOnContinuousClock;
    }
    if (!services_.log) {
        services_.log = &writeToSyslog;
    }
}

AppUpdatePolicyStore::~AppUpdatePolicyStore() = default;

AppUpdatePolicyStore& AppUpdatePolicyStore::shared() {
    static AppUpdatePolicyStore* const store = [] {
        sharedStoreExists() = true;
        auto& pending = pendingSharedServices();
        // Kept until exit on purpose: the polling loop and views may reach it until the very end.
        auto* created =
            new AppUpdatePolicyStore(pending ? std::move(*pending) : fallbackSharedServices());
        pending.reset();
        return created;
    }();
    return *store;
}

bool AppUpdatePolicyStore::setSharedServices(Services services) {
    if (sharedStoreExists()) {
        return false;
    }
    pendingSharedServices() = std::move(services);
    return true;
}

bool AppUpdatePolicyStore::shouldEnforceUpdate() const {
    if (!policy_) {
        return false;
    }
    return policy_->shouldEnforceUpdate(services_.installedVersion.value_or(QStringLiteral("0")));
}

void AppUpdatePolicyStore::setPolicy(const AppVersionPolicy& policy) {
    if (policy_ == policy) {
        return;
    }
    policy_ = policy;
    Q_EMIT changed();
}

void AppUpdatePolicyStore::loadCachedPolicy() {
    // The cached copy was checked when it was accepted. Unreadable data stays in place until a
    // valid answer replaces it.
    const auto data = services_.defaults->stored(preference::appUpdatePolicy);
    if (!data) {
        return;
    }
    if (auto cached = AppVersionPolicy::fromJson(*data)) {
        setPolicy(*cached);
    }
}

QCoro::Task<> AppUpdatePolicyStore::refresh(bool isUITest) {
    if (isUITest) {
        co_return;
    }
    loadCachedPolicy();

    std::shared_ptr<QCoro::Task<>> running = refreshTask_;
    if (!running) {
        // Marked in flight before the fetch starts: a fetch that finishes without suspending
        // clears the mark itself, and must find it set.
        running = std::make_shared<QCoro::Task<>>();
        refreshTask_ = running;
        *running = fetch();
    }
    co_await *running;
}

QCoro::Task<> AppUpdatePolicyStore::fetch() {
    QPointer<AppUpdatePolicyStore> self(this);
    BackendClient* client = services_.backendClient ? services_.backendClient() : nullptr;
    if (client != nullptr) {
        BackendFunctionOptions options;
        options.method = QByteArrayLiteral("GET");
        const auto answer =
            co_await client->invokeFunction(text(backendFunctionName), std::move(options));
        if (!self) {
            co_return;
        }
        // Transport, HTTP and decoding failures all keep the policy in force; the next trigger
        // or the next minute tries again.
        if (answer) {
            auto decoded = AppVersionPolicy::fromJson(answer->body);
            // An answer without a usable minimum could never block an unsupported version;
            // keeping the previous policy is the safer choice.
            if (decoded && decoded->hasValidMinimumVersion()) {
                setPolicy(*decoded);
                if (const auto json = decoded->toJson()) {
                    services_.defaults->set(preference::appUpdatePolicy, *json);
                } else {
                    services_.defaults->remove(preference::appUpdatePolicy);
                }
                co_await notifyIfUpdateAvailable(std::move(*decoded));
                if (!self) {
                    co_return;
                }
            }
        }
    }
    refreshTask_.reset();
    if (!didLoadPolicy_) {
        didLoadPolicy_ = true;
        Q_EMIT changed();
    }
}

QCoro::Task<> AppUpdatePolicyStore::notifyIfUpdateAvailable(AppVersionPolicy policy) {
    QPointer<AppUpdatePolicyStore> self(this);
    UserDefaults& defaults = *services_.defaults;
    if (!defaults.value(preference::appUpdatesEnabled)) {
        co_return;
    }
    // Unlike the gate, an announcement needs the real version: "0" would announce every release.
    if (!services_.installedVersion || !policy.hasNewerVersion(*services_.installedVersion)) {
        co_return;
    }
    // The link the notification opens must be written exactly "https".
    if (!policy.hasExactHttpsDownloadURL()) {
        co_return;
    }
    if (defaults.stored(preference::lastAppUpdateAlertVersion) == policy.latestVersion) {
        co_return;
    }
    if (!notificationCenter_ || !services_.notificationAuthorizationIsAvailable) {
        co_return;
    }
    const bool available = co_await services_.notificationAuthorizationIsAvailable();
    if (!self || !available || !notificationCenter_) {
        co_return;
    }

    NotificationRequest request;
    request.identifier = text(notificationIdentifierPrefix) + policy.latestVersion;
    request.content.title = uiText("VembaKrolt update available");
    const QString message = policy.updateMessage.value_or(QString()).trimmed();
    request.content.body =
        message.isEmpty() ? uiText("Version %1 is ready to download.").arg(policy.latestVersion)
                          : message;
    request.content.playsSound = false;
    request.content.userInfo.insert(text(downloadURLUserInfoKey), *policy.downloadURL);

    const auto added = co_await notificationCenter_->add(std::move(request));
    if (!self) {
        co_return;
    }
    if (!added) {
        // Nothing is remembered, so the next refresh tries again.
        log(QStringLiteral("VembaKrolt could not schedule the app update notification: ") +
            added.error().description);
        co_return;
    }
    if (services_.playNotificationSound) {
        services_.playNotificationSound();
    }
    services_.defaults->set(preference::lastAppUpdateAlertVersion, policy.latestVersion);
}

void AppUpdatePolicyStore::startMinutePolling() {
    if (pollingTask_) {
        return;
    }
    pollingTask_.emplace(pollEveryMinute(QPointer<AppUpdatePolicyStore>(this), services_.sleep));
}

QCoro::Task<> AppUpdatePolicyStore::pollEveryMinute(QPointer<AppUpdatePolicyStore> store,
                                                    Sleep sleep) {
    // Static, with its own copy of the sleep: nothing here depends on the store staying alive.
    if (!store) {
        co_return;
    }
    co_await store->refresh(false);
    for (;;) {
        // Awaited as a statement of its own: GCC 12 resumes a dangling frame when a temporary
        // task is awaited inside an if condition.
        const bool slept = co_await sleep(pollingInterval);
        if (!slept) {
            co_return;
        }
        if (!store) {
            co_return;
        }
        co_await store->refresh(false);
    }
}

QCoro::Task<bool> AppUpdatePolicyStore::sleepOnContinuousClock(std::chrono::milliseconds duration) {
    TimerDescriptor timer;
    if (!timer.arm(duration)) {
        // No boot-time timer available: a monotonic timer still keeps the loop going.
        co_await QCoro::sleepFor(duration);
        co_return true;
    }
    QSocketNotifier notifier(timer.fd(), QSocketNotifier::Read);
    // A named awaiter: GCC 12 destroys a temporary one twice.
    ReadableAwaiter readable{&notifier};
    co_await readable;
    timer.drain();
    co_return true;
}

void AppUpdatePolicyStore::log(const QString& line) const {
    services_.log(line);
}

}  // namespace vk
