#include "platform/SecretServiceKeychain.h"

#include <QByteArray>
#include <QFile>

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vk {

namespace {

// One lock for the whole process: add's look-before-store must not interleave with another
// add, update or remove of this process, whichever keychain object issued it.
std::mutex& operationMutex() {
    static std::mutex mutex;
    return mutex;
}

const SecretSchema& schema() {
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = "app.vembakrolt.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return instance;
}

constexpr const char* valueContentType = "application/octet-stream";

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

// Owns the item objects a search returned.
class ItemList {
public:
    explicit ItemList(GList* list) : list_(list) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ItemList(ItemList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
    ItemList& operator=(ItemList&&) = delete;
    ~ItemList() { g_list_free_full(list_, g_object_unref); }

    bool empty() const { return list_ == nullptr; }
    std::vector<SecretItem*> items() const {
        std::vector<SecretItem*> result;
        for (GList* node = list_; node != nullptr; node = node->next) {
            result.push_back(static_cast<SecretItem*>(node->data));
        }
        return result;
    }

private:
    GList* list_;
};

// The attribute table of one item. The UTF-8 copies must outlive the table, which points into
// them.
class Attributes {
public:
    Attributes(const QString& service, const QString& account)
        : service_(service.toUtf8()),
          account_(account.toUtf8()),
          table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
    }
    GHashTable* table() const { return table_.get(); }

private:
    QByteArray service_;
    QByteArray account_;
    HashTablePtr table_;
};

bool validName(const QString& service, const QString& account) {
    // Attributes travel as C strings: a name holding U+0000 would address a different item.
    return !service.isEmpty() && !account.isEmpty() && !service.contains(QChar(u'\0')) &&
           !account.contains(QChar(u'\0'));
}

KeychainStatus statusFor(const GError* error) {
    if (error == nullptr) {
        return keychain_status::internalFailure;
    }
    if (error->domain == SECRET_ERROR) {
        return error->code == SECRET_ERROR_IS_LOCKED ? keychain_status::interactionNotAllowed
                                                     : keychain_status::internalFailure;
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
            case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
                return keychain_status::notAvailable;
            case G_DBUS_ERROR_ACCESS_DENIED:
                return keychain_status::interactionNotAllowed;
            default:
                return keychain_status::internalFailure;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CLOSED:
            case G_IO_ERROR_CONNECTION_CLOSED:
            case G_IO_ERROR_NOT_CONNECTED:
            case G_IO_ERROR_CONNECTION_REFUSED:
                return keychain_status::notAvailable;
            case G_IO_ERROR_CANCELLED:
                return keychain_status::userCanceled;
            default:
                return keychain_status::internalFailure;
        }
    }
    return keychain_status::internalFailure;
}

// The shared service connection with an open session (needed to move secrets). Any failure to
// get it means no usable Secret Service: no session bus, nobody owning the name, or a service
// that cannot be started.
std::expected<ObjectPtr<SecretService>, KeychainStatus> connect() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (service == nullptr) {
        return std::unexpected(keychain_status::notAvailable);
    }
    return ObjectPtr<SecretService>(service);
}

std::expected<ItemList, KeychainStatus> findItems(SecretService* service,
                                                  const Attributes& attributes) {
    GError* raw = nullptr;
    GList* found = secret_service_search_sync(service, &schema(), attributes.table(),
                                              SECRET_SEARCH_ALL, nullptr, &raw);
    ErrorPtr error(raw);
    ItemList items(found);
    if (error) {
        return std::unexpected(statusFor(error.get()));
    }
    return items;
}

// Unlocks whichever of `objects` (items or collections) are locked, prompting through the
// service if it wants to. The service answers a dismissed prompt with nothing unlocked and no
// error. (The objects' cached lock state is not trusted afterwards: the service may report the
// collection it unlocked rather than the item asked for.)
template <typename T>
KeychainStatus unlock(SecretService* service, const std::vector<T*>& objects,
                      gboolean (*isLocked)(T*)) {
    GList* locked = nullptr;
    for (T* object : objects) {
        if (isLocked(object)) {
            locked = g_list_prepend(locked, object);
        }
    }
    if (locked == nullptr) {
        return keychain_status::success;
    }
    GError* raw = nullptr;
    const gint count = secret_service_unlock_sync(service, locked, nullptr, nullptr, &raw);
    ErrorPtr error(raw);
    g_list_free(locked);
    if (error) {
        return statusFor(error.get());
    }
    // Whatever is still locked after a partial unlock makes the following call fail as locked.
    return count > 0 ? keychain_status::success : keychain_status::userCanceled;
}

