#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <expected>

namespace vk {

// Whether the application may show notifications at all. The desktop has no permission model of
// its own (see DBusNotificationCenter), but the callers decide on all of these cases, so a test
// centre can play each of them.
enum class NotificationAuthorizationStatus {
    notDetermined,
    denied,
    authorized,
    provisional,
    ephemeral
};

// The state of one per-application switch (alerts, sound).
enum class NotificationSetting { notSupported, disabled, enabled };

// How alerts appear: not at all, as banners that slide away, or as alerts that stay on screen.
enum class NotificationAlertStyle { none, banner, alert };

struct NotificationSettings {
    NotificationAuthorizationStatus authorizationStatus =
        NotificationAuthorizationStatus::notDetermined;
    NotificationSetting alertSetting = NotificationSetting::notSupported;
    NotificationSetting soundSetting = NotificationSetting::notSupported;
    NotificationAlertStyle alertStyle = NotificationAlertStyle::none;

    friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;
};

// What an authorisation request asks for.
struct NotificationAuthorizationOptions {
    bool alert = false;
    bool sound = false;
};

struct NotificationContent {
    QString title;
    QString body;  // plain text; the centre escapes it where the server renders markup
    // Texts handed back with an activation (for example the download link of an update alert).
    QMap<QString, QString> userInfo;
    // False: the server is asked to stay silent, because the application plays its own sound.
    bool playsSound = false;

    friend bool operator==(const NotificationContent&, const NotificationContent&) = default;
};

// One notification to show at once. Posting again with the same identifier replaces the
// notification shown under it.
struct NotificationRequest {
    QString identifier;
    NotificationContent content;

    friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

// A failed request. `description` is a code-like text (a D-Bus error name), fit for the log.
struct NotificationError {
    QString description;

    friend bool operator==(const NotificationError&, const NotificationError&) = default;
};

// The user clicked a notification we posted, or one of its actions.
struct NotificationResponse {
    // The plain click on the notification itself.
    static constexpr auto defaultActionIdentifier = "default";

    QString notificationIdentifier;
    QString actionIdentifier;
    QMap<QString, QString> userInfo;

    friend bool operator==(const NotificationResponse&, const NotificationResponse&) = default;
};

// The application's notification centre: authorisation and settings, posting, removal, and the
// activation callback. Lives on the main thread; every coroutine resumes there.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~NotificationCenter() override = default;

    virtual QCoro::Task<NotificationSettings> notificationSettings() = 0;
    // True when the user granted the request; an error when the request itself failed.
    virtual QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization(
        NotificationAuthorizationOptions options) = 0;
    virtual QCoro::Task<std::expected<void, NotificationError>> add(
        NotificationRequest request) = 0;
    // Withdraws notifications still on screen; unknown identifiers are ignored.
    virtual void removeDeliveredNotifications(const QStringList& identifiers) = 0;

Q_SIGNALS:
    // The delegate callback: emitted once per click on a notification this centre posted.
    void notificationActivated(const vk::NotificationResponse& response);
};

}  // namespace vk
