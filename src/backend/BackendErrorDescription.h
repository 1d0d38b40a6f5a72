#pragma once

#include "backend/BackendClient.h"

#include <QString>

namespace vk {

// The user-facing text of a failure of the hosted-backend client, as the account views and the
// bug-report composer show it. Refusals of the authentication service are told apart by the
// machine-readable code in the answer (wrong credentials, an unconfirmed address, a weak
// password, a taken address, a rate limit); the service's own wording is never shown, and
// nothing of the request (addresses, passwords, tokens) appears in the text.
QString describeBackendError(const BackendError& error);

}  // namespace vk
