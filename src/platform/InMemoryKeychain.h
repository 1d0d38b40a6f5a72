#pragma once

#include "platform/Keychain.h"

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace vk {

// A keychain held in memory, for tests and for the isolated UI-test launch. It answers with the
// same statuses as the Secret Service backend, and lets a test script failures and look at what
// was stored without going through the counted operations.
class InMemoryKeychain final : public Keychain {
public:
    enum class Operation { add, copy, update, remove, accounts, removeEvery };

    KeychainStatus add(const QString& service, const QString& account,
                       const QByteArray& value) override;
    std::expected<QByteArray, KeychainStatus> copy(const QString& service,
                                                   const QString& account) override;
    KeychainStatus update(const QString& service, const QString& account,
                          const QByteArray& value) override;
    KeychainStatus remove(const QString& service, const QString& account) override;
    std::expected<QStringList, KeychainStatus> accounts(const QString& service) override;
    KeychainStatus removeEvery(const QString& service, const QStringList& kept) override;

    // The next call of `operation` answers `status` and leaves the items alone. Calls queue up,
    // so failNext(copy, a); failNext(copy, b) scripts the next two reads. A scripted success (0)
    // is a backend that reports success without doing anything (copy then answers empty data).
    void failNext(Operation operation, KeychainStatus status);
    // Every call of `operation` answers `status` until cleared with std::nullopt. Scripted
    // failNext statuses are used up first.
    void setForcedStatus(Operation operation, std::optional<KeychainStatus> status);

    // How often `operation` was called, scripted failures and invalid parameters included.
    int callCount(Operation operation) const;
    void resetCallCounts();

    // Inspection for tests: not counted, never affected by scripted statuses.
    qsizetype itemCount() const;
    bool contains(const QString& service, const QString& account) const;
    std::optional<QByteArray> storedValue(const QString& service, const QString& account) const;
    // Puts an item in place (replacing any) without counting, e.g. to seed a malformed item.
    void seed(const QString& service, const QString& account, const QByteArray& value);
    void clear();

private:
    static constexpr std::size_t operationCount = 6;
    using Key = std::pair<QString, QString>;

    // Counts the call and answers a scripted status, if any. Called with the lock held.
    std::optional<KeychainStatus> begin(Operation operation);

    mutable std::mutex mutex_;
    std::map<Key, QByteArray> items_;
    std::array<std::deque<KeychainStatus>, operationCount> scripted_{};
    std::array<std::optional<KeychainStatus>, operationCount> forced_{};
    std::array<int, operationCount> calls_{};
};

}  // namespace vk
