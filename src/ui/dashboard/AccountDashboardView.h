#pragma once

#include "ui/common/DashboardPage.h"

#include <functional>

namespace vk {
class AccountSessionStore;
}

namespace vk::ui {

// The Account section: the VembaKrolt account screen on a card, the bug-report card, and the
// link that runs the first-run setup again.
class AccountDashboardView final : public DashboardPage {
    Q_OBJECT
public:
    static constexpr auto identifier = "dashboard.account";

    AccountDashboardView(AccountSessionStore& account, std::function<void()> openSettings,
                         std::function<void()> runSetupAgain, QWidget* parent = nullptr);
};

}  // namespace vk::ui
