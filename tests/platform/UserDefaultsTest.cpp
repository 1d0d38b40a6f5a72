#include "platform/UserDefaults.h"

#include <QFile>
#include <QProcess>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vk::test {
namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("prefs.conf")) const {
        return dir_.filePath(QStringLiteral("VembaKrolt/") + name);
    }
    QTemporaryDir dir_;
};

TEST_F(UserDefaultsTest, ValuesReadBackWithTheirTypes) {
    UserDefaults defaults(path());
    defaults.setData(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3));
    defaults.setString(QStringLiteral("text"), QStringLiteral("a=b; c,d \"quoted\" @ByteArray(x)"));
    defaults.setBool(QStringLiteral("flag"), true);
    defaults.setInteger(QStringLiteral("count"), -9007199254740993LL);
    defaults.setReal(QStringLiteral("ratio"), 0.1);
    defaults.setStringList(QStringLiteral("one"), {QStringLiteral("only")});
    defaults.setStringList(QStringLiteral("none"), {});

    UserDefaults reopened(path());
    EXPECT_EQ(reopened.data(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(reopened.string(QStringLiteral("text")),
              QStringLiteral("a=b; c,d \"quoted\" @ByteArray(x)"));
    EXPECT_EQ(reopened.boolean(QStringLiteral("flag")), true);
    EXPECT_EQ(reopened.integer(QStringLiteral("count")), -9007199254740993LL);
    EXPECT_EQ(reopened.real(QStringLiteral("ratio")), 0.1);
    // A one-element list stays a list; an empty list is still a stored value.
    EXPECT_EQ(reopened.stringList(QStringLiteral("one")), QStringList{QStringLiteral("only")});
    EXPECT_EQ(reopened.stringList(QStringLiteral("none")), QStringList{});
}

TEST_F(UserDefaultsTest, AbsentOrOtherTypeGivesNothing) {
    UserDefaults defaults(path());
    defaults.setString(QStringLiteral("text"), QStringLiteral("1"));
    EXPECT_FALSE(defaults.integer(QStringLiteral("text")));
    EXPECT_FALSE(defaults.stringList(QStringLiteral("text")));
    EXPECT_FALSE(defaults.string(QStringLiteral("missing")));
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("missing")));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("missing")), 0);
}

TEST_F(UserDefaultsTest, KeysAreKeptVerbatim) {
    const QStringList keys = {
        QStringLiteral("stripe.menuBar.period"),
        QStringLiteral("notifications.stripePurchaseSnapshot.acct_1/2\\3"),
        QStringLiteral("General"),
        QStringLiteral("with space=and;semicolon%25"),
        QStringLiteral("unicode.projet-é"),
        QStringLiteral("Case.KEY"),
        QStringLiteral("case.key"),
    };
    UserDefaults defaults(path());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        defaults.setInteger(keys[i], i);
    }
    UserDefaults reopened(path());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(reopened.integer(keys[i]), i) << keys[i].toStdString();
    }
    QStringList stored = reopened.keys();
    stored.sort();
    QStringList expected = keys;
    expected.sort();
    EXPECT_EQ(stored, expected);
}

TEST_F(UserDefaultsTest, RemoveKeyAndWholeDomain) {
    UserDefaults defaults(path());
    EXPECT_TRUE(defaults.setBool(QStringLiteral("a"), true));
    defaults.setBool(QStringLiteral("b"), true);
    defaults.remove(QStringLiteral("a"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
    EXPECT_TRUE(defaults.contains(QStringLiteral("b")));
    defaults.removeAll();
    EXPECT_TRUE(UserDefaults(path()).keys().isEmpty());
}

// Two handles on one file stand for two processes: the reader judged bytes it read earlier, and
// the writer replaced them since (same size, same instant: nothing a modification time shows).
TEST_F(UserDefaultsTest, ACompareAndRemoveKeepsAValueWrittenSince) {
    const QString key = QStringLiteral("widget.snapshot.v1");
    UserDefaults writer(path());
    UserDefaults reader(path());
    writer.setData(key, QByteArray("old-bytes"));
    reader.synchronize();
    const std::optional<QByteArray> judged = reader.data(key);
    ASSERT_EQ(judged, QByteArray("old-bytes"));

    writer.setData(key, QByteArray("new-bytes"));
    EXPECT_FALSE(reader.removeDataIfUnchanged(key, *judged));
    EXPECT_EQ(UserDefaults(path()).data(key), QByteArray("new-bytes"));

    // Once the bytes are the ones judged, they go; other keys stay.
    writer.setString(QStringLiteral("other"), QStringLiteral("kept"));
    EXPECT_TRUE(reader.removeDataIfUnchanged(key, QByteArray("new-bytes")));
    writer.synchronize();
    EXPECT_FALSE(writer.contains(key));
    EXPECT_EQ(writer.string(QStringLiteral("other")), QStringLiteral("kept"));

    // Nothing stored, or a value of another type: nothing to remove.
    EXPECT_FALSE(reader.removeDataIfUnchanged(key, QByteArray("new-bytes")));
    writer.setString(key, QStringLiteral("x:bmV3LWJ5dGVz"));
    EXPECT_FALSE(reader.removeDataIfUnchanged(key, QByteArray("new-bytes")));
    EXPECT_TRUE(UserDefaults(path()).contains(key));
    // The comparison leaves no copy of the file behind.
    EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("VembaKrolt")))
                  .entryList({QStringLiteral("*.check-*")}, QDir::Files)
                  .size(),
              0);
}

