#pragma once

#include "platform/Keychain.h"

#include <QString>

#include <expected>

namespace vk {

// The keychain over the freedesktop Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC),
// through libsecret's blocking calls: run it off the main thread.
//
// Items carry the attributes "service" and "account" under this application's own schema name,
// and the schema name takes part in matching: an item that another program stored with the same
// two attribute names is never read, overwritten or deleted here (the local-data erase relies on
// that). New items go to the default collection with a label naming service and account only;
// values are stored as "application/octet-stream" bytes, never as C strings.
//
// Every call searches by attributes across all collections; when several items match (older
// copies, other collections), update and remove act on all of them so none comes back later.
// A locked item or collection is unlocked through the service's own prompt; a dismissed prompt
// answers userCanceled, a refusal interactionNotAllowed. The service reports a dismissed create
// or delete prompt as success, so add and remove check the outcome before answering.
class SecretServiceKeychain final : public Keychain {
public:
    KeychainStatus add(const QString& service, const QString& account,
                       const QByteArray& value) override;
    std::expected<QByteArray, KeychainStatus> copy(const QString& service,
                                                   const QString& account) override;
    KeychainStatus update(const QString& service, const QString& account,
                          const QByteArray& value) override;
    KeychainStatus remove(const QString& service, const QString& account) override;
    std::expected<QStringList, KeychainStatus> accounts(const QString& service) override;

    // Names the Secret Service reached, for diagnostics: bus name, owning process and its pid.
    // notAvailable when no service answers on the session bus. Holds no secret.
    std::expected<QString, KeychainStatus> describeService() const;
};

}  // namespace vk
