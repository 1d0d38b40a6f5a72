#include "platform/UserDefaults.h"

#include "common/FullDisk.h"
#include "common/TaskRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <functional>
#include <utility>
#include <vector>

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

// A change is announced once per key whose value moved, to every store on the same file.
TEST_F(UserDefaultsTest, ChangesAreAnnouncedPerKeyToEveryStoreOnTheFile) {
    UserDefaults writer(path());
    UserDefaults reader(path());
    ASSERT_EQ(writer.changes(), reader.changes());
    UserDefaults elsewhere(path(QStringLiteral("other.conf")));
    QStringList heard;
    QObject::connect(reader.changes(), &UserDefaultsChanges::changed,
                     [&](const QString& key) { heard.append(key); });
    QObject::connect(elsewhere.changes(), &UserDefaultsChanges::changed, [&](const QString& key) {
        heard.append(QStringLiteral("wrong file: ") + key);
    });

    const QString a = QStringLiteral("overview.revenueSource");
    const QString b = QStringLiteral("notifications.stripePurchaseSnapshot.acct_1/2");
    const struct {
        const char* name;
        std::function<void()> act;
        QStringList announced;
    } steps[] = {
        {"a new value", [&] { writer.setString(a, QStringLiteral("stripe")); }, {a}},
        {"the same value again", [&] { writer.setString(a, QStringLiteral("stripe")); }, {}},
        {"another value", [&] { writer.setString(a, QStringLiteral("all")); }, {a}},
        {"another type", [&] { writer.setInteger(a, 1); }, {a}},
        {"a key with a slash", [&] { writer.setBool(b, true); }, {b}},
        {"a removal", [&] { writer.remove(a); }, {a}},
        {"removing what is absent", [&] { writer.remove(a); }, {}},
        {"the whole domain", [&] { writer.removeAll(); }, {b}},
        {"removing an unchanged data value",
         [&] {
             writer.setData(a, QByteArray("bytes"));
             reader.removeDataIfUnchanged(a, QByteArray("bytes"));
         },
         {a, a}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        heard.clear();
        step.act();
        EXPECT_EQ(heard, step.announced);
    }
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// On the application's thread, inside its event loop, a burst of writes is readable at once and
// reaches the file together a moment later, off that thread; flush() and destruction do not wait.
TEST_F(UserDefaultsTest, WritesOfABurstReachTheFileTogetherAMomentLater) {
    auto defaults = std::make_unique<UserDefaults>(path());
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        for (int i = 0; i < 10; ++i) {
            defaults->setInteger(QStringLiteral("burst.%1").arg(i), i);
        }
        EXPECT_EQ(defaults->integer(QStringLiteral("burst.9")), 9);
        EXPECT_FALSE(fileBytes(path()).contains("burst.0"));
        // Not in the next turn either: the interaction that wrote may still be going on.
        QTimer::singleShot(0, &loop, [&] {
            EXPECT_FALSE(fileBytes(path()).contains("burst.0"));
            loop.quit();
        });
    });
    loop.exec();
    (void)test::runEventsUntil([&] { return fileBytes(path()).contains("burst.9=i:9"); },
                               std::chrono::seconds(20));
    const QByteArray written = fileBytes(path());
    EXPECT_TRUE(written.contains("burst.0=i:0"));
    EXPECT_TRUE(written.contains("burst.9=i:9"));

    QTimer::singleShot(0, &loop, [&] {
        defaults->setString(QStringLiteral("flushed"), QStringLiteral("now"));
        EXPECT_TRUE(defaults->flush());
        EXPECT_TRUE(fileBytes(path()).contains("flushed=s:now"));

        defaults->setString(QStringLiteral("last"), QStringLiteral("words"));
        defaults.reset();
        EXPECT_TRUE(fileBytes(path()).contains("last=s:words"));
        loop.quit();
    });
    loop.exec();
    EXPECT_EQ(UserDefaults(path()).string(QStringLiteral("last")), QStringLiteral("words"));
}

