#include "platform/SecretServiceKeychain.h"

#include "platform/Crypto.h"
#include "platform/SecretTransport.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QObject>

#include <openssl/crypto.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

// The wire form of one secret: session, algorithm parameters (the IV), value, content type.
struct VkSecretStruct {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
using VkSecretMap = QMap<QDBusObjectPath, VkSecretStruct>;
using VkAttributeMap = QMap<QString, QString>;
Q_DECLARE_METATYPE(VkSecretStruct)

QDBusArgument& operator<<(QDBusArgument& argument, const VkSecretStruct& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, VkSecretStruct& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

namespace vk {

namespace {

constexpr auto servicePath = "/org/freedesktop/secrets";
constexpr auto serviceInterface = "org.freedesktop.Secret.Service";
constexpr auto collectionInterface = "org.freedesktop.Secret.Collection";
constexpr auto itemInterface = "org.freedesktop.Secret.Item";
constexpr auto promptInterface = "org.freedesktop.Secret.Prompt";
constexpr auto defaultAlias = "default";
// The schema name the stored items carry as their "xdg:schema" attribute; it takes part in every
// match, so items of other programs with the same attribute names are left alone.
constexpr auto schemaName = "app.vembakrolt.GenericPassword";
constexpr auto valueContentType = "application/octet-stream";

void registerTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<VkSecretStruct>();
        qDBusRegisterMetaType<VkSecretMap>();
        qDBusRegisterMetaType<VkAttributeMap>();
    });
}

// One lock for the whole process: add's look-before-store must not interleave with another
// add, update or remove of this process, whichever keychain object issued it. It also guards the
// sessions below.
std::mutex& operationMutex() {
    static std::mutex mutex;
    return mutex;
}

// The open session with one service: its object path, the owner that opened it (a restarted
// service has another unique name and knows nothing of it) and the AES key (empty for "plain").
struct Session {
    QString owner;
    QDBusObjectPath path;
    QByteArray key;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { forget(); }

    bool open() const { return !path.path().isEmpty(); }
    void forget() {
        if (!key.isEmpty()) {
            OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
        }
        key.clear();
        path = QDBusObjectPath();
        owner.clear();
    }
};

// One session per service and process, opened on first need and kept; guarded by the operation
// mutex.
Session& sessionFor(const QString& busName) {
    static std::map<QString, Session> sessions;
    return sessions[busName];
}

bool validName(const QString& service, const QString& account) {
    // Attributes travel as strings the service compares whole; an empty or U+0000-holding name
    // would address a different item in other clients that pass them as C strings.
    return !service.isEmpty() && !account.isEmpty() && !service.contains(QChar(u'\0')) &&
           !account.contains(QChar(u'\0'));
}

bool isNoObject(const QDBusObjectPath& path) {
    return path.path().isEmpty() || path.path() == QLatin1String("/");
}

KeychainStatus statusFor(const QDBusError& error) {
    const QString name = error.name();
    if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::NoServer ||
        error.type() == QDBusError::Disconnected || error.type() == QDBusError::NoNetwork ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."))) {
        return keychain_status::notAvailable;
    }
    if (error.type() == QDBusError::AccessDenied ||
        name == QLatin1String("org.freedesktop.Secret.Error.IsLocked")) {
        return keychain_status::interactionNotAllowed;
    }
    return keychain_status::internalFailure;
}

// Waits on the calling thread for a prompt's Completed signal, or for the service to leave the
// bus. Keychain calls run on a worker thread of their own: the local loop serves only this wait.
class PromptWaiter : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    bool dismissed = true;
    QVariant result;
    QEventLoop loop;

public Q_SLOTS:
    void completed(bool wasDismissed, const QDBusVariant& value) {
        finished = true;
        dismissed = wasDismissed;
        result = value.variant();
        loop.quit();
    }
};

// One operation's conversation with the service: blocking calls on the session bus, the
// session, and the prompts.
class Conversation {
public:
    explicit Conversation(const QString& busName)
        : bus_(QDBusConnection::sessionBus()), busName_(busName), session_(sessionFor(busName)) {
        registerTypes();
    }

