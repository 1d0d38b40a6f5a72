#pragma once

namespace vk {

// Why an account action could not run at all: this build or run has no hosted-backend client
// (no backend configured, or a store isolated for UI tests). It carries no message of its own;
// the session store shows the "account.configurationMissing" text for it.
enum class AccountConfigurationError {
    missingConfiguration,
};

}  // namespace vk
