/*
 * Stores the OAuth grant as JSON in a single keychain item. save() runs encode() and then writes,
 * while load() reads and then runs decode(), so the two static functions must agree on keys and
 * types. Failures come back as values in Result, with JSON exceptions caught inside encode() and
 * decode(). The background forms copy the store into a job for the shared worker and await its
 * future.
 */
#include "revenuecat/KeychainRevenueCatTokenStore.h"

#include "domain/Precondition.h"
#include "platform/Clock.h"
#include "platform/KeychainItems.h"

#include <QFuture>

#include <QCoroFuture>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <utility>

namespace vk {

namespace {

using json = nlohmann::json;
using Error = KeychainRevenueCatTokenStore::Error;

std::optional<QString> stringMember(const json& object, const char* key) {
    // A missing key, a null and a value of another type all come out as none, without an
    // exception.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

KeychainRevenueCatTokenStore::KeychainRevenueCatTokenStore(std::shared_ptr<Keychain> keychain,
                                                           std::shared_ptr<KeychainWorker> worker,
                                                           QString service, QString account)
    : keychain_(std::move(keychain)),
      worker_(std::move(worker)),
      service_(std::move(service)),
      account_(std::move(account)) {
    // Tests the member, since the parameter `worker` has already been moved from and is null by
    // now.
    VK_PRECONDITION(worker_ != nullptr, "the token store needs the keychain worker");
}

KeychainRevenueCatTokenStore KeychainRevenueCatTokenStore::applicationStore(
    std::shared_ptr<Keychain> keychain, std::shared_ptr<KeychainWorker> worker) {
    return {std::move(keychain), std::move(worker), QString(applicationService),
            QString(tokensAccount)};
}

std::optional<QByteArray> KeychainRevenueCatTokenStore::encode(
    const RevenueCatOAuthTokens& tokens) {
    if (!tokens.accessTokenExpiresAt.isValid()) {
        return std::nullopt;
    }
    const double expiresAt = toReferenceSeconds(tokens.accessTokenExpiresAt);
    // nlohmann writes infinity and NaN as null, which decode() would refuse, so such a grant could
    // be saved but not read back.
    if (!std::isfinite(expiresAt)) {
        return std::nullopt;
    }
    try {
        const json object = {
            {"accessToken", tokens.accessToken.toStdString()},
            {"refreshToken", tokens.refreshToken.toStdString()},
            {"accessTokenExpiresAt", expiresAt},
            {"grantedScopes", tokens.grantedScopes.toStdString()},
        };
        const std::string text = object.dump();
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<RevenueCatOAuthTokens> KeychainRevenueCatTokenStore::decode(const QByteArray& data) {
    try {
        const json object = json::parse(data.begin(), data.end());
        // Valid JSON such as [] or 5 parses without an error and has to be turned away here.
        if (!object.is_object()) {
            return std::nullopt;
        }
        auto accessToken = stringMember(object, "accessToken");
        auto refreshToken = stringMember(object, "refreshToken");
        auto grantedScopes = stringMember(object, "grantedScopes");
        const auto expiry = object.find("accessTokenExpiresAt");
        if (!accessToken || !refreshToken || !grantedScopes || expiry == object.end() ||
            !expiry->is_number()) {
            return std::nullopt;
        }
        const QDateTime expiresAt = fromReferenceSeconds(expiry->get<double>());
        if (!expiresAt.isValid()) {
            return std::nullopt;
        }
        return RevenueCatOAuthTokens{std::move(*accessToken), std::move(*refreshToken), expiresAt,
                                     std::move(*grantedScopes)};
    } catch (const json::exception&) {
        // The parser's message may quote the item, which holds tokens: drop it.
        return std::nullopt;
    }
}

auto KeychainRevenueCatTokenStore::load() const -> Result<std::optional<RevenueCatOAuthTokens>> {
    const auto copied = keychain_->copy(service_, account_);
    if (!copied) {
        // No item is a normal state, returned as a success holding an empty optional; callers have
        // to check for the error first and then the optional.
        if (copied.error() == keychain_status::itemNotFound) {
            return std::nullopt;
        }
        return std::unexpected(
            Error::keychainFailure(KeychainTokenStoreError::operationFailed(copied.error())));
    }
    // Tested before decode(), which would fail to parse empty data and so lead to undecodable
    // instead of a keychain failure.
    if (copied->isEmpty()) {
        return std::unexpected(Error::keychainFailure(KeychainTokenStoreError::invalidItem()));
    }
    auto tokens = decode(*copied);
    if (!tokens) {
        return std::unexpected(Error::of(Error::Kind::undecodable));
    }
    return std::move(*tokens);
}

auto KeychainRevenueCatTokenStore::save(const RevenueCatOAuthTokens& tokens) const -> Result<void> {
    // Encoding comes first, so a record that cannot be written leaves the stored grant untouched.
    const auto data = encode(tokens);
    if (!data) {
        return std::unexpected(Error::of(Error::Kind::unencodable));
    }
    const KeychainStatus status = keychainSave(*keychain_, service_, account_, *data);
    if (status != keychain_status::success) {
        return std::unexpected(
            Error::keychainFailure(KeychainTokenStoreError::operationFailed(status)));
    }
    return {};
}

auto KeychainRevenueCatTokenStore::remove() const -> Result<void> {
    // Unlike load(), this has no case for itemNotFound: a missing item counts as success only if
    // keychainDelete() reports it so.
    const KeychainStatus status = keychainDelete(*keychain_, service_, account_);
    if (status != keychain_status::success) {
        return std::unexpected(
            Error::keychainFailure(KeychainTokenStoreError::operationFailed(status)));
    }
    return {};
}

auto KeychainRevenueCatTokenStore::loadInBackground() const
    -> QCoro::Task<Result<std::optional<RevenueCatOAuthTokens>>> {
    // QCoro::Task starts eagerly, so the job is handed to the worker during the call itself,
    // before the returned task is awaited. The job holds its own copy of the store and nothing
    // reads `this` after the suspension, so the store object may go away meanwhile.
    QFuture<Result<std::optional<RevenueCatOAuthTokens>>> future =
        worker_->start([store = *this] { return store.load(); });
    co_return co_await future;
}

auto KeychainRevenueCatTokenStore::saveInBackground(RevenueCatOAuthTokens tokens) const
    -> QCoro::Task<Result<void>> {
    // The grant is moved into the job, which owns it for the write, whatever the caller does with
    // its own copy.
    QFuture<Result<void>> future =
        worker_->start([store = *this, tokens = std::move(tokens)] { return store.save(tokens); });
    co_return co_await future;
}

auto KeychainRevenueCatTokenStore::removeInBackground() const -> QCoro::Task<Result<void>> {
    QFuture<Result<void>> future = worker_->start([store = *this] { return store.remove(); });
    co_return co_await future;
}

}  // namespace vk
