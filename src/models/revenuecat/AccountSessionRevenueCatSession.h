#pragma once

#include "account/AccountSessionStore.h"
#include "models/revenuecat/RevenueCatAccountSession.h"

#include <QPointer>

namespace vk {

// The application's account session as the RevenueCat model sees it: the session store's
// hosted-backend client renews the OAuth grant. Holds the store weakly; once the store is gone
// there is no client, as in a launch without backend.
class AccountSessionRevenueCatSession final : public RevenueCatAccountSession {
public:
    explicit AccountSessionRevenueCatSession(AccountSessionStore* store) : store_(store) {}

    std::shared_ptr<BackendClient> backendClientForRevenueCatOAuth() const override {
        return store_ ? store_->backendClientForRevenueCatOAuth() : nullptr;
    }

private:
    QPointer<AccountSessionStore> store_;
};

}  // namespace vk
