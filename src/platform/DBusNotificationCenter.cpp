/*
 * Posts, replaces and withdraws desktop notifications over D-Bus, and turns clicks reported by the
 * server into notificationActivated. Settings, authorization and add all begin with
 * capabilities(), which shows whether a server answers and records its unique bus name. The hashes
 * posted_ and idsByIdentifier_ mirror each other, one by server id and one by our identifier, and
 * hold only for the server named in owner_. They are emptied whenever that name changes. A
 * coroutine here can outlive the centre, so members are touched after an await only once a
 * QPointer shows it still exists.
 */
#include "platform/DBusNotificationCenter.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QVariantMap>

#include <QCoroSignal>

namespace vk {

namespace {

// How long a call may wait for the notification server; a server that does not answer in this
// time counts as absent.
constexpr int callTimeoutMs = 10'000;

QString text(const char* value) {
    return QString::fromLatin1(value);
}

// Gives a call without arguments; callers append theirs with the stream operator, in the order the
// method's signature demands.
QDBusMessage methodCall(const char* method) {
    return QDBusMessage::createMethodCall(
        text(DBusNotificationCenter::serviceName), text(DBusNotificationCenter::objectPath),
        text(DBusNotificationCenter::interfaceName), text(method));
}

// Sends a call and awaits its reply without blocking the event loop. Touches no member, so it is
// safe even when the centre goes away while the call is in flight.
QCoro::Task<std::expected<QDBusMessage, NotificationError>> send(QDBusConnection connection,
                                                                 QDBusMessage message) {
    // Running into the timeout also completes the pending call, with an error reply, so the await
    // below ends even when the server stays silent.
    QDBusPendingCall pending = connection.asyncCall(message, callTimeoutMs);
    // A watcher made after the call finished still reports it, from the event loop.
    QDBusPendingCallWatcher watcher(pending);
    // The pending call and the watcher are locals of the coroutine frame, so they survive the
    // suspension. The connection and message are taken by value for the same reason.
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = pending.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        co_return std::unexpected(NotificationError{reply.errorName()});
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        co_return std::unexpected(NotificationError{QStringLiteral("vk.Notifications.NoReply")});
    }
    co_return reply;
}

NotificationSettings deniedSettings() {
    return NotificationSettings{NotificationAuthorizationStatus::denied,
                                NotificationSetting::disabled, NotificationSetting::disabled,
                                NotificationAlertStyle::none};
}

NotificationSettings authorizedSettings() {
    return NotificationSettings{NotificationAuthorizationStatus::authorized,
                                NotificationSetting::enabled, NotificationSetting::enabled,
                                NotificationAlertStyle::banner};
}

}  // namespace

// The slots take the whole QDBusMessage because they need the sender's name as well as the
// arguments. The argument types are therefore not matched by the connection, and each slot checks
// them itself.
DBusNotificationCenter::DBusNotificationCenter(QDBusConnection connection, QObject* parent)
    : NotificationCenter(parent), connection_(std::move(connection)) {
    // Subscribing by the well-known name makes the bus deliver only the owner's signals; the
    // slots check the sender again against the owner that answered our own calls.
    connection_.connect(text(serviceName), text(objectPath), text(interfaceName),
                        QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(QDBusMessage)));
    connection_.connect(text(serviceName), text(objectPath), text(interfaceName),
                        QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(QDBusMessage)));
    // Reports a server that starts, is replaced or exits; on exit the new owner is an empty name.
    auto* watcher = new QDBusServiceWatcher(text(serviceName), connection_,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DBusNotificationCenter::onServiceOwnerChanged);
}

DBusNotificationCenter::~DBusNotificationCenter() {
    // The arguments repeat those of the constructor, since a subscription is found again by
    // comparing them.
    connection_.disconnect(text(serviceName), text(objectPath), text(interfaceName),
                           QStringLiteral("ActionInvoked"), this,
                           SLOT(onActionInvoked(QDBusMessage)));
    connection_.disconnect(text(serviceName), text(objectPath), text(interfaceName),
                           QStringLiteral("NotificationClosed"), this,
                           SLOT(onNotificationClosed(QDBusMessage)));
}