    // A blocking call; the error of a failed call, or the reply. Every reply names the service's
    // current owner: one other than the session's means the service restarted, and the session
    // went with it.
    std::expected<QDBusMessage, QDBusError> call(const QString& path, const char* interface,
                                                 const char* method,
                                                 const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            busName_, path, QLatin1String(interface), QLatin1String(method));
        message.setArguments(arguments);
        const QDBusMessage reply = bus_.call(message, QDBus::Block);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return std::unexpected(QDBusError(reply));
        }
        if (session_.open() && reply.service() != session_.owner) {
            session_.forget();
        }
        return reply;
    }

    // The items of this application's schema whose attributes match, unlocked and locked.
    std::expected<std::pair<QList<QDBusObjectPath>, QList<QDBusObjectPath>>, KeychainStatus> search(
        const VkAttributeMap& attributes) {
        const auto reply = call(QLatin1String(servicePath), serviceInterface, "SearchItems",
                                {QVariant::fromValue(attributes)});
        if (!reply) {
            return std::unexpected(statusFor(reply.error()));
        }
        const QVariantList out = reply->arguments();
        if (out.size() != 2) {
            return std::unexpected(keychain_status::internalFailure);
        }
        return std::pair(qdbus_cast<QList<QDBusObjectPath>>(out.at(0)),
                         qdbus_cast<QList<QDBusObjectPath>>(out.at(1)));
    }

    // Shows the prompt at `path` and waits for its result; userCanceled when the user dismissed
    // it, notAvailable when the service left the bus meanwhile. A prompt can stay open as long as
    // the user leaves it, so there is no time limit.
    std::expected<QVariant, KeychainStatus> prompt(const QDBusObjectPath& path) {
        PromptWaiter waiter;
        QDBusServiceWatcher watcher(busName_, bus_, QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &waiter.loop,
                         &QEventLoop::quit);
        if (!bus_.connect(busName_, path.path(), QLatin1String(promptInterface),
                          QStringLiteral("Completed"), &waiter,
                          SLOT(completed(bool, QDBusVariant)))) {
            return std::unexpected(keychain_status::internalFailure);
        }
        const auto shown = call(path.path(), promptInterface, "Prompt", {QString()});
        if (shown) {
            waiter.loop.exec();
        }
        bus_.disconnect(busName_, path.path(), QLatin1String(promptInterface),
                        QStringLiteral("Completed"), &waiter, SLOT(completed(bool, QDBusVariant)));
        if (!shown) {
            return std::unexpected(statusFor(shown.error()));
        }
        if (!waiter.finished) {
            return std::unexpected(keychain_status::notAvailable);
        }
        if (waiter.dismissed) {
            return std::unexpected(keychain_status::userCanceled);
        }
        return waiter.result;
    }

    // Unlocks `objects` through the service, prompting if it asks to. Fails with userCanceled
    // when nothing was unlocked (the prompt dismissed in all but name); an object that stays
    // locked fails its own call as locked afterwards.
    std::expected<void, KeychainStatus> unlock(const QList<QDBusObjectPath>& objects) {
        const auto reply = call(QLatin1String(servicePath), serviceInterface, "Unlock",
                                {QVariant::fromValue(objects)});
        if (!reply) {
            return std::unexpected(statusFor(reply.error()));
        }
        const QVariantList out = reply->arguments();
        if (out.size() != 2) {
            return std::unexpected(keychain_status::internalFailure);
        }
        auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(out.at(0));
        const auto promptPath = qdbus_cast<QDBusObjectPath>(out.at(1));
        if (!isNoObject(promptPath)) {
            const auto outcome = prompt(promptPath);
            if (!outcome) {
                return std::unexpected(outcome.error());
            }
            unlocked = qdbus_cast<QList<QDBusObjectPath>>(*outcome);
        }
        if (unlocked.isEmpty()) {
            return std::unexpected(keychain_status::userCanceled);
        }
        return {};
    }

    // The session's path, opening one if there is none (or the last one died with its service).
    std::expected<QDBusObjectPath, KeychainStatus> session() {
        if (session_.open()) {
            return session_.path;
        }
        auto pair = secret_transport::KeyPair::generate();
        if (!pair) {
            return std::unexpected(keychain_status::internalFailure);
        }
        const auto reply = call(QLatin1String(servicePath), serviceInterface, "OpenSession",
                                {QString::fromLatin1(secret_transport::algorithm),
                                 QVariant::fromValue(QDBusVariant(pair->publicKey()))});
        if (reply) {
            return openedEncrypted(*reply, *pair);
        }
        // Only a service without the algorithm gets the secrets unencrypted on the bus.
        if (reply.error().type() != QDBusError::NotSupported) {
            return std::unexpected(keychain_status::notAvailable);
        }
        const auto plain =
            call(QLatin1String(servicePath), serviceInterface, "OpenSession",
                 {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        if (!plain || plain->arguments().size() != 2) {
            return std::unexpected(keychain_status::notAvailable);
        }
        return adopt(*plain, QByteArray());
    }

    // The secret as the service wants it sent within the session.
    std::expected<VkSecretStruct, KeychainStatus> wrap(const QByteArray& value) {
        const auto path = session();
        if (!path) {
            return std::unexpected(path.error());
        }
        VkSecretStruct secret{*path, {}, value, QString::fromLatin1(valueContentType)};
        if (session_.key.isEmpty()) {
            return secret;
        }
        const auto iv = crypto::randomBytes(secret_transport::ivSize);
        const auto sealed = iv ? secret_transport::encrypt(session_.key, value, *iv) : std::nullopt;
        if (!sealed) {
            return std::unexpected(keychain_status::internalFailure);
        }
        secret.parameters = *iv;
        secret.value = *sealed;
        return secret;
    }

    std::optional<QByteArray> unwrap(const VkSecretStruct& secret) const {
        if (session_.key.isEmpty()) {
            return secret.value;
        }
        return secret_transport::decrypt(session_.key, secret.value, secret.parameters);
    }

    // The secrets of `items` in one call, in the session; a session the service lost is reopened
    // once.
    std::expected<VkSecretMap, KeychainStatus> secrets(const QList<QDBusObjectPath>& items) {
        for (int attempt = 0;; ++attempt) {
            const auto path = session();
            if (!path) {
                return std::unexpected(path.error());
            }
            const auto reply = call(QLatin1String(servicePath), serviceInterface, "GetSecrets",
                                    {QVariant::fromValue(items), QVariant::fromValue(*path)});
            if (reply) {
                if (reply->arguments().size() != 1) {
                    return std::unexpected(keychain_status::internalFailure);
                }
                return qdbus_cast<VkSecretMap>(reply->arguments().at(0));
            }
            if (attempt > 0 || !sessionLost(reply.error())) {
                return std::unexpected(statusFor(reply.error()));
            }
        }
    }

    // Drops the session after the service said it does not know it: the next use opens another.
    bool sessionLost(const QDBusError& error) {
        if (error.name() != QLatin1String("org.freedesktop.Secret.Error.NoSession") &&
            error.type() != QDBusError::UnknownObject) {
            return false;
        }
        session_.forget();
        return true;
    }

    const QString& busName() const { return busName_; }
    QDBusConnection& bus() { return bus_; }

private:
    std::expected<QDBusObjectPath, KeychainStatus> openedEncrypted(
        const QDBusMessage& reply, const secret_transport::KeyPair& pair) {
        const QVariantList out = reply.arguments();
        if (out.size() != 2) {
            return std::unexpected(keychain_status::internalFailure);
        }
        const QByteArray peer = qdbus_cast<QDBusVariant>(out.at(0)).variant().toByteArray();
        auto key = pair.deriveKey(peer);
        if (!key) {
            return std::unexpected(keychain_status::internalFailure);
        }
        return adopt(reply, std::move(*key));
    }

    std::expected<QDBusObjectPath, KeychainStatus> adopt(const QDBusMessage& reply,
                                                         QByteArray key) {
        const auto path = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1));
        if (isNoObject(path)) {
            return std::unexpected(keychain_status::internalFailure);
        }
        session_.forget();
        session_.owner = reply.service();
        session_.path = path;
        session_.key = std::move(key);
        return path;
    }

    QDBusConnection bus_;
    QString busName_;
    Session& session_;
};

