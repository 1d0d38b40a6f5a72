/*
 * Opens the two UI-test suites by name; reset() empties the one behind store() and leaves the
 * registry's suite alone.
 */
#include "app/UITestDefaults.h"

#include "platform/UserDefaults.h"

#include <QString>

namespace vk::UITestDefaults {

std::shared_ptr<UserDefaults> store() {
    return UserDefaults::suite(QString::fromLatin1(suiteName));
}

std::shared_ptr<UserDefaults> registryStore() {
    return UserDefaults::suite(QString::fromLatin1(registrySuiteName));
}

bool reset() {
    return store()->removeAll();
}

}  // namespace vk::UITestDefaults
