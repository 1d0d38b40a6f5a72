#pragma once

#include "platform/Keychain.h"
#include "platform/KeychainTokenStoreError.h"
#include "platform/KeychainWorker.h"
#include "revenuecat/RevenueCatOAuthTokens.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

#include <QCoroTask>

#include <expected>
#include <memory>
#include <optional>

namespace vk {

// Keeps the one RevenueCat grant of this computer as one keychain item, named by a service and an
// account. A small value: every copy built with the same keychain and the same two strings reads
// and writes the same item, so the model, its OAuth service, the connection view and the local-data
// erase each hold their own copy.
//
// The item's data is the JSON object {"accessToken", "refreshToken", "accessTokenExpiresAt",
// "grantedScopes"}, the expiry as seconds since 2001-01-01 00:00:00 UTC. Every write is a single
// keychain call (an update, or an add when there is no item yet), so the item holds either the old
// grant or the whole new one. The keychain keeps items on this computer only: the Secret Service
// has no synchronised copies and no "after first unlock" class, so those item attributes have no
// counterpart here.
//
// The plain operations block (the keychain may even wait for an unlock prompt) and belong on the
// keychain worker's thread; code on the main thread uses the *InBackground forms, which run the
// same operation there. The worker runs every keychain operation of the process in the order it
// was started: a disconnect started after a renewal's save also deletes after it, or the grant
// would come back.
class KeychainRevenueCatTokenStore {
public:
    static constexpr QLatin1StringView applicationService{"pellwyndarose.VembaKrolt"};
    // The isolated service of UI-test launches.
    static constexpr QLatin1StringView uiTestService{"com.vembakrolt.uitest"};
    static constexpr QLatin1StringView tokensAccount{"revenuecat.oauth.tokens"};

    struct Error {
        enum class Kind {
            keychain,     // the keychain refused; `keychain` says how
            undecodable,  // the item holds something other than the stored record; it is kept
            unencodable,  // the record cannot be written (its expiry is not a date)
        };
        Kind kind = Kind::keychain;
        KeychainTokenStoreError keychain;

        static Error keychainFailure(KeychainTokenStoreError error) {
            return {Kind::keychain, error};
        }
        static Error of(Kind kind) { return {kind, {}}; }

        friend bool operator==(const Error&, const Error&) = default;
    };

    template <typename T>
    using Result = std::expected<T, Error>;

    // `worker` runs the background forms; it must not be null.
    KeychainRevenueCatTokenStore(std::shared_ptr<Keychain> keychain,
                                 std::shared_ptr<KeychainWorker> worker, QString service,
                                 QString account);

    // The application's store: service "pellwyndarose.VembaKrolt", account
    // "revenuecat.oauth.tokens".
    static KeychainRevenueCatTokenStore applicationStore(std::shared_ptr<Keychain> keychain,
                                                         std::shared_ptr<KeychainWorker> worker);

    const QString& service() const { return service_; }
    const QString& account() const { return account_; }
    // The worker every keychain operation of the process runs on.
    const std::shared_ptr<KeychainWorker>& worker() const { return worker_; }

    // The stored grant, or nothing when there is no item.
    Result<std::optional<RevenueCatOAuthTokens>> load() const;
    // Writes the grant, replacing any stored one.
    Result<void> save(const RevenueCatOAuthTokens& tokens) const;
    // Removes the item; succeeds when there is none.
    Result<void> remove() const;

    QCoro::Task<Result<std::optional<RevenueCatOAuthTokens>>> loadInBackground() const;
    QCoro::Task<Result<void>> saveInBackground(RevenueCatOAuthTokens tokens) const;
    QCoro::Task<Result<void>> removeInBackground() const;

    // The stored form. encode fails only for a record whose expiry is not a valid date; decode
    // needs all four keys with their types and ignores others.
    static std::optional<QByteArray> encode(const RevenueCatOAuthTokens& tokens);
    static std::optional<RevenueCatOAuthTokens> decode(const QByteArray& data);

private:
    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<KeychainWorker> worker_;
    QString service_;
    QString account_;
};

}  // namespace vk