VkAttributeMap itemAttributes(const QString& service, const QString& account) {
    return {{QStringLiteral("xdg:schema"), QString::fromLatin1(schemaName)},
            {QStringLiteral("service"), service},
            {QStringLiteral("account"), account}};
}

QString itemLabel(const QString& service, const QString& account) {
    return QStringLiteral("VembaKrolt: %1 / %2").arg(service, account);
}

// Every match of one service + account, unlocked (through the service's prompt when any is
// locked), for a call that changes all of them; itemNotFound when there is none.
std::expected<QList<QDBusObjectPath>, KeychainStatus> findUnlocked(Conversation& conversation,
                                                                   const QString& service,
                                                                   const QString& account) {
    const auto found = conversation.search(itemAttributes(service, account));
    if (!found) {
        return std::unexpected(found.error());
    }
    auto [unlocked, locked] = *found;
    if (unlocked.isEmpty() && locked.isEmpty()) {
        return std::unexpected(keychain_status::itemNotFound);
    }
    if (!locked.isEmpty()) {
        if (const auto opened = conversation.unlock(locked); !opened) {
            return std::unexpected(opened.error());
        }
        unlocked.append(locked);
    }
    return unlocked;
}

// The default collection, created through the service (and its prompt) if there is none yet.
std::expected<QDBusObjectPath, KeychainStatus> defaultCollection(Conversation& conversation) {
    const auto alias = conversation.call(QLatin1String(servicePath), serviceInterface, "ReadAlias",
                                         {QString::fromLatin1(defaultAlias)});
    if (!alias) {
        return std::unexpected(statusFor(alias.error()));
    }
    if (alias->arguments().size() != 1) {
        return std::unexpected(keychain_status::internalFailure);
    }
    const auto existing = qdbus_cast<QDBusObjectPath>(alias->arguments().at(0));
    if (!isNoObject(existing)) {
        return existing;
    }
    const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Collection.Label"),
                                  QStringLiteral("Default keyring")}};
    const auto created =
        conversation.call(QLatin1String(servicePath), serviceInterface, "CreateCollection",
                          {properties, QString::fromLatin1(defaultAlias)});
    if (!created) {
        return std::unexpected(statusFor(created.error()));
    }
    if (created->arguments().size() != 2) {
        return std::unexpected(keychain_status::internalFailure);
    }
    const auto collection = qdbus_cast<QDBusObjectPath>(created->arguments().at(0));
    const auto promptPath = qdbus_cast<QDBusObjectPath>(created->arguments().at(1));
    if (isNoObject(promptPath)) {
        return collection;
    }
    const auto outcome = conversation.prompt(promptPath);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    const auto made = qdbus_cast<QDBusObjectPath>(*outcome);
    if (isNoObject(made)) {
        return std::unexpected(keychain_status::userCanceled);
    }
    return made;
}