// The file is replaced only when what it holds changes: values written back as the file holds
// them, removals of what it lacks and changes that cancel out before their flush leave it alone,
// while a value written back over another process's change to it is a change.
TEST_F(UserDefaultsTest, TheFileIsReplacedOnlyWhenWhatItHoldsChanges) {
    UserDefaults defaults(path());
    ASSERT_TRUE(defaults.setString(QStringLiteral("period"), QStringLiteral("thisMonth")));
    ASSERT_TRUE(defaults.setData(QStringLiteral("ledger"), QByteArray(2048, 'x')));
    ASSERT_TRUE(defaults.flush());
    // QSettings replaces the file with a new one on every write: a new inode, written just now.
    const auto inode = [this] {
        struct stat info {};
        if (::stat(QFile::encodeName(path()).constData(), &info) != 0) {
            return std::pair<ino_t, qint64>(0, 0);
        }
        return std::pair<ino_t, qint64>(
            info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec);
    };
    const auto written = inode();
    ASSERT_NE(written.first, 0u);

    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        // Inside the event loop, as the application writes: one flush a moment later.
        defaults.setString(QStringLiteral("period"), QStringLiteral("thisMonth"));
        defaults.setData(QStringLiteral("ledger"), QByteArray(2048, 'x'));
        defaults.remove(QStringLiteral("never.written"));
        defaults.setString(QStringLiteral("period"), QStringLiteral("lastMonth"));
        defaults.setString(QStringLiteral("period"), QStringLiteral("thisMonth"));
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(defaults.flush());
    EXPECT_EQ(inode(), written) << "replaced with what it held";
    // Off the application's thread, where each write reaches the file at once.
    EXPECT_TRUE(defaults.setString(QStringLiteral("period"), QStringLiteral("thisMonth")));
    EXPECT_TRUE(defaults.flush());
    EXPECT_EQ(inode(), written) << "replaced with what it held";

    // Another process changes the value; this one writes its own back.
    {
        QByteArray bytes = fileBytes(path());
        ASSERT_TRUE(bytes.contains("period=s:thisMonth"));
        bytes.replace("period=s:thisMonth", "period=s:today");
        QSaveFile other(path());
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write(bytes);
        ASSERT_TRUE(other.commit());
    }
    const auto theirs = inode();
    ASSERT_NE(theirs, written);
    EXPECT_TRUE(defaults.setString(QStringLiteral("period"), QStringLiteral("thisMonth")));
    EXPECT_TRUE(fileBytes(path()).contains("period=s:thisMonth")) << fileBytes(path()).data();
    EXPECT_NE(inode(), theirs);

    EXPECT_TRUE(defaults.setString(QStringLiteral("period"), QStringLiteral("lastMonth")));
    EXPECT_TRUE(fileBytes(path()).contains("period=s:lastMonth"));
}

