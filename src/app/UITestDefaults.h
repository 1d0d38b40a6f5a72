#pragma once

#include <memory>

namespace vk {

class UserDefaults;

// The preferences suite of a UI-test launch: everything the views of such a launch store lives
// here, never in the user's own preferences, and every UI-test launch starts from an empty suite.
namespace UITestDefaults {

inline constexpr auto suiteName = "com.vembakrolt.uitest.defaults";
// The Stripe account registry of UI-test launches: a store of its own that the reset leaves, so a
// test account connected on the surface is still there at the next UI-test launch. It is not the
// user's preferences store, which a UI-test launch never opens.
inline constexpr auto registrySuiteName = "com.vembakrolt.uitest.registry";

// A handle on the suite.
std::shared_ptr<UserDefaults> store();
// A handle on the registry's store.
std::shared_ptr<UserDefaults> registryStore();
// Empties the suite. False when it could not be emptied.
bool reset();

}  // namespace UITestDefaults

}  // namespace vk