// Creates the item in `collection`; IsLocked when the collection is locked.
std::expected<void, QDBusError> createItem(Conversation& conversation,
                                           const QDBusObjectPath& collection,
                                           const QVariantMap& properties,
                                           const VkSecretStruct& secret, KeychainStatus& status) {
    const auto reply = conversation.call(collection.path(), collectionInterface, "CreateItem",
                                         {properties, QVariant::fromValue(secret), false});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    if (reply->arguments().size() != 2) {
        status = keychain_status::internalFailure;
        return {};
    }
    const auto item = qdbus_cast<QDBusObjectPath>(reply->arguments().at(0));
    const auto promptPath = qdbus_cast<QDBusObjectPath>(reply->arguments().at(1));
    if (isNoObject(promptPath)) {
        status = isNoObject(item) ? keychain_status::internalFailure : keychain_status::success;
        return {};
    }
    const auto outcome = conversation.prompt(promptPath);
    if (!outcome) {
        status = outcome.error();
    } else {
        // A prompt that completes without an item was dismissed in all but name.
        status = isNoObject(qdbus_cast<QDBusObjectPath>(*outcome)) ? keychain_status::userCanceled
                                                                   : keychain_status::success;
    }
    return {};
}

// Stores a new item in the default collection. A locked collection is unlocked through the
// service's prompt and the store tried once more; a lost session is reopened likewise.
KeychainStatus store(Conversation& conversation, const QString& service, const QString& account,
                     const QByteArray& value) {
    const auto collection = defaultCollection(conversation);
    if (!collection) {
        return collection.error();
    }
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Item.Label"), itemLabel(service, account)},
        {QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
         QVariant::fromValue(itemAttributes(service, account))}};
    for (int attempt = 0;; ++attempt) {
        const auto secret = conversation.wrap(value);
        if (!secret) {
            return secret.error();
        }
        KeychainStatus status = keychain_status::internalFailure;
        const auto created = createItem(conversation, *collection, properties, *secret, status);
        if (created) {
            return status;
        }
        const KeychainStatus failure = statusFor(created.error());
        if (attempt > 0) {
            return failure;
        }
        if (conversation.sessionLost(created.error())) {
            continue;
        }
        if (failure != keychain_status::interactionNotAllowed) {
            return failure;
        }
        if (const auto opened = conversation.unlock({*collection}); !opened) {
            return opened.error();
        }
    }
}

