/*
 * Hands out the access token that loads read with, and decides from RevenueCat's answers whether
 * the grant survives. loadTokens notes the token it gives out in the shared Standing; the caller
 * reports back through accepted or forgetAfterUnauthorized, and the next loadTokens acts on what
 * they left there. A first refusal keeps the grant for renewal, while a refusal of the renewed
 * token, or of the renewal itself, disconnects it. Both coroutines copy the shared pointers before
 * they wait, so they can finish after the grant is destroyed.
 */
#include "models/revenuecat/RevenueCatGrant.h"

#include <variant>

namespace vk {

RevenueCatLoadFailure RevenueCatLoadFailure::of(RevenueCatReportingError error) {
    return RevenueCatLoadFailure{error, errorDescription(error),
                                 ProviderFailureDiagnosticsStore::revenueCatReason(error)};
}

namespace {

// Leaves `error` empty, so isUnauthorized() is false and a keyring failure is not taken for a
// refusal by RevenueCat.
RevenueCatLoadFailure keyringFailure() {
    return RevenueCatLoadFailure{
        std::nullopt, QStringLiteral("RevenueCat access could not be read from the keyring."),
        ProviderFailureReason::unavailable};
}

}  // namespace

QCoro::Task<RevenueCatGrant::Tokens> RevenueCatGrant::loadTokens(
    std::shared_ptr<BackendClient> backend, QDateTime now) {
    // Only locals are used past the waits below: the grant may be gone by then.
    const std::shared_ptr<Standing> standing = standing_;
    const std::shared_ptr<RevenueCatOAuthService> service = service_;
    const KeychainRevenueCatTokenStore store = tokenStore_;
    std::optional<RevenueCatOAuthTokens> tokens;
    if (backend) {
        // Copied before the wait, as another read or answer may change it meanwhile: the renewal
        // is judged against the token that was refused when it began.
        const QString pending = standing->refusedPending;
        const auto renewed = co_await service->refreshIfNeeded(std::move(backend), now);
        if (!renewed && !pending.isEmpty() && RevenueCatOAuthService::isRefusal(renewed.error())) {
            // The renewal of a refused token is refused too: RevenueCat no longer honours the
            // grant.
            standing->refused = true;
            standing->refusedPending.clear();
            const auto removed = co_await service->disconnect();
            (void)removed;
            // Still empty here, so the caller sees "no grant" and not a failure; noGrantReason
            // then answers unauthorized.
            co_return tokens;
        }
        if (!renewed) {
            // The keychain or the backend renewal failed; neither is an API answer.
            if (std::holds_alternative<KeychainRevenueCatTokenStore::Error>(renewed.error())) {
                co_return std::unexpected(keyringFailure());
            }
            // The backend cannot renew a refused token now: RevenueCat is asked again with it.
            // Another load may have seen RevenueCat take it again meanwhile: then it is fresh.
            if (!pending.isEmpty() || !standing->refusedPending.isEmpty()) {
                const auto loaded = co_await store.loadInBackground();
                if (!loaded) {
                    co_return std::unexpected(keyringFailure());
                }
                // The inner optional is tested too: the keyring can answer well and hold no
                // tokens.
                if (*loaded && (service->isFresh(**loaded, now) ||
                                asksAgainWith(*standing, *service, **loaded, now))) {
                    standing->handed = (*loaded)->accessToken;
                    co_return *loaded;
                }
            }
            co_return std::unexpected(RevenueCatLoadFailure{
                std::nullopt,
                QStringLiteral("RevenueCat access could not be renewed. Try again in a moment."),
                ProviderFailureReason::unavailable});
        }
        tokens = *renewed;
        standing->expired = false;
        // Only a different token counts as the renewal. Say A was refused and B comes back: B is
        // remembered, and a refusal of B before it is accepted ends the grant. If A comes back, it
        // stays pending.
        if (tokens && !pending.isEmpty() && tokens->accessToken != pending) {
            standing->renewedAfterRefusal = tokens->accessToken;
            standing->refusedPending.clear();
        }
    } else {
        const auto loaded = co_await store.loadInBackground();
        if (!loaded) {
            co_return std::unexpected(keyringFailure());
        }
        // Without a backend nothing can renew them, so they must outlive the whole run; a
        // refused token kept is asked again with (RevenueCat may take it again).
        const std::optional<RevenueCatOAuthTokens>& stored = *loaded;
        if (stored &&
            (service->isFresh(*stored, now) || asksAgainWith(*standing, *service, *stored, now))) {
            tokens = stored;
        }
        // True only for tokens that are stored but unusable. An empty keyring leaves it false, so
        // that alone reads as not connected.
        standing->expired = stored && !tokens;
    }
    if (tokens) {
        standing->handed = tokens->accessToken;
    }
    co_return tokens;
}

bool RevenueCatGrant::asksAgainWith(const Standing& standing, const RevenueCatOAuthService& service,
                                    const RevenueCatOAuthTokens& stored, const QDateTime& now) {
    return !standing.refusedPending.isEmpty() && stored.accessToken == standing.refusedPending &&
           service.outlivesRenewalMargin(stored, now);
}

// False as well when no token is known at all, neither given nor handed out: there is nothing to
// renew, and forgetAfterUnauthorized disconnects.
bool RevenueCatGrant::keptAfterUnauthorized(const QString& accessToken) const {
    const QString& refused = accessToken.isEmpty() ? standing_->handed : accessToken;
    return !refused.isEmpty() && refused != standing_->renewedAfterRefusal;
}

void RevenueCatGrant::accepted(const QString& accessToken) {
    if (accessToken.isEmpty()) {
        return;
    }
    if (accessToken == standing_->renewedAfterRefusal) {
        standing_->renewedAfterRefusal.clear();
    }
    if (accessToken == standing_->refusedPending) {
        standing_->refusedPending.clear();
        service_->acceptedAgain(accessToken);
    }
}

QCoro::Task<> RevenueCatGrant::forgetAfterUnauthorized(QString accessToken) {
    const std::shared_ptr<Standing> standing = standing_;
    if (keptAfterUnauthorized(accessToken)) {
        // Filled in before it is stored, since an empty refusedPending means that no token is
        // pending.
        if (accessToken.isEmpty()) {
            accessToken = standing->handed;
        }
        // Believed fresh, so expired: kept for renewal.
        service_->expireRefused(accessToken);
        standing->refusedPending = accessToken;
        standing->expired = true;
        co_return;
    }
    standing->refused = true;
    standing->refusedPending.clear();
    standing->renewedAfterRefusal.clear();
    std::shared_ptr<RevenueCatOAuthService> service = service_;
    const auto removed = co_await service->disconnect();
    (void)removed;
}

RevenueCatReportingError RevenueCatGrant::noGrantReason() const {
    return standing_->refused || standing_->expired ? RevenueCatReportingError::unauthorized
                                                    : RevenueCatReportingError::notConnected;
}

ProviderFailureDiagnosticsStore* RevenueCatGrant::diagnostics() const {
    return diagnostics_.data();
}

void RevenueCatGrant::recordFailure(ProviderFailureReason reason, ProviderFailureArea area) const {
    // The QPointer turns null when its store is destroyed; the failure is then dropped.
    if (ProviderFailureDiagnosticsStore* store = diagnostics()) {
        store->recordRevenueCatFailure(reason, area);
    }
}

}  // namespace vk