// Works in a single pass over the source, so the ampersand that begins an inserted entity is never
// escaped a second time. Successive replacements would depend on handling the ampersand first.
QString DBusNotificationCenter::escapedForMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar character : text) {
        if (character == QLatin1Char('&')) {
            escaped += QStringLiteral("&amp;");
        } else if (character == QLatin1Char('<')) {
            escaped += QStringLiteral("&lt;");
        } else if (character == QLatin1Char('>')) {
            escaped += QStringLiteral("&gt;");
        } else {
            escaped += character;
        }
    }
    return escaped;
}

QCoro::Task<std::expected<QStringList, NotificationError>> DBusNotificationCenter::capabilities() {
    // Must be taken before the first suspension. It turns null if the centre is destroyed while
    // the call is in flight.
    QPointer<DBusNotificationCenter> self(this);
    const auto reply = co_await send(connection_, methodCall("GetCapabilities"));
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    // Only the adoption needs the centre. The rest of the function reads the reply alone and can
    // go on without it.
    if (self) {
        adoptOwner(reply->service());
    }
    const QVariantList arguments = reply->arguments();
    // The exact type is checked because QVariant would quietly convert some other values, such as
    // a lone string, into a list.
    if (arguments.isEmpty() || arguments.first().metaType() != QMetaType::fromType<QStringList>()) {
        co_return std::unexpected(
            NotificationError{QStringLiteral("vk.Notifications.InvalidCapabilities")});
    }
    co_return arguments.first().toStringList();
}

QCoro::Task<NotificationSettings> DBusNotificationCenter::notificationSettings() {
    const auto answer = co_await capabilities();
    // Only the fact of an answer counts: an empty capability list still means authorized, and any
    // error means denied.
    co_return answer ? authorizedSettings() : deniedSettings();
}

QCoro::Task<std::expected<bool, NotificationError>> DBusNotificationCenter::requestAuthorization(
    NotificationAuthorizationOptions /*options*/) {
    // Nothing to ask: a server on the bus shows what we post.
    const auto answer = co_await capabilities();
    // An absent server is reported as the value false, not as an error.
    co_return answer.has_value();
}

// Asks for capabilities first, then sends Notify, then records the id. The first step also adopts
// the current owner, so ids of an earlier server are already forgotten when the id to replace is
// looked up.
QCoro::Task<std::expected<void, NotificationError>> DBusNotificationCenter::add(
    NotificationRequest request) {
    QPointer<DBusNotificationCenter> self(this);
    const auto capabilityList = co_await capabilities();
    if (!capabilityList) {
        co_return std::unexpected(capabilityList.error());
    }
    if (!self) {
        co_return std::unexpected(NotificationError{QStringLiteral("vk.Notifications.Closed")});
    }
    // A server without this capability would show the entities literally, so it gets the raw body.
    // The title is sent unescaped in both cases.
    const bool rendersMarkup = capabilityList->contains(QStringLiteral("body-markup"));
    const QString body =
        rendersMarkup ? escapedForMarkup(request.content.body) : request.content.body;

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), text(desktopEntry));
    if (!request.content.playsSound) {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    // Posting again under an identifier replaces what the server shows for it.
    const uint replacesId = idsByIdentifier_.value(request.identifier, 0);

    QDBusMessage notify = methodCall("Notify");
    // In order: application name, id to replace (0 for a new notification), icon, title, body,
    // actions, hints and timeout. Actions come as pairs of key and label, and "default" is the key
    // for a click on the notification itself. D-Bus marshals by exact type, so the id must be a
    // uint and the timeout an int; -1 leaves the duration to the server.
    notify << text(applicationName) << replacesId << QString() << request.content.title << body
           << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int{-1};
    const auto reply = co_await send(connection_, notify);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    const QVariantList arguments = reply->arguments();
    if (arguments.isEmpty() || arguments.first().metaType() != QMetaType::fromType<uint>()) {
        co_return std::unexpected(
            NotificationError{QStringLiteral("vk.Notifications.InvalidReply")});
    }
    // The server has accepted the notification, so this is a success, but there is no longer a
    // centre to record its id in.
    if (!self) {
        co_return {};
    }
    // The server may have changed between the two calls. Adopting has to come before the inserts
    // below, as it empties both hashes when the name is new.
    adoptOwner(reply->service());
    const uint id = arguments.first().toUInt();
    // The server may answer with a new id instead of the replaced one. If the identifier held 7
    // and the reply is 9, the entry for 7 goes, so a late click on it finds nothing.
    if (const auto previous = idsByIdentifier_.find(request.identifier);
        previous != idsByIdentifier_.end() && previous.value() != id) {
        posted_.remove(previous.value());
    }
    // The opposite case: the server hands out an id still recorded for another identifier, whose
    // mapping must go or it would point at this notification. When the identifier is the same, the
    // insert below restores it.
    if (const auto earlier = posted_.find(id); earlier != posted_.end()) {
        idsByIdentifier_.remove(earlier->identifier);
    }
    posted_.insert(id, Posted{request.identifier, request.content.userInfo});
    idsByIdentifier_.insert(request.identifier, id);
    co_return {};
}

