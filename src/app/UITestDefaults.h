#pragma once

#include <memory>

namespace vk {

class UserDefaults;

// The preferences suite of a UI-test launch: everything the views of such a launch store lives
// here, never in the user's own preferences, and every UI-test launch starts from an empty suite.
namespace UITestDefaults {

inline constexpr auto suiteName = "com.vembakrolt.uitest.defaults";

// A handle on the suite.
std::shared_ptr<UserDefaults> store();
// Empties the suite. False when it could not be emptied.
bool reset();

}  // namespace UITestDefaults

}  // namespace vk