// Writes `value` into every item; a lost session is reopened once.
KeychainStatus writeSecret(Conversation& conversation, const QList<QDBusObjectPath>& items,
                           const QByteArray& value) {
    for (const QDBusObjectPath& item : items) {
        for (int attempt = 0;; ++attempt) {
            const auto secret = conversation.wrap(value);
            if (!secret) {
                return secret.error();
            }
            const auto written = conversation.call(item.path(), itemInterface, "SetSecret",
                                                   {QVariant::fromValue(*secret)});
            if (written) {
                break;
            }
            if (attempt > 0 || !conversation.sessionLost(written.error())) {
                return statusFor(written.error());
            }
        }
    }
    return keychain_status::success;
}

// Deletes every item, each through its prompt if the service asks for one.
KeychainStatus deleteItems(Conversation& conversation, const QList<QDBusObjectPath>& items) {
    for (const QDBusObjectPath& item : items) {
        const auto deleted = conversation.call(item.path(), itemInterface, "Delete");
        if (!deleted) {
            return statusFor(deleted.error());
        }
        if (deleted->arguments().size() != 1) {
            return keychain_status::internalFailure;
        }
        const auto promptPath = qdbus_cast<QDBusObjectPath>(deleted->arguments().at(0));
        if (isNoObject(promptPath)) {
            continue;
        }
        if (const auto outcome = conversation.prompt(promptPath); !outcome) {
            return outcome.error();
        }
    }
    return keychain_status::success;
}