// Makes sure the default collection exists and is unlocked before an item is stored in it.
// Done here rather than left to the store call, because there a dismissed unlock prompt reads as
// "locked" and a dismissed create prompt (a fresh account has no default keyring yet) as "no such
// object", where the user in fact cancelled.
KeychainStatus prepareDefaultCollection(SecretService* service) {
    GError* raw = nullptr;
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    if (ErrorPtr error(raw); error) {
        return statusFor(error.get());
    }
    if (collection) {
        return unlock<SecretCollection>(service, {collection.get()}, &secret_collection_get_locked);
    }
    raw = nullptr;
    ObjectPtr<SecretCollection> created(
        secret_collection_create_sync(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                      SECRET_COLLECTION_CREATE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (created) {
        return keychain_status::success;
    }
    // A dismissed create prompt yields the empty path "/", which libsecret then fails to open as
    // a collection ("no such object", reported as an unknown method).
    if (!error || g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        return keychain_status::userCanceled;
    }
    return statusFor(error.get());
}

// The items of one service + account, all unlocked, for a call that changes every one of them;
// itemNotFound when there is none.
std::expected<ItemList, KeychainStatus> findUnlockedItems(SecretService* service,
                                                          const Attributes& attributes) {
    auto found = findItems(service, attributes);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (found->empty()) {
        return std::unexpected(keychain_status::itemNotFound);
    }
    if (const KeychainStatus status = unlock(service, found->items(), &secret_item_get_locked);
        status != keychain_status::success) {
        return std::unexpected(status);
    }
    return found;
}

ValuePtr secretValue(const QByteArray& bytes) {
    // secret_value_new copies the bytes with their explicit length into the library's
    // non-pageable memory; zero bytes are kept.
    return ValuePtr(secret_value_new(bytes.constData(), bytes.size(), valueContentType));
}

QByteArray itemLabel(const QString& service, const QString& account) {
    return QStringLiteral("VembaKrolt: %1 / %2").arg(service, account).toUtf8();
}

}  // namespace

KeychainStatus SecretServiceKeychain::add(const QString& service, const QString& account,
                                          const QByteArray& value) {
    if (!validName(service, account)) {
        return keychain_status::invalidParameter;
    }
    std::lock_guard lock(operationMutex());
    auto connection = connect();
    if (!connection) {
        return connection.error();
    }
    SecretService* const secretService = connection->get();
    const Attributes attributes(service, account);

    auto existing = findItems(secretService, attributes);
    if (!existing) {
        return existing.error();
    }
    if (!existing->empty()) {
        return keychain_status::duplicateItem;
    }

    if (const KeychainStatus status = prepareDefaultCollection(secretService);
        status != keychain_status::success) {
        return status;
    }

    const ValuePtr secret = secretValue(value);
    const QByteArray label = itemLabel(service, account);
    GError* raw = nullptr;
    const gboolean stored = secret_service_store_sync(secretService, &schema(), attributes.table(),
                                                      SECRET_COLLECTION_DEFAULT, label.constData(),
                                                      secret.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (!stored) {
        return statusFor(error.get());
    }

    // A dismissed prompt (for instance to create the default collection) ends the store call
    // without an error and without an item.
    auto created = findItems(secretService, attributes);
    if (!created) {
        return created.error();
    }
    return created->empty() ? keychain_status::userCanceled : keychain_status::success;
}

std::expected<QByteArray, KeychainStatus> SecretServiceKeychain::copy(const QString& service,
                                                                      const QString& account) {
    if (!validName(service, account)) {
        return std::unexpected(keychain_status::invalidParameter);
    }
    std::lock_guard lock(operationMutex());
    auto connection = connect();
    if (!connection) {
        return std::unexpected(connection.error());
    }
    SecretService* const secretService = connection->get();
    const Attributes attributes(service, account);

    auto found = findItems(secretService, attributes);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (found->empty()) {
        return std::unexpected(keychain_status::itemNotFound);
    }
    const std::vector<SecretItem*> items = found->items();

    // A locked item exists: unless it is unlocked, the answer is a failure, never "not found".
    SecretItem* readable = nullptr;
    for (SecretItem* item : items) {
        if (!secret_item_get_locked(item)) {
            readable = item;
            break;
        }
    }
    if (readable == nullptr) {
        const KeychainStatus status =
            unlock<SecretItem>(secretService, {items.front()}, &secret_item_get_locked);
        if (status != keychain_status::success) {
            return std::unexpected(status);
        }
        readable = items.front();
    }

    GError* raw = nullptr;
    const gboolean loaded = secret_item_load_secret_sync(readable, nullptr, &raw);
    ErrorPtr error(raw);
    if (!loaded) {
        return std::unexpected(statusFor(error.get()));
    }
    const ValuePtr secret(secret_item_get_secret(readable));
    if (!secret) {
        // The item was locked again between the unlock and the read.
        return std::unexpected(keychain_status::interactionNotAllowed);
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    return QByteArray(bytes, static_cast<qsizetype>(length));
}

KeychainStatus SecretServiceKeychain::update(const QString& service, const QString& account,
                                             const QByteArray& value) {
    if (!validName(service, account)) {
        return keychain_status::invalidParameter;
    }
    std::lock_guard lock(operationMutex());
    auto connection = connect();
    if (!connection) {
        return connection.error();
    }
    SecretService* const secretService = connection->get();
    const Attributes attributes(service, account);

    const auto found = findUnlockedItems(secretService, attributes);
    if (!found) {
        return found.error();
    }
    const ValuePtr secret = secretValue(value);
    for (SecretItem* item : found->items()) {
        GError* raw = nullptr;
        const gboolean written = secret_item_set_secret_sync(item, secret.get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (!written) {
            return statusFor(error.get());
        }
    }
    return keychain_status::success;
}

KeychainStatus SecretServiceKeychain::remove(const QString& service, const QString& account) {
    if (!validName(service, account)) {
        return keychain_status::invalidParameter;
    }
    std::lock_guard lock(operationMutex());
    auto connection = connect();
    if (!connection) {
        return connection.error();
    }
    SecretService* const secretService = connection->get();
    const Attributes attributes(service, account);

    // The service refuses to delete from a locked keyring; the unlock prompt comes first, as for
    // the other operations, so that erasing local data can go ahead once the user unlocks.
    const auto found = findUnlockedItems(secretService, attributes);
    if (!found) {
        return found.error();
    }
    for (SecretItem* item : found->items()) {
        GError* raw = nullptr;
        const gboolean deleted = secret_item_delete_sync(item, nullptr, &raw);
        ErrorPtr error(raw);
        if (!deleted) {
            return error ? statusFor(error.get()) : keychain_status::userCanceled;
        }
    }

    // A dismissed delete prompt is reported as a deletion: look again.
    auto remaining = findItems(secretService, attributes);
    if (!remaining) {
        return remaining.error();
    }
    return remaining->empty() ? keychain_status::success : keychain_status::userCanceled;
}

std::expected<QStringList, KeychainStatus> SecretServiceKeychain::accounts(const QString& service) {
    if (service.isEmpty() || service.contains(QChar(u'\0'))) {
        return std::unexpected(keychain_status::invalidParameter);
    }
    std::lock_guard lock(operationMutex());
    auto connection = connect();
    if (!connection) {
        return std::unexpected(connection.error());
    }
    const QByteArray serviceName = service.toUtf8();
    const HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(serviceName.constData()));
    // Attributes are readable on locked items too: no unlock, no secret loaded.
    GError* raw = nullptr;
    GList* found = secret_service_search_sync(connection->get(), &schema(), table.get(),
                                              SECRET_SEARCH_ALL, nullptr, &raw);
    ErrorPtr error(raw);
    const ItemList items(found);
    if (error) {
        return std::unexpected(statusFor(error.get()));
    }
    QStringList names;
    for (SecretItem* item : items.items()) {
        const HashTablePtr attributes(secret_item_get_attributes(item));
        const auto* account =
            static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"));
        if (account == nullptr) {
            continue;
        }
        const QString name = QString::fromUtf8(account);
        if (!name.isEmpty() && !names.contains(name)) {
            names.append(name);
        }
    }
    return names;
}

std::expected<QString, KeychainStatus> SecretServiceKeychain::describeService() const {
    auto connection = connect();
    if (!connection) {
        return std::unexpected(connection.error());
    }
    GDBusProxy* const proxy = G_DBUS_PROXY(connection->get());
    const QString busName = QString::fromUtf8(g_dbus_proxy_get_name(proxy));
    std::unique_ptr<gchar, decltype(&g_free)> owner(g_dbus_proxy_get_name_owner(proxy), &g_free);
    if (!owner) {
        return std::unexpected(keychain_status::notAvailable);
    }

    QString process = QStringLiteral("unknown process");
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetConnectionUnixProcessID", g_variant_new("(s)", owner.get()),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
    ErrorPtr error(raw);
    if (reply != nullptr) {
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString name = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromUtf8(comm.readAll()).trimmed()
                                 : QStringLiteral("?");
        process = QStringLiteral("%1, pid %2").arg(name).arg(pid);
    }
    return QStringLiteral("%1 owned by %2 (%3)")
        .arg(busName, QString::fromUtf8(owner.get()), process);
}

}  // namespace vk
