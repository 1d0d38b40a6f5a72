/*
 * Checks which settings program a launcher picks for a desktop name and a set of installed
 * programs, and that opening runs it. Each case feeds a fake lookup and a fake starter to the
 * launcher, so nothing real is searched for or started. The test compares the chosen command
 * first, then opens it and compares what the starter recorded.
 */
#include "platform/NotificationSettingsLauncher.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vk::test {
namespace {

struct LauncherCase {
    std::string name;
    // Either one name or a colon-separated list, in upper or lower case: "ubuntu:GNOME" and "kde"
    // are both recognised.
    const char* desktop;
    std::set<QString> installed;
    // Empty when nothing may be started; open() must then return false.
    std::optional<NotificationSettingsLauncher::Command> expected;
};

// The folder must match the one the fake lookup puts before a name, or no expected command would
// compare equal.
NotificationSettingsLauncher::Command command(const char* program, QStringList arguments = {}) {
    return {QStringLiteral("/usr/bin/") + QString::fromLatin1(program), std::move(arguments)};
}

class NotificationSettingsLauncherTest : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(NotificationSettingsLauncherTest, RunsTheDesktopsOwnSettingsProgram) {
    std::vector<std::pair<QString, QStringList>> started;
    const std::set<QString> installed = GetParam().installed;
    const NotificationSettingsLauncher launcher(
        QString::fromLatin1(GetParam().desktop),
        [&](const QString& name) {
            // A null string stands for a program that is not installed.
            return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        },
        [&](const QString& program, const QStringList& arguments) {
            started.emplace_back(program, arguments);
            // The start succeeds whenever it is tried, so open() returning false means that no
            // command was found.
            return true;
        });
    EXPECT_EQ(launcher.command(), GetParam().expected);
    EXPECT_EQ(launcher.open(), GetParam().expected.has_value());
    if (GetParam().expected) {
        // Stops the test here if nothing was started, since front() on an empty vector is
        // undefined.
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started.front().first, GetParam().expected->program);
        EXPECT_EQ(started.front().second, GetParam().expected->arguments);
    } else {
        EXPECT_TRUE(started.empty());
    }
}

const QString gnome = QStringLiteral("gnome-control-center");
const QString plasma = QStringLiteral("systemsettings");
const QString plasma5 = QStringLiteral("systemsettings5");

// With only gnome installed, "KDE" yields no command, while the unknown "sway" falls back to the
// installed systemsettings.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationSettingsLauncherTest,
    ::testing::Values(
        LauncherCase{"Gnome",
                     "ubuntu:GNOME",
                     {gnome, plasma},
                     command("gnome-control-center", {QStringLiteral("notifications")})},
        LauncherCase{"Plasma",
                     "KDE",
                     {gnome, plasma},
                     command("systemsettings", {QStringLiteral("kcm_notifications")})},
        LauncherCase{"Plasma5Name",
                     "kde",
                     {plasma5},
                     command("systemsettings5", {QStringLiteral("kcm_notifications")})},
        LauncherCase{"XfceWithoutArguments",
                     "XFCE",
                     {QStringLiteral("xfce4-notifyd-config")},
                     command("xfce4-notifyd-config")},
        LauncherCase{"KnownDesktopWithoutItsProgramRunsNoOther", "KDE", {gnome}, std::nullopt},
        LauncherCase{"UnknownDesktopTakesAnInstalledOne",
                     "sway",
                     {plasma},
                     command("systemsettings", {QStringLiteral("kcm_notifications")})},
        LauncherCase{"NothingInstalled", "", {}, std::nullopt}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace vk::test
