#pragma once

// A login item that plays every status the settings can meet and fails on request.

#include "platform/LoginItem.h"

#include <optional>

namespace vk::test {

class FakeLoginItem final : public LoginItem {
public:
    Status current = Status::notRegistered;
    // Where a successful register lands (the desktop may still want the user's approval).
    Status afterRegister = Status::enabled;
    std::optional<LoginItemError> registerFailure;
    std::optional<LoginItemError> unregisterFailure;
    int statusReads = 0;

    Status status() const override {
        ++const_cast<FakeLoginItem*>(this)->statusReads;
        return current;
    }
    std::expected<void, LoginItemError> registerItem() override {
        if (registerFailure) {
            return std::unexpected(*registerFailure);
        }
        current = afterRegister;
        return {};
    }
    std::expected<void, LoginItemError> unregisterItem() override {
        if (unregisterFailure) {
            return std::unexpected(*unregisterFailure);
        }
        current = Status::notRegistered;
        return {};
    }
};

}  // namespace vk::test
