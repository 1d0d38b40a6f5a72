/*
 * Exercises the autostart entry that starts a program at login, and the choice of a desktop's own
 * startup settings tool. The fixture keeps the entry and an empty executable in a temporary
 * folder, so the user's real configuration is not touched. The tests register, then edit or block
 * the entry on disk, and expect status() to follow what is there. The launcher gets its program
 * lookup and start function from the test, so no settings tool is run.
 */
#include "platform/LoginItem.h"
#include "platform/StartupApplicationsLauncher.h"

#include "common/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vk {
namespace {

class LoginItemTest : public ::testing::Test {
protected:
    LoginItemTest() {
        // Opening for writing creates the file. The item needs a program that exists, because
        // status() answers notFound for a missing one.
        QFile program(directory.filePath(QStringLiteral("vembakrolt")));
        program.open(QIODevice::WriteOnly);
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        executable = program.fileName();
    }
    // Nothing creates this folder beforehand: registerItem() has to make both levels itself.
    QString autostart() const { return directory.filePath(QStringLiteral("config/autostart")); }
    QByteArray entry(const XdgAutostartLoginItem& item) const {
        QFile file(item.entryPath());
        // A missing entry reads as empty bytes, so a comparison with expected text simply fails.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir directory;
    QString executable;
};

TEST_F(LoginItemTest, TheEntryAppearsAndDisappearsWithRegistration) {
    XdgAutostartLoginItem item(autostart(), executable);
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    ASSERT_TRUE(item.registerItem().has_value());
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    EXPECT_EQ(QFileInfo(item.entryPath()).fileName(), QStringLiteral("vembakrolt.desktop"));
    // Masking with these two bits must leave nothing: other users may neither read nor write the
    // entry.
    EXPECT_EQ(QFileInfo(item.entryPath()).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    const QByteArray contents = entry(item);
    EXPECT_TRUE(contents.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(contents.contains("\nType=Application\n"));
    // The line breaks on both sides make this match a whole line, so no argument can follow the
    // quoted path.
    EXPECT_TRUE(contents.contains(("\nExec=\"" + executable + "\"\n").toUtf8()));

    ASSERT_TRUE(item.unregisterItem().has_value());
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_TRUE(item.unregisterItem().has_value());  // nothing there is no failure
}

TEST_F(LoginItemTest, AnEntrySwitchedOffInTheDesktopSettingsWaitsForTheUser) {
    XdgAutostartLoginItem item(autostart(), executable);
    ASSERT_TRUE(item.registerItem().has_value());
    // Either line alone must count as switched off. WriteOnly truncates the file, so the second
    // pass no longer contains the first line.
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[Desktop Entry]\nType=Application\nExec=x\n") + line + "\n");
        // Closing flushes the buffered text; before that, status() could still read an empty file.
        file.close();
        EXPECT_EQ(item.status(), LoginItem::Status::requiresApproval) << line;
    }
}

TEST_F(LoginItemTest, AMissingProgramIsNotFound) {
    XdgAutostartLoginItem item(autostart(), directory.filePath(QStringLiteral("gone")));
    EXPECT_EQ(item.status(), LoginItem::Status::notFound);
}

TEST_F(LoginItemTest, AnUnwritableFolderIsReportedAndLeavesNoEntry) {
    // A plain file where the folder should be: no one, not even the superuser, can write there.
    QFile obstacle(directory.filePath(QStringLiteral("config")));
    ASSERT_TRUE(obstacle.open(QIODevice::WriteOnly));
    obstacle.close();
    // The autostart folder would lie below config, which is now a file, so it cannot be created.
    XdgAutostartLoginItem item(autostart(), executable);
    const auto registered = item.registerItem();
    ASSERT_FALSE(registered.has_value());
    EXPECT_FALSE(registered.error().description.isEmpty());
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

TEST_F(LoginItemTest, ARegistrationOnAFullDiskFailsAndKeepsTheEntryThere) {
    XdgAutostartLoginItem item(autostart(), executable);
    ASSERT_TRUE(item.registerItem().has_value());
    // Switched off by the user in the desktop's settings: a failed write must not lose that.
    const QByteArray switchedOff = entry(item) + "Hidden=true\n";
    {
        // The scope closes the file, so the switched-off entry is fully written before the disk
        // fills up.
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(switchedOff), switchedOff.size());
    }

    // Declared outside the next scope so that the result outlives the FullDisk object and is
    // checked after it is gone.
    std::expected<void, LoginItemError> registered;
    {
        const test::FullDisk disk;
        registered = item.registerItem();
    }

    ASSERT_FALSE(registered.has_value());
    EXPECT_FALSE(registered.error().description.isEmpty());
    EXPECT_EQ(entry(item), switchedOff);
    // Hidden files are listed too, so a partly written temporary file left beside the entry would
    // be noticed.
    EXPECT_EQ(QDir(autostart()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("vembakrolt.desktop")});
    EXPECT_EQ(item.status(), LoginItem::Status::requiresApproval);
}

TEST(LoginItemExecTest, PathsAreQuotedSoTheyRunExactlyThatProgram) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two layers of escaping add up: quoting puts a backslash before a quote, dollar, backtick or
    // backslash, and the file format then doubles each backslash. One backslash in a path thus
    // becomes two and then four. A percent sign is doubled because a single one would start a
    // field code.
    const Case cases[] = {
        {"/usr/bin/vembakrolt", R"("/usr/bin/vembakrolt")"},
        {"/opt/Vemba Krolt/app", R"("/opt/Vemba Krolt/app")"},
        {"/opt/a\"b", R"("/opt/a\\"b")"},
        {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/100%/app", R"("/opt/100%%/app")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XdgAutostartLoginItem::execValue(QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.exec))
            << c.path;
    }
}

TEST(StartupApplicationsLauncherTest, OpensTheCurrentDesktopsOwnStartupSettings) {
    struct Case {
        const char* desktop;
        QStringList installed;
        std::optional<StartupApplicationsLauncher::Command> expected;
    };
    using Command = StartupApplicationsLauncher::Command;
    // KDE with just the GNOME tool installed gets no command, while Sway is given the Xfce tool
    // when that is present.
    const Case cases[] = {
        {"ubuntu:GNOME",
         {"gnome-session-properties"},
         Command{"/usr/bin/gnome-session-properties", {}}},
        {"KDE", {"systemsettings5"}, Command{"/usr/bin/systemsettings5", {"kcm_autostart"}}},
        {"KDE", {"gnome-session-properties"}, std::nullopt},
        {"Sway", {"xfce4-session-settings"}, Command{"/usr/bin/xfce4-session-settings", {}}},
        {"", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        QStringList started;
        StartupApplicationsLauncher launcher(
            QString::fromLatin1(c.desktop),
            [&c](const QString& name) {
                // Plays the program search: a full path for an installed name, an empty string for
                // one not found.
                return c.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
            },
            [&started](const QString& program, const QStringList&) {
                started.append(program);
                return true;
            });
        EXPECT_EQ(launcher.command(), c.expected) << c.desktop;
        EXPECT_EQ(launcher.open(), c.expected.has_value()) << c.desktop;
        // Without a command, open() must return false and not call the start function at all.
        EXPECT_EQ(started.size(), c.expected ? 1 : 0) << c.desktop;
    }
}

}  // namespace
}  // namespace vk
