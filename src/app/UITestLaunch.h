#pragma once

#include <QStringList>

namespace vk {

// Whether the process was launched for the UI-test surface ("--ui-test-surface" or
// "--ui-test-dashboard" among its arguments). Such a launch works on isolated test collaborators
// and publishes nothing that outlives it.
bool isUITestLaunch(const QStringList& arguments);

}  // namespace vk
