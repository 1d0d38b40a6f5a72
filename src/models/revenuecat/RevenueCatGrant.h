#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "reporting/ProviderFailureArea.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "reporting/ProviderFailureReason.h"
#include "revenuecat/KeychainRevenueCatTokenStore.h"
#include "revenuecat/RevenueCatOAuthService.h"
#include "revenuecat/RevenueCatOAuthTokens.h"
#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

class BackendClient;

// A failure that ends a refresh or an activity load as a whole.
struct RevenueCatLoadFailure {
    std::optional<RevenueCatReportingError> error;  // none: a keychain or renewal failure
    QString description;
    ProviderFailureReason reason = ProviderFailureReason::unavailable;

    static RevenueCatLoadFailure of(RevenueCatReportingError error);
    bool isUnauthorized() const { return error == RevenueCatReportingError::unauthorized; }
};

// The grant the RevenueCat loads read with, shared by the model's refresh and activity feed: the
// tokens and their renewal, what became of a grant RevenueCat refused, the generation that a
// disconnect ends, and where failures are recorded. Lives as long as its model.
class RevenueCatGrant {
public:
    using Tokens = std::expected<std::optional<RevenueCatOAuthTokens>, RevenueCatLoadFailure>;

    RevenueCatGrant(std::shared_ptr<RevenueCatOAuthService> service,
                    KeychainRevenueCatTokenStore tokenStore,
                    QPointer<ProviderFailureDiagnosticsStore> diagnostics)
        : service_(std::move(service)),
          tokenStore_(std::move(tokenStore)),
          diagnostics_(std::move(diagnostics)) {}
    RevenueCatGrant(const RevenueCatGrant&) = delete;
    RevenueCatGrant& operator=(const RevenueCatGrant&) = delete;

    const std::shared_ptr<RevenueCatOAuthService>& service() const { return service_; }
    const KeychainRevenueCatTokenStore& tokenStore() const { return tokenStore_; }

    // Stored tokens usable at `now`: renewed through the backend when there is a client, read
    // from the keychain (and used only when they are fresh: they outlive now + 120 s and were
    // not refused) when there is none. A renewal of a refused token that RevenueCat refuses
    // deletes the grant: the read then finds none, as an expired access. A token refused and
    // kept (see forgetAfterUnauthorized) that nothing renews, without a backend or with one that
    // cannot renew it now, is handed out again while it outlives the margin: RevenueCat may take
    // it again. A grant read again is no longer a refused one; stored tokens that do not outlive
    // the margin count as an expired grant until a later read finds usable ones. The read may
    // end after the grant is gone (its model destroyed while the keyring or the backend
    // answers): past its wait it writes only to what it shares with the grant.
    QCoro::Task<Tokens> loadTokens(std::shared_ptr<BackendClient> backend, QDateTime now);

    // RevenueCat called `accessToken` unauthorised. A token this computer believed fresh has
    // expired (a wall clock set back makes an expired token look fresh) or was ended early: the
    // grant stays, and the next read renews it, as it does a token found expired, or asks again
    // with it where nothing can renew it. The grant is deleted when the token refused was the one
    // that renewal gave, or when that renewal is refused itself (see loadTokens); a keychain
    // failure then changes nothing further, and from then on "no grant" reads as an expired
    // access rather than one that was never given. Without `accessToken`, the one the last read
    // handed out.
    QCoro::Task<> forgetAfterUnauthorized(QString accessToken = {});
    // Whether RevenueCat's refusal of `accessToken` (none: the one the last read handed out)
    // leaves the grant in place for its renewal, as forgetAfterUnauthorized decides.
    bool keptAfterUnauthorized(const QString& accessToken = {}) const;
    // RevenueCat answered a request made with `accessToken`: a refused token it takes again is
    // no longer a refused one, and the token that renewal gave after a refusal is an ordinary one
    // from now on (a later refusal of it is renewed again).
    void accepted(const QString& accessToken);
    // Why there is no usable grant: unauthorized (the access expired) when RevenueCat refused the
    // grant this computer held or the stored one expired with nothing to renew it, otherwise
    // not connected.
    RevenueCatReportingError noGrantReason() const;
    void markRead() {
        standing_->refused = false;
        standing_->expired = false;
    }

    // Bumped by every successful disconnect: a load that sees it change after an await stops
    // without publishing or archiving anything.
    std::uint64_t generation() const { return generation_; }
    // The user disconnected: loads of the old grant end, and nothing counts as refused.
    void endGeneration() {
        ++generation_;
        standing_->refused = false;
        standing_->expired = false;
    }

    // Where provider failures are recorded; the shared store when none was given.
    ProviderFailureDiagnosticsStore* diagnostics() const;
    void recordFailure(ProviderFailureReason reason, ProviderFailureArea area) const;

private:
    std::shared_ptr<RevenueCatOAuthService> service_;
    KeychainRevenueCatTokenStore tokenStore_;
    QPointer<ProviderFailureDiagnosticsStore> diagnostics_;
    std::uint64_t generation_ = 0;
    // What became of the grant; shared with the token reads under way, which may outlive it.
    struct Standing {
        // RevenueCat answered unauthorised for the grant this computer held.
        bool refused = false;
        // The last read found stored tokens too close to expiry, with no backend to renew them.
        bool expired = false;
        // The access token the last read handed out.
        QString handed;
        // A token RevenueCat refused although it looked fresh, until a renewal replaces it.
        QString refusedPending;
        // The token that renewal gave, until RevenueCat answers a request made with it: if
        // RevenueCat refuses it first, the grant is gone.
        QString renewedAfterRefusal;
    };
    // The stored tokens to ask RevenueCat again with when nothing renews them: those of the
    // refused token kept, while it outlives the margin.
    static bool asksAgainWith(const Standing& standing, const RevenueCatOAuthService& service,
                              const RevenueCatOAuthTokens& stored, const QDateTime& now);
    std::shared_ptr<Standing> standing_ = std::make_shared<Standing>();
};

// True once the model a load runs for is gone, or was disconnected since the load began: the
// load then publishes nothing. `grant` is read only while the model lives.
template <typename Model>
bool loadAbandoned(const QPointer<Model>& model, const RevenueCatGrant& grant,
                   std::uint64_t generation) {
    return !model || grant.generation() != generation;
}

}  // namespace vk
