#include "models/revenuecat/RevenueCatGrant.h"

#include <variant>

namespace vk {

RevenueCatLoadFailure RevenueCatLoadFailure::of(RevenueCatReportingError error) {
    return RevenueCatLoadFailure{error, errorDescription(error),
                                 ProviderFailureDiagnosticsStore::revenueCatReason(error)};
}

namespace {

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
    std::optional<RevenueCatOAuthTokens> tokens;
    if (backend) {
        std::shared_ptr<RevenueCatOAuthService> service = service_;
        const auto renewed = co_await service->refreshIfNeeded(std::move(backend), now);
        if (!renewed) {
            // The keychain or the backend renewal failed; neither is an API answer.
            if (std::holds_alternative<KeychainRevenueCatTokenStore::Error>(renewed.error())) {
                co_return std::unexpected(keyringFailure());
            }
            co_return std::unexpected(RevenueCatLoadFailure{
                std::nullopt,
                QStringLiteral("RevenueCat access could not be renewed. Try again in a moment."),
                ProviderFailureReason::unavailable});
        }
        tokens = *renewed;
        standing->expired = false;
    } else {
        const KeychainRevenueCatTokenStore store = tokenStore_;
        const auto loaded = co_await store.loadInBackground();
        if (!loaded) {
            co_return std::unexpected(keyringFailure());
        }
        // Without a backend nothing can renew them, so they must outlive the whole run.
        const std::optional<RevenueCatOAuthTokens>& stored = *loaded;
        if (stored && stored->accessTokenExpiresAt.isValid() &&
            stored->accessTokenExpiresAt >
                now.addSecs(RevenueCatOAuthService::renewalMarginSeconds)) {
            tokens = stored;
        }
        standing->expired = stored && !tokens;
    }
    co_return tokens;
}

QCoro::Task<> RevenueCatGrant::forgetAfterUnauthorized() {
    standing_->refused = true;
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
    if (ProviderFailureDiagnosticsStore* store = diagnostics()) {
        store->recordRevenueCatFailure(reason, area);
    }
}

}  // namespace vk
