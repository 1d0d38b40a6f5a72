#pragma once

#include <QStringList>

namespace vk {

// The launch arguments the application reacts to. An argument counts when it equals the text
// exactly; the arguments are read from the process each time code asks.
struct LaunchArguments {
    static constexpr auto uiTestSurface = "--ui-test-surface";
    static constexpr auto uiTestDashboard = "--ui-test-dashboard";

    bool showsUITestSurface = false;
    bool showsUITestDashboard = false;

    // A UI-test launch works only on the isolated collaborators: its own keyring service and
    // preferences suite, no archive, no analytics, no refresh loop, no widget snapshot.
    bool isUITestLaunch() const { return showsUITestSurface || showsUITestDashboard; }

    static LaunchArguments from(const QStringList& arguments) {
        LaunchArguments launch;
        launch.showsUITestSurface = arguments.contains(QLatin1String(uiTestSurface));
        launch.showsUITestDashboard = arguments.contains(QLatin1String(uiTestDashboard));
        return launch;
    }
};

}  // namespace vk
