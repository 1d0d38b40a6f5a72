#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vk {

// The body of a refusal of the "delete-account" backend function.
struct AccountDeletionFailure {
    std::optional<QString> error;

    friend bool operator==(const AccountDeletionFailure&, const AccountDeletionFailure&) = default;
};

namespace account_deletion {

inline constexpr auto functionName = "delete-account";

// The refusal's body; nothing when it does not read as an AccountDeletionFailure.
std::optional<AccountDeletionFailure> decodeFailure(const QByteArray& body);

// The message the account screen shows for a refusal with `code` (compared as exact text): the
// service being switched off reads as unavailable, anything else as a failed deletion.
QString message(const std::optional<QString>& code);

}  // namespace account_deletion

}  // namespace vk
