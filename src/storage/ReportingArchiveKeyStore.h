#pragma once

#include "platform/Keychain.h"
#include "storage/ReportingArchiveError.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace vk {

// The keychain item that holds the archive's 256-bit key: a generic password named by service and
// account. Reads never create the item; only loadOrCreateKey() does, and only writes of the
// archive call it. Every operation holds the process-wide archive lock.
class ReportingArchiveKeyStore {
public:
    template <typename T>
    using Result = std::expected<T, ReportingArchiveError>;

    static constexpr qsizetype keySize = 32;
    static constexpr QLatin1StringView defaultService{"pellwyndarose.VembaKrolt"};
    static constexpr QLatin1StringView defaultAccount{"reporting.archive.key"};

    ReportingArchiveKeyStore(std::shared_ptr<Keychain> keychain, QString service, QString account);

    // The item every part of the application uses.
    static ReportingArchiveKeyStore standard(std::shared_ptr<Keychain> keychain);

    const QString& service() const { return service_; }
    const QString& account() const { return account_; }

    // The stored key, or a new one from the system's secure generator that is stored first. When
    // another writer stores its key in between, that key wins and the new bytes are dropped.
    Result<QByteArray> loadOrCreateKey() const;
    // The stored key, or nothing when there is no item. An item that is not exactly 32 bytes long
    // fails with keychain status 0.
    Result<std::optional<QByteArray>> load() const;
    // Removes the item; a missing item is success.
    Result<void> remove() const;

private:
    Result<std::optional<QByteArray>> loadData() const;

    std::shared_ptr<Keychain> keychain_;
    QString service_;
    QString account_;
};

}  // namespace vk