// The value of the first readable item of `items`.
std::expected<QByteArray, KeychainStatus> readFirst(Conversation& conversation,
                                                    const QList<QDBusObjectPath>& items) {
    const auto secrets = conversation.secrets(items);
    if (!secrets) {
        return std::unexpected(secrets.error());
    }
    for (const QDBusObjectPath& item : items) {
        const auto found = secrets->constFind(item);
        if (found == secrets->constEnd()) {
            continue;
        }
        auto value = conversation.unwrap(*found);
        if (!value) {
            return std::unexpected(keychain_status::internalFailure);
        }
        return *value;
    }
    // Locked again between the unlock and the read.
    return std::unexpected(keychain_status::interactionNotAllowed);
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(QString busName) : busName_(std::move(busName)) {}

KeychainStatus SecretServiceKeychain::add(const QString& service, const QString& account,
                                          const QByteArray& value) {
    if (!validName(service, account)) {
        return keychain_status::invalidParameter;
    }
    std::lock_guard lock(operationMutex());
    Conversation conversation(busName_);
    const auto existing = conversation.search(itemAttributes(service, account));
    if (!existing) {
        return existing.error();
    }
    if (!existing->first.isEmpty() || !existing->second.isEmpty()) {
        return keychain_status::duplicateItem;
    }
    return store(conversation, service, account, value);
}

std::expected<QByteArray, KeychainStatus> SecretServiceKeychain::copy(const QString& service,
                                                                      const QString& account) {
    if (!validName(service, account)) {
        return std::unexpected(keychain_status::invalidParameter);
    }
    std::lock_guard lock(operationMutex());
    Conversation conversation(busName_);
    const auto found = conversation.search(itemAttributes(service, account));
    if (!found) {
        return std::unexpected(found.error());
    }
    QList<QDBusObjectPath> readable = found->first;
    if (readable.isEmpty()) {
        if (found->second.isEmpty()) {
            return std::unexpected(keychain_status::itemNotFound);
        }
        // A locked item exists: unless it is unlocked, the answer is a failure, never "not found".
        if (const auto opened = conversation.unlock(found->second); !opened) {
            return std::unexpected(opened.error());
        }
        readable = found->second;
    }
    return readFirst(conversation, readable);
}

KeychainStatus SecretServiceKeychain::update(const QString& service, const QString& account,
                                             const QByteArray& value) {
    if (!validName(service, account)) {
        return keychain_status::invalidParameter;
    }
    std::lock_guard lock(operationMutex());
    Conversation conversation(busName_);
    const auto items = findUnlocked(conversation, service, account);
    if (!items) {
        return items.error();
    }
    return writeSecret(conversation, *items, value);
}

KeychainStatus SecretServiceKeychain::remove(const QString& service, const QString& account) {
    if (!validName(service, account)) {
        return keychain_status::invalidParameter;
    }
    std::lock_guard lock(operationMutex());
    Conversation conversation(busName_);
    // The service refuses to delete from a locked keyring; the unlock prompt comes first, as for
    // the other operations, so that erasing local data can go ahead once the user unlocks.
    const auto items = findUnlocked(conversation, service, account);
    if (!items) {
        return items.error();
    }
    return deleteItems(conversation, *items);
}

namespace {

// One item of a service as a listing sees it.
struct ListedItem {
    QDBusObjectPath path;
    bool locked = false;
    // Empty when the item has none.
    QString account;
};

// Every item of this schema under `service`, locked or not, with its account name. Attributes are
// readable on locked items too: no unlock, no secret loaded. The reads go out together and are
// collected after.
std::expected<QList<ListedItem>, KeychainStatus> listService(Conversation& conversation,
                                                             const QString& busName,
                                                             const QString& service) {
    const auto found =
        conversation.search({{QStringLiteral("xdg:schema"), QString::fromLatin1(schemaName)},
                             {QStringLiteral("service"), service}});
    if (!found) {
        return std::unexpected(found.error());
    }
    QList<ListedItem> items;
    QList<QDBusPendingCall> reads;
    for (const QDBusObjectPath& item : found->first + found->second) {
        items.append({item, found->second.contains(item), {}});
        QDBusMessage message = QDBusMessage::createMethodCall(
            busName, item.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        message.setArguments({QString::fromLatin1(itemInterface), QStringLiteral("Attributes")});
        reads.append(conversation.bus().asyncCall(message));
    }
    QList<ListedItem> listed;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        QDBusPendingCall& read = reads[i];
        read.waitForFinished();
        const QDBusMessage reply = read.reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // An item deleted since the search is simply not listed; any other failure is the
            // answer.
            const QDBusError error(reply);
            if (error.type() == QDBusError::UnknownObject ||
                error.type() == QDBusError::UnknownMethod) {
                continue;
            }
            return std::unexpected(statusFor(error));
        }
        if (reply.arguments().size() != 1) {
            return std::unexpected(keychain_status::internalFailure);
        }
        const auto attributes =
            qdbus_cast<VkAttributeMap>(qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant());
        ListedItem item = items[i];
        item.account = attributes.value(QStringLiteral("account"));
        listed.append(std::move(item));
    }
    return listed;
}

}  // namespace

