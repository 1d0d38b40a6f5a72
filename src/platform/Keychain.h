#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <utility>

namespace vk {

// Status codes of keychain operations. The numbers are those the rest of the system already
// stores and compares against, so every backend maps its failures onto them.
using KeychainStatus = std::int32_t;

namespace keychain_status {
inline constexpr KeychainStatus success = 0;
inline constexpr KeychainStatus itemNotFound = -25300;
inline constexpr KeychainStatus duplicateItem = -25299;
inline constexpr KeychainStatus notAvailable = -25291;  // no secret service on the bus
inline constexpr KeychainStatus interactionNotAllowed =
    -25308;                                                // keyring locked, no prompt allowed
inline constexpr KeychainStatus userCanceled = -128;       // unlock prompt dismissed
inline constexpr KeychainStatus invalidParameter = -50;    // empty service or account
inline constexpr KeychainStatus internalFailure = -26276;  // anything else the backend reports
}  // namespace keychain_status

// One generic-password item is addressed by its service and account. Values are arbitrary bytes.
// Implementations are safe to call from any thread; calls block (a locked keyring prompts), so
// they are made on the KeychainWorker's thread and awaited, never on the main thread.
class Keychain {
public:
    virtual ~Keychain() = default;

    // Adds a new item; duplicateItem when one already exists for service + account.
    virtual KeychainStatus add(const QString& service, const QString& account,
                               const QByteArray& value) = 0;
    // The item's value; itemNotFound when there is none.
    virtual std::expected<QByteArray, KeychainStatus> copy(const QString& service,
                                                           const QString& account) = 0;
    // Replaces an existing item's value; itemNotFound when there is none.
    virtual KeychainStatus update(const QString& service, const QString& account,
                                  const QByteArray& value) = 0;
    // Deletes the item; itemNotFound when there is none.
    virtual KeychainStatus remove(const QString& service, const QString& account) = 0;
    // The account names of every item under `service`, each once, in no particular order; an
    // empty list when there is none. Reads names only, never a value, so a locked item is listed
    // without an unlock prompt.
    virtual std::expected<QStringList, KeychainStatus> accounts(const QString& service) = 0;
    // Deletes every item under `service` whatever its account name (an empty or missing one
    // included, which no other call can address), except those whose account is in `kept`.
    // Success when nothing is left; the first refusal ends the call with its status, and what was
    // deleted before stays deleted. This form reaches only the items accounts() lists; the
    // backends override it to reach every item.
    virtual KeychainStatus removeEvery(const QString& service, const QStringList& kept) {
        std::expected<QStringList, KeychainStatus> names = accounts(service);
        if (!names) {
            return names.error();
        }
        names->sort();
        for (const QString& name : std::as_const(*names)) {
            if (kept.contains(name)) {
                continue;
            }
            if (const KeychainStatus removed = remove(service, name);
                removed != keychain_status::success && removed != keychain_status::itemNotFound) {
                return removed;
            }
        }
        return keychain_status::success;
    }
};

}  // namespace vk