void DBusNotificationCenter::removeDeliveredNotifications(const QStringList& identifiers) {
    for (const QString& identifier : identifiers) {
        const auto found = idsByIdentifier_.find(identifier);
        if (found == idsByIdentifier_.end()) {
            continue;
        }
        // Copied out because forget() erases the entry that the iterator refers to.
        const uint id = found.value();
        QDBusMessage close = methodCall("CloseNotification");
        close << id;
        // Sent without waiting for a reply, so a failure to close is not noticed here.
        connection_.send(close);
        // Forgotten at once: a click racing with the removal no longer counts.
        forget(id);
    }
}

void DBusNotificationCenter::adoptOwner(const QString& uniqueName) {
    // The same name must leave the hashes alone; otherwise each reply would forget the
    // notifications posted so far.
    if (uniqueName.isEmpty() || uniqueName == owner_) {
        return;
    }
    owner_ = uniqueName;
    posted_.clear();
    idsByIdentifier_.clear();
}

bool DBusNotificationCenter::isFromOwner(const QDBusMessage& message) const {
    // A received message carries the sender's unique name, such as ":1.42", not the well-known
    // one. While no owner is known, nothing is accepted.
    return !owner_.isEmpty() && message.service() == owner_;
}

// Removes both halves of the mapping, reading the identifier before the entry holding it is
// erased. An unknown id is ignored, so a closing signal that follows removeDeliveredNotifications
// does nothing.
void DBusNotificationCenter::forget(uint id) {
    const auto found = posted_.find(id);
    if (found == posted_.end()) {
        return;
    }
    idsByIdentifier_.remove(found->identifier);
    posted_.erase(found);
}

void DBusNotificationCenter::onActionInvoked(const QDBusMessage& message) {
    if (!isFromOwner(message)) {
        return;
    }
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || arguments[0].metaType() != QMetaType::fromType<uint>() ||
        arguments[1].metaType() != QMetaType::fromType<QString>()) {
        return;
    }
    // Signals can also concern notifications of other applications; their ids are not in the hash
    // and stop here.
    const auto found = posted_.constFind(arguments[0].toUInt());
    if (found == posted_.constEnd()) {
        return;
    }
    const NotificationResponse response{found->identifier, arguments[1].toString(),
                                        found->userInfo};
    // The entry stays recorded after a click; it is dropped when the server reports the closing.
    Q_EMIT notificationActivated(response);
}

void DBusNotificationCenter::onNotificationClosed(const QDBusMessage& message) {
    if (!isFromOwner(message)) {
        return;
    }
    const QVariantList arguments = message.arguments();
    if (arguments.isEmpty() || arguments[0].metaType() != QMetaType::fromType<uint>()) {
        return;
    }
    // The reason for the closing is not looked at: expired, dismissed and withdrawn notifications
    // are all forgotten alike.
    forget(arguments[0].toUInt());
}

void DBusNotificationCenter::onServiceOwnerChanged(const QString& /*service*/,
                                                   const QString& /*oldOwner*/,
                                                   const QString& newOwner) {
    // A reply may already have brought the new name through adoptOwner before this signal arrives.
    // Clearing again would lose what was posted since.
    if (newOwner == owner_) {
        return;
    }
    // Unlike adoptOwner, this takes over an empty name too. With the server gone, isFromOwner then
    // refuses every signal until a new owner is known.
    owner_ = newOwner;
    posted_.clear();
    idsByIdentifier_.clear();
}

}  // namespace vk