// A flush that waits for the file (another process writing it, or a slow disk) holds up neither
// reads nor writes on the application's thread: they see what was written, and it reaches the
// file once the flush can go on.
TEST_F(UserDefaultsTest, AFlushWaitingForTheFileHoldsUpNoReadOrWrite) {
    // The flush says once that it found the file's guard held, and tries again later.
    std::atomic<bool> flushMetTheGuard = false;
    UserDefaults defaults(
        path(),
        SystemLog(QStringLiteral("preferences"),
                  [&flushMetTheGuard](SystemLogLevel, const QString&, const QString& message) {
                      if (message.contains(QStringLiteral("is locked by"))) {
                          flushMetTheGuard = true;
                      }
                  }));
    defaults.setString(QStringLiteral("kept"), QStringLiteral("before"));  // written at once

    // The guard every writer of the file takes, held here as another process would hold it.
    const QByteArray guardPath = QFile::encodeName(path() + QStringLiteral(".guard"));
    const int guard = ::open(guardPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(guard, 0);
    ASSERT_EQ(::flock(guard, LOCK_EX), 0);
    // Let go after a ceiling in any case, so that a store that does wait cannot hang the test.
    std::atomic<bool> released = false;
    std::atomic<bool> finished = false;
    std::thread releaser([&] {
        const QDeadlineTimer ceiling(30000);
        while (!finished && !ceiling.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        released = true;
        ::close(guard);
    });

    bool doneWhileTheFlushWaited = false;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        defaults.setString(QStringLiteral("first"), QStringLiteral("1"));
        // The flush of that write comes a moment later and finds the guard held.
        if (!test::runEventsUntil([&flushMetTheGuard] { return flushMetTheGuard.load(); },
                                  std::chrono::seconds(20))) {
            ADD_FAILURE() << "the flush never came to wait for the file's guard";
            loop.quit();
            return;
        }
        EXPECT_EQ(defaults.string(QStringLiteral("first")), QStringLiteral("1"));
        EXPECT_EQ(defaults.string(QStringLiteral("kept")), QStringLiteral("before"));
        defaults.setString(QStringLiteral("second"), QStringLiteral("2"));
        defaults.remove(QStringLiteral("kept"));
        EXPECT_EQ(defaults.string(QStringLiteral("second")), QStringLiteral("2"));
        EXPECT_FALSE(defaults.contains(QStringLiteral("kept")));
        EXPECT_EQ(defaults.keys(),
                  (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        doneWhileTheFlushWaited = !released;
        loop.quit();
    });
    loop.exec();
    finished = true;
    releaser.join();
    EXPECT_TRUE(doneWhileTheFlushWaited);

    // Once the guard is free, everything reaches the file.
    (void)test::runEventsUntil([&] { return fileBytes(path()).contains("second=s:2"); },
                               std::chrono::seconds(20));
    const QByteArray written = fileBytes(path());
    EXPECT_TRUE(written.contains("first=s:1"));
    EXPECT_TRUE(written.contains("second=s:2"));
    EXPECT_FALSE(written.contains("kept="));
}

// Two spellings of one path ("//", "/./", "/../") are one file: one announcer, one set of values.
TEST_F(UserDefaultsTest, TwoSpellingsOfOnePathShareTheirChanges) {
    UserDefaults plain(path());
    const QString folder = dir_.filePath(QStringLiteral("VembaKrolt"));
    for (const QString& spelling :
         {folder + QStringLiteral("//prefs.conf"), folder + QStringLiteral("/./prefs.conf"),
          folder + QStringLiteral("/../VembaKrolt/prefs.conf")}) {
        SCOPED_TRACE(spelling.toStdString());
        UserDefaults other(spelling);
        EXPECT_EQ(other.changes(), plain.changes());
        EXPECT_EQ(other.filePath(), plain.filePath());
        QStringList heard;
        const QMetaObject::Connection connection =
            QObject::connect(other.changes(), &UserDefaultsChanges::changed,
                             [&heard](const QString& key) { heard.append(key); });
        plain.setString(QStringLiteral("overview.revenueSource"), spelling);
        QObject::disconnect(connection);
        EXPECT_EQ(heard, QStringList{QStringLiteral("overview.revenueSource")});
        EXPECT_EQ(other.string(QStringLiteral("overview.revenueSource")), spelling);
    }
}

struct WrittenLine {
    SystemLogLevel level;
    QString message;
};

SystemLog captureLines(std::vector<WrittenLine>& lines) {
    return SystemLog(
        QStringLiteral("preferences"),
        [&lines](SystemLogLevel level, const QString& category, const QString& message) {
            // The category leads the line already.
            EXPECT_FALSE(message.startsWith(category)) << message.toStdString();
            lines.push_back({level, message});
        });
}

// A file that cannot be written (its folder gone read-only, here replaced by a file; a full disk)
// loses nothing this run: what was read and what is written stays readable, it is said once in
// the log and announced, and once the file can be written again the changes reach it.
TEST_F(UserDefaultsTest, AFileThatCannotBeWrittenKeepsItsValuesAndSaysSoOnce) {
    std::vector<WrittenLine> lines;
    {
        UserDefaults seed(path());
        seed.setString(QStringLiteral("stripe.menuBar.period"), QStringLiteral("month"));
    }
    UserDefaults defaults(path(), captureLines(lines));
    EXPECT_TRUE(defaults.canSave());
    std::vector<bool> announced;
    QObject::connect(defaults.changes(), &UserDefaultsChanges::saveStateChanged,
                     [&announced](bool canSave) { announced.push_back(canSave); });

    const QString folder = dir_.filePath(QStringLiteral("VembaKrolt"));
    const QString movedFolder = dir_.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().rename(folder, movedFolder));
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(
        defaults.setString(QStringLiteral("stripe.menuBar.currency"), QStringLiteral("EUR")));
    EXPECT_FALSE(defaults.setBool(QStringLiteral("notifications.purchaseAlertsEnabled"), true));
    EXPECT_FALSE(defaults.canSave());
    EXPECT_EQ(defaults.string(QStringLiteral("stripe.menuBar.period")), QStringLiteral("month"));
    EXPECT_EQ(defaults.string(QStringLiteral("stripe.menuBar.currency")), QStringLiteral("EUR"));
    EXPECT_EQ(defaults.boolean(QStringLiteral("notifications.purchaseAlertsEnabled")), true);
    ASSERT_EQ(lines.size(), 1U) << "said once";
    EXPECT_EQ(lines[0].level, SystemLogLevel::error);
    EXPECT_TRUE(lines[0].message.startsWith(QStringLiteral("cannot be saved: ")));

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(movedFolder, folder));
    EXPECT_TRUE(defaults.flush());
    EXPECT_TRUE(defaults.canSave());
    QCoreApplication::processEvents();
    EXPECT_EQ(announced, (std::vector<bool>{false, true}));
    EXPECT_EQ(UserDefaults(path()).string(QStringLiteral("stripe.menuBar.currency")),
              QStringLiteral("EUR"));

    // A store opened on a folder that takes no file says so from the start.
    std::vector<WrittenLine> opened;
    const UserDefaults unwritable(QStringLiteral("/proc/vembakrolt-test/prefs.conf"),
                                  captureLines(opened));
    EXPECT_FALSE(unwritable.canSave());
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_TRUE(opened[0].message.startsWith(QStringLiteral("cannot be saved: ")));
}

