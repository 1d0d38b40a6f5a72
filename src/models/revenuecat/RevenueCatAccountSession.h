#pragma once

#include "backend/BackendClient.h"

#include <memory>

namespace vk {

// What the RevenueCat model needs of the application's account session: the hosted-backend
// client through which the OAuth grant is renewed, or none when the backend is not configured
// (and on a UI-test launch). The model reads it once per refresh or activity load and keeps the
// session only inside a queued request until that request runs.
class RevenueCatAccountSession {
public:
    virtual ~RevenueCatAccountSession() = default;
    virtual std::shared_ptr<BackendClient> backendClientForRevenueCatOAuth() const = 0;
};

}  // namespace vk
