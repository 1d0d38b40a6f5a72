// The widget host's per-user autostart entry: present exactly while widgets are placed, running
// the host's own program whatever its path, and never overriding a user who switched it off.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "widgets/host/WidgetHostAutostart.h"

namespace vk::test {
namespace {

TEST(WidgetHostAutostartTest, ExecArgumentQuotesOnlyWhenNeededAndEscapes) {
    // Two rounds of escaping apply. Inside quotes, a double quote, backtick, dollar sign or
    // backslash gets a backslash, and then every backslash is doubled because the entry file
    // unescapes its values once. So $ becomes \\$ and a single backslash becomes four. A percent
    // sign is doubled because it starts a field code, but needs no quotes by itself.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/vembakrolt-widget-host", "/usr/bin/vembakrolt-widget-host"},
        {"/home/a b/host", "\"/home/a b/host\""},
        {"/tmp/100%/host", "/tmp/100%%/host"},
        {"/tmp/a\"b/host", "\"/tmp/a\\\\\"b/host\""},
        {"/tmp/$HOME/host", "\"/tmp/\\\\$HOME/host\""},
        {"/tmp/`id`/host", "\"/tmp/\\\\`id\\\\`/host\""},
        {"/tmp/a\\b/host", "\"/tmp/a\\\\\\\\b/host\""},
        {"/tmp/it's/host", "\"/tmp/it's/host\""},
        {"/tmp/50% off/host", "\"/tmp/50%% off/host\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WidgetHostAutostart::execArgument(QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.exec))
            << c.path;
    }
}

class WidgetHostAutostartSyncTest : public ::testing::Test {
protected:
    // An entry that is missing or cannot be opened reads as empty.
    QByteArray read() const {
        QFile file(autostart.entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write(const QByteArray& contents) const {
        // Opening a QFile for writing does not create its folder, so that comes first.
        QDir().mkpath(dir.filePath(QStringLiteral("autostart")));
        QFile file(autostart.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // Declared before `autostart`, whose initialiser uses its path.
    QTemporaryDir dir;
    WidgetHostAutostart autostart{dir.filePath(QStringLiteral("autostart")),
                                  QStringLiteral("/opt/vk/bin/vembakrolt-widget-host")};
};

TEST_F(WidgetHostAutostartSyncTest, TheEntryFollowsThePlacedWidgets) {
    // With no entry there, having nothing to remove counts as success.
    ASSERT_TRUE(autostart.sync(false));
    EXPECT_FALSE(QFile::exists(autostart.entryPath()));

    ASSERT_TRUE(autostart.sync(true));
    const QByteArray written = read();
    // The line breaks on both sides make this match the whole line, so extra arguments or another
    // key ending in "Exec" would fail.
    EXPECT_TRUE(written.contains("\nExec=/opt/vk/bin/vembakrolt-widget-host\n"))
        << written.constData();
    EXPECT_TRUE(written.contains("\nX-GNOME-Autostart-enabled=true\n"));

    // A host moved elsewhere (another prefix) points the entry at itself.
    WidgetHostAutostart moved(dir.filePath(QStringLiteral("autostart")),
                              QStringLiteral("/home/ana/vk root/bin/vembakrolt-widget-host"));
    // Both objects share one entry file, so this call replaces the path written before.
    ASSERT_TRUE(moved.sync(true));
    EXPECT_TRUE(read().contains("\nExec=\"/home/ana/vk root/bin/vembakrolt-widget-host\"\n"));

    // The entry now names the other program, yet it is removed all the same.
    ASSERT_TRUE(autostart.sync(false));
    EXPECT_FALSE(QFile::exists(autostart.entryPath()));
}

TEST_F(WidgetHostAutostartSyncTest, AnEntryTheUserSwitchedOffStaysOff) {
    for (const QByteArray& off :
         {QByteArrayLiteral("Hidden=true"), QByteArrayLiteral("X-GNOME-Autostart-enabled=false")}) {
        // The outdated Exec path is deliberate: comparing all bytes shows that not even the path
        // is refreshed, while sync still reports success.
        const QByteArray contents =
            "[Desktop Entry]\nType=Application\nExec=/old/host\n" + off + '\n';
        write(contents);
        ASSERT_TRUE(autostart.sync(true));
        EXPECT_EQ(read(), contents) << off.constData();
    }
}

}  // namespace
}  // namespace vk::test