TEST_F(UserDefaultsTest, FileAndDirectoryArePrivate) {
    UserDefaults defaults(path());
    defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
    struct stat fileInfo {};
    struct stat dirInfo {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &fileInfo), 0);
    ASSERT_EQ(::stat(QFile::encodeName(dir_.filePath(QStringLiteral("VembaKrolt"))).constData(),
                     &dirInfo),
              0);
    EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);
    EXPECT_EQ(dirInfo.st_mode & 0777, 0700u);

    // A configuration directory that is not there yet is made owner-only as well.
    const mode_t previous = ::umask(022);
    UserDefaults nested(dir_.filePath(QStringLiteral("config/VembaKrolt/prefs.conf")));
    nested.setString(QStringLiteral("k"), QStringLiteral("v"));
    ::umask(previous);
    for (const char* level : {"config", "config/VembaKrolt"}) {
        ASSERT_EQ(::stat(QFile::encodeName(dir_.filePath(QString::fromLatin1(level))).constData(),
                         &dirInfo),
                  0);
        EXPECT_EQ(dirInfo.st_mode & 0777, 0700u) << level;
    }
}

TEST_F(UserDefaultsTest, SuitesAreSeparateFilesUnderTheConfigDirectory) {
    qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
    auto standard = UserDefaults::standard();
    auto group = UserDefaults::suite(QString::fromLatin1(UserDefaults::appGroupSuiteName));
    EXPECT_EQ(standard->filePath(), dir_.filePath(QStringLiteral("VembaKrolt/VembaKrolt.conf")));
    EXPECT_EQ(group->filePath(),
              dir_.filePath(QStringLiteral("VembaKrolt/group.pellwyndarose.VembaKrolt.conf")));
    // One instance per file within the process.
    EXPECT_EQ(UserDefaults::standard(), standard);

    group->setString(QStringLiteral("widget.snapshot.v1"), QStringLiteral("{}"));
    EXPECT_FALSE(standard->contains(QStringLiteral("widget.snapshot.v1")));
    // A separate reader of the same file (the widget host) sees the write at once.
    UserDefaults reader(group->filePath());
    EXPECT_EQ(reader.string(QStringLiteral("widget.snapshot.v1")), QStringLiteral("{}"));

    group->setString(QStringLiteral("widget.snapshot.v1"), QStringLiteral("{\"v\":2}"));
    reader.synchronize();
    EXPECT_EQ(reader.string(QStringLiteral("widget.snapshot.v1")), QStringLiteral("{\"v\":2}"));
}

}  // namespace
}  // namespace vk::test

namespace vk::test {
namespace {

TEST(UserDefaultsWriteFailureTest, AWriteThatCannotReachTheFileSaysSo) {
    // Not even root can create files under /proc.
    UserDefaults defaults(QStringLiteral("/proc/vembakrolt-test/prefs.conf"));
    EXPECT_FALSE(
        defaults.setString(QStringLiteral("stripe.connectedAccounts"), QStringLiteral("[]")));
    EXPECT_FALSE(defaults.remove(QStringLiteral("stripe.connectedAccounts")));
}

}  // namespace
}  // namespace vk::test
