/*
 * Recognises a UI-test launch by an exact, case-sensitive match of either flag.
 */
#include "app/UITestLaunch.h"

namespace vk {

bool isUITestLaunch(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--ui-test-surface")) ||
           arguments.contains(QStringLiteral("--ui-test-dashboard"));
}

}  // namespace vk
