#pragma once

#include "platform/Keychain.h"

#include <QString>

#include <expected>

namespace vk {

// The keychain over the freedesktop Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC),
// spoken to directly over the session bus with blocking calls: run it off the main thread. A
// prompt is waited for in a local event loop of the calling thread.
//
// Items carry the attributes "service" and "account" and this application's own schema name as
// "xdg:schema" (so items stored by earlier versions, and by other clients of the same schema, are
// the same items), and the schema name takes part in matching: an item that another program stored
// with the same two attribute names is never read, overwritten or deleted here (the local-data
// erase relies on that). New items go to the default collection with a label naming service and
// account only; values are stored as "application/octet-stream" bytes, never as C strings.
//
// Every call searches by attributes across all collections; when several items match (older
// copies, other collections), update and remove act on all of them so none comes back later.
// A locked item or collection is unlocked through the service's own prompt; a dismissed prompt
// answers userCanceled, a refusal interactionNotAllowed; so does a dismissed create or delete
// prompt.
//
// Secrets cross the bus encrypted: one Diffie-Hellman session per process and service, opened on
// first need and reopened when the service restarts; only a service that refuses the algorithm
// gets them in the clear.
class SecretServiceKeychain final : public Keychain {
public:
    static constexpr auto defaultBusName = "org.freedesktop.secrets";

    // `busName` is the service's well-known name (tests point it at a stand-in).
    explicit SecretServiceKeychain(QString busName = QString::fromLatin1(defaultBusName));

    KeychainStatus add(const QString& service, const QString& account,
                       const QByteArray& value) override;
    std::expected<QByteArray, KeychainStatus> copy(const QString& service,
                                                   const QString& account) override;
    KeychainStatus update(const QString& service, const QString& account,
                          const QByteArray& value) override;
    KeychainStatus remove(const QString& service, const QString& account) override;
    std::expected<QStringList, KeychainStatus> accounts(const QString& service) override;
    KeychainStatus removeEvery(const QString& service, const QStringList& kept) override;

    // Opens the session with the Secret Service, or checks that the service which granted the
    // kept one still runs: false when no service answers on the session bus. Holds no secret.
    bool reachService() const;
    // Names the Secret Service reached, for diagnostics: bus name, owning process and its pid,
    // and the session's algorithm. notAvailable when no service answers on the session bus.
    // Holds no secret.
    std::expected<QString, KeychainStatus> describeService() const;

private:
    QString busName_;
};

}  // namespace vk
