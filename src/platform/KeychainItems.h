#pragma once

#include "platform/Keychain.h"

namespace vk {

// The two write patterns every keychain-backed store follows, so that they answer alike.

// Stores `value` in the item of service + account: updates the item when there is one (it keeps
// its identity), adds it otherwise. The answer is update's status, or add's when update found
// nothing; duplicateItem means another writer added the item between the two calls.
KeychainStatus keychainSave(Keychain& keychain, const QString& service, const QString& account,
                            const QByteArray& value);

// Deletes the item of service + account. An item that is not there counts as deleted (success);
// any other failure is handed back as it came.
KeychainStatus keychainDelete(Keychain& keychain, const QString& service, const QString& account);

// Deletes every item of `service` whose account name begins with `prefix` and goes on after it,
// found by listing the service, so that an item nothing else names any more goes too. Items go in
// the order of their names. The first failure of the listing or of a deletion ends the call with
// its status; what was removed before stays removed.
KeychainStatus keychainDeleteEvery(Keychain& keychain, const QString& service,
                                   const QString& prefix);

}  // namespace vk
