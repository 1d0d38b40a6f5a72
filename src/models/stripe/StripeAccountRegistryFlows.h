#pragma once

#include "models/stripe/StripeSandboxDashboardModel.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <map>
#include <optional>

namespace vk {

// What changes the registry of connected accounts: its first load, connecting a pasted key,
// re-keying, showing or including an account, and removing one. Keys, registry and histories are
// read and written on the keychain worker and awaited. The model owns it; it lives exactly as
// long as the model.
class StripeAccountRegistryFlows final {
public:
    explicit StripeAccountRegistryFlows(StripeSandboxDashboardModel& model);

    // Reads the registry once per run, tidies the cache, carries the old single history over to a
    // sole account, settles the selection and restores its cached report.
    QCoro::Task<> loadConnectionStatus();
    // Connects a pasted key, or re-keys `replacingAccountID`.
    QCoro::Task<> connectAccount(QString enteredKey, std::optional<QString> replacingAccountID);
    QCoro::Task<> setAccount(QString accountID, std::optional<bool> visible,
                             std::optional<bool> included);
    QCoro::Task<> removeAccount(QString accountID);

    // Moves on whenever an account's key is replaced or deleted, so that work begun with the
    // old key can tell that what it read no longer belongs to the account.
    std::uint64_t keyGeneration(const QString& accountID) const;

private:
    void bumpKeyGeneration(const QString& accountID);
    void statusUnavailable();

    StripeSandboxDashboardModel& model_;
    std::map<QString, std::uint64_t> keyGenerations_;
};

}  // namespace vk