std::expected<QStringList, KeychainStatus> SecretServiceKeychain::accounts(const QString& service) {
    if (service.isEmpty() || service.contains(QChar(u'\0'))) {
        return std::unexpected(keychain_status::invalidParameter);
    }
    std::lock_guard lock(operationMutex());
    Conversation conversation(busName_);
    const auto listed = listService(conversation, busName_, service);
    if (!listed) {
        return std::unexpected(listed.error());
    }
    QStringList names;
    for (const ListedItem& item : *listed) {
        if (!item.account.isEmpty() && !names.contains(item.account)) {
            names.append(item.account);
        }
    }
    return names;
}

KeychainStatus SecretServiceKeychain::removeEvery(const QString& service, const QStringList& kept) {
    if (service.isEmpty() || service.contains(QChar(u'\0'))) {
        return keychain_status::invalidParameter;
    }
    std::lock_guard lock(operationMutex());
    Conversation conversation(busName_);
    const auto listed = listService(conversation, busName_, service);
    if (!listed) {
        return listed.error();
    }
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
    for (const ListedItem& item : *listed) {
        if (!item.account.isEmpty() && kept.contains(item.account)) {
            continue;
        }
        (item.locked ? locked : unlocked).append(item.path);
    }
    // The service refuses to delete from a locked keyring: the unlock prompt comes first.
    if (!locked.isEmpty()) {
        if (const auto opened = conversation.unlock(locked); !opened) {
            return opened.error();
        }
        unlocked.append(locked);
    }
    return deleteItems(conversation, unlocked);
}

namespace {

// A call to the bus itself; nullopt when it fails.
std::optional<QVariant> askBus(QDBusConnection& bus, const char* method, const QString& argument) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QLatin1String(method));
    message.setArguments({argument});
    const QDBusMessage reply = bus.call(message, QDBus::Block);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return std::nullopt;
    }
    return reply.arguments().at(0);
}

QString processName(QDBusConnection& bus, const QString& owner) {
    const auto pid = askBus(bus, "GetConnectionUnixProcessID", owner);
    if (!pid) {
        return QStringLiteral("unknown process");
    }
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid->toUInt()));
    const QString name = comm.open(QIODevice::ReadOnly)
                             ? QString::fromUtf8(comm.readAll()).trimmed()
                             : QStringLiteral("?");
    return QStringLiteral("%1, pid %2").arg(name).arg(pid->toUInt());
}

// The session opens (and a service that is not running is started) on the way; one kept from a
// service that has since restarted is replaced. False when no service answers.
bool openCurrentSession(Conversation& conversation, const QString& busName) {
    if (!conversation.session()) {
        return false;
    }
    const auto owner = askBus(conversation.bus(), "GetNameOwner", busName);
    if (!owner || owner->toString() != sessionFor(busName).owner) {
        sessionFor(busName).forget();
        if (!owner || !conversation.session()) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool SecretServiceKeychain::reachService() const {
    std::lock_guard lock(operationMutex());
    Conversation conversation(busName_);
    return openCurrentSession(conversation, busName_);
}

std::expected<QString, KeychainStatus> SecretServiceKeychain::describeService() const {
    std::lock_guard lock(operationMutex());
    Conversation conversation(busName_);
    if (!openCurrentSession(conversation, busName_)) {
        return std::unexpected(keychain_status::notAvailable);
    }
    const Session& session = sessionFor(busName_);
    return QStringLiteral("%1 owned by %2 (%3), session %4")
        .arg(busName_, session.owner, processName(conversation.bus(), session.owner),
             session.key.isEmpty() ? QStringLiteral("plain")
                                   : QString::fromLatin1(secret_transport::algorithm));
}

}  // namespace vk

#include "SecretServiceKeychain.moc"
