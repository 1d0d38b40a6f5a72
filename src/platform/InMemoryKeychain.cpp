/*
 * Answers keychain calls from a map keyed by service and account, with statuses that can be
 * scripted per operation. An overridden operation takes the mutex, then asks begin(), which counts
 * the call and may supply the answer; without one it checks the names and turns to the map. The
 * scripting, counting and inspection methods take the same mutex but bypass begin(), so they use
 * up no scripted status. The mutex is not recursive: a method holding it must not call another
 * that locks it.
 */
#include "platform/InMemoryKeychain.h"

namespace vk {

namespace {

// The enumerator's value is the slot in scripted_, forced_ and calls_: add is 0, removeEvery is 5.
// A further enumerator needs operationCount raised as well, or its slot lies past the end of the
// arrays.
std::size_t indexOf(InMemoryKeychain::Operation operation) {
    return static_cast<std::size_t>(operation);
}

// The Secret Service backend stores names as C strings, where "a\0b" would address the item "a";
// both backends refuse such names so that they agree.
bool validName(const QString& service, const QString& account) {
    return !service.isEmpty() && !account.isEmpty() && !service.contains(QChar(u'\0')) &&
           !account.contains(QChar(u'\0'));
}

}  // namespace

std::optional<KeychainStatus> InMemoryKeychain::begin(Operation operation) {
    const auto index = indexOf(operation);
    ++calls_[index];
    // The queue goes before the forced status: with -25308 forced and one 0 queued, the first call
    // answers 0 and the next -25308.
    if (auto& queue = scripted_[index]; !queue.empty()) {
        const KeychainStatus status = queue.front();
        queue.pop_front();
        return status;
    }
    // Empty when nothing is forced, which sends the caller on to the map.
    return forced_[index];
}

KeychainStatus InMemoryKeychain::add(const QString& service, const QString& account,
                                     const QByteArray& value) {
    std::lock_guard lock(mutex_);
    // Tests whether there is a status, not its value: a scripted success (0) also returns here,
    // with nothing inserted.
    if (auto scripted = begin(Operation::add)) {
        return *scripted;
    }
    if (!validName(service, account)) {
        return keychain_status::invalidParameter;
    }
    // try_emplace leaves an existing value as it was, so a second add answers -25299 and the first
    // bytes stay.
    const bool inserted = items_.try_emplace(Key{service, account}, value).second;
    return inserted ? keychain_status::success : keychain_status::duplicateItem;
}

std::expected<QByteArray, KeychainStatus> InMemoryKeychain::copy(const QString& service,
                                                                 const QString& account) {
    std::lock_guard lock(mutex_);
    if (auto scripted = begin(Operation::copy)) {
        // A success must not travel as the error of the expected, where the caller would take it
        // for a failure with status 0.
        if (*scripted == keychain_status::success) {
            return QByteArray();
        }
        return std::unexpected(*scripted);
    }
    if (!validName(service, account)) {
        return std::unexpected(keychain_status::invalidParameter);
    }
    const auto found = items_.find(Key{service, account});
    if (found == items_.end()) {
        return std::unexpected(keychain_status::itemNotFound);
    }
    return found->second;
}

KeychainStatus InMemoryKeychain::update(const QString& service, const QString& account,
                                        const QByteArray& value) {
    std::lock_guard lock(mutex_);
    if (auto scripted = begin(Operation::update)) {
        return *scripted;
    }
    if (!validName(service, account)) {
        return keychain_status::invalidParameter;
    }
    // Looked up with find, since operator[] would create the missing item instead of reporting it.
    const auto found = items_.find(Key{service, account});
    if (found == items_.end()) {
        return keychain_status::itemNotFound;
    }
    found->second = value;
    return keychain_status::success;
}

KeychainStatus InMemoryKeychain::remove(const QString& service, const QString& account) {
    std::lock_guard lock(mutex_);
    if (auto scripted = begin(Operation::remove)) {
        return *scripted;
    }
    if (!validName(service, account)) {
        return keychain_status::invalidParameter;
    }
    return items_.erase(Key{service, account}) == 1 ? keychain_status::success
                                                    : keychain_status::itemNotFound;
}

std::expected<QStringList, KeychainStatus> InMemoryKeychain::accounts(const QString& service) {
    std::lock_guard lock(mutex_);
    if (auto scripted = begin(Operation::accounts)) {
        if (*scripted == keychain_status::success) {
            return QStringList();
        }
        return std::unexpected(*scripted);
    }
    // There is no account to check here, so validName(), which refuses an empty one, does not fit.
    if (service.isEmpty() || service.contains(QChar(u'\0'))) {
        return std::unexpected(keychain_status::invalidParameter);
    }
    QStringList found;
    // Keys are unique, so an account is listed once; one seeded with an empty name is listed too.
    for (const auto& [key, value] : items_) {
        if (key.first == service) {
            found.append(key.second);
        }
    }
    return found;
}

KeychainStatus InMemoryKeychain::removeEvery(const QString& service, const QStringList& kept) {
    std::lock_guard lock(mutex_);
    if (auto scripted = begin(Operation::removeEvery)) {
        return *scripted;
    }
    if (service.isEmpty() || service.contains(QChar(u'\0'))) {
        return keychain_status::invalidParameter;
    }
    // Works on the map itself: accounts() and remove() would lock mutex_ a second time, and
    // remove() refuses an empty account. With accounts "a", "b" and "" and `kept` holding "a",
    // both "b" and "" go. Success also when nothing matched.
    std::erase_if(items_, [&service, &kept](const auto& item) {
        return item.first.first == service && !kept.contains(item.first.second);
    });
    return keychain_status::success;
}

void InMemoryKeychain::failNext(Operation operation, KeychainStatus status) {
    std::lock_guard lock(mutex_);
    scripted_[indexOf(operation)].push_back(status);
}

void InMemoryKeychain::setForcedStatus(Operation operation, std::optional<KeychainStatus> status) {
    std::lock_guard lock(mutex_);
    forced_[indexOf(operation)] = status;
}

int InMemoryKeychain::callCount(Operation operation) const {
    std::lock_guard lock(mutex_);
    return calls_[indexOf(operation)];
}

void InMemoryKeychain::resetCallCounts() {
    std::lock_guard lock(mutex_);
    // Queued and forced statuses stay in effect.
    calls_.fill(0);
}

qsizetype InMemoryKeychain::itemCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<qsizetype>(items_.size());
}

bool InMemoryKeychain::contains(const QString& service, const QString& account) const {
    std::lock_guard lock(mutex_);
    return items_.contains(Key{service, account});
}

std::optional<QByteArray> InMemoryKeychain::storedValue(const QString& service,
                                                        const QString& account) const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(Key{service, account});
    if (found == items_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void InMemoryKeychain::seed(const QString& service, const QString& account,
                            const QByteArray& value) {
    std::lock_guard lock(mutex_);
    // The names are not checked, so this can place items that add() refuses.
    items_.insert_or_assign(Key{service, account}, value);
}

void InMemoryKeychain::clear() {
    std::lock_guard lock(mutex_);
    // Drops the items alone; call counts and scripted or forced statuses survive.
    items_.clear();
}

}  // namespace vk