// A full disk leaves the folder writable: the log says what the file system refused, not that
// the folder must be made writable; the changes reach the file once there is room.
TEST_F(UserDefaultsTest, AFullDiskIsSaidAsTheFileSystemSaysIt) {
    std::vector<WrittenLine> lines;
    UserDefaults defaults(path(), captureLines(lines));
    ASSERT_TRUE(
        defaults.setString(QStringLiteral("stripe.menuBar.period"), QStringLiteral("month")));
    {
        const FullDisk full;
        EXPECT_FALSE(
            defaults.setString(QStringLiteral("stripe.menuBar.currency"), QStringLiteral("EUR")));
        EXPECT_FALSE(defaults.canSave());
    }
    ASSERT_EQ(lines.size(), 1U);
    const QString& line = lines[0].message;
    EXPECT_TRUE(line.startsWith(QStringLiteral("cannot be saved: "))) << line.toStdString();
    // The stand-in for a full disk refuses with EFBIG where a full disk gives ENOSPC.
    EXPECT_TRUE(line.contains(QString::fromLocal8Bit(::strerror(EFBIG)))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("folder"))) << line.toStdString();

    EXPECT_TRUE(defaults.flush());
    EXPECT_EQ(UserDefaults(path()).string(QStringLiteral("stripe.menuBar.currency")),
              QStringLiteral("EUR"));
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
