#pragma once

#include "platform/NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>

namespace vk {

// The notification centre of a Linux desktop: the freedesktop Notifications service over the
// session bus.
//
// Freedesktop has no per-application permission, so the centre answers "authorised, banners and
// sound" while a notification server answers on the bus and "denied" while none does. Spec
// identifiers are mapped to the server's numeric ids here; clicks (ActionInvoked) and closings
// are taken only from the current owner of the service name and only for ids this centre
// posted, so no other client on the bus can fake a click on one of our notifications.
class DBusNotificationCenter final : public NotificationCenter {
    Q_OBJECT
public:
    static constexpr auto serviceName = "org.freedesktop.Notifications";
    static constexpr auto objectPath = "/org/freedesktop/Notifications";
    static constexpr auto interfaceName = "org.freedesktop.Notifications";
    static constexpr auto applicationName = "VembaKrolt";
    static constexpr auto desktopEntry = "vembakrolt";

    explicit DBusNotificationCenter(QDBusConnection connection = QDBusConnection::sessionBus(),
                                    QObject* parent = nullptr);
    ~DBusNotificationCenter() override;

    QCoro::Task<NotificationSettings> notificationSettings() override;
    QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization(
        NotificationAuthorizationOptions options) override;
    QCoro::Task<std::expected<void, NotificationError>> add(NotificationRequest request) override;
    void removeDeliveredNotifications(const QStringList& identifiers) override;

    // &, < and > as entities: what a server that renders body markup needs to show text as is.
    static QString escapedForMarkup(const QString& text);

private Q_SLOTS:
    void onActionInvoked(const QDBusMessage& message);
    void onNotificationClosed(const QDBusMessage& message);
    void onServiceOwnerChanged(const QString& service, const QString& oldOwner,
                               const QString& newOwner);

private:
    struct Posted {
        QString identifier;
        QMap<QString, QString> userInfo;
    };

    // The server's capabilities, or the reason it did not answer.
    QCoro::Task<std::expected<QStringList, NotificationError>> capabilities();
    // Remembers the unique bus name that answered for the service; ids of an earlier owner are
    // meaningless to a new one and are forgotten.
    void adoptOwner(const QString& uniqueName);
    bool isFromOwner(const QDBusMessage& message) const;
    void forget(uint id);

    QDBusConnection connection_;
    QString owner_;
    QHash<uint, Posted> posted_;
    QHash<QString, uint> idsByIdentifier_;
};

}  // namespace vk
