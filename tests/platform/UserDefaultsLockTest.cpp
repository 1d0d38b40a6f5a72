// QSettings' lock file beside the preferences: one that no live process holds never holds a write
// or the last flush up, and one another process holds costs a retry, never a wait or a value.
#include "common/Eventually.h"
#include "common/LiveLock.h"
#include "common/TestCeiling.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <random>

namespace vk::test::locks {
namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A lock file no live process of this host holds, as found after a crash or a copy from another
// computer, each written a moment ago: QSettings waits 30 s for every one of them.
struct AbandonedLock {
    const char* name;
    std::function<QByteArray()> bytes;
};

const AbandonedLock abandonedLocks[] = {
    {"RandomBytes",
     [] {
         std::mt19937 random(11);
         QByteArray bytes(64, '\0');
         for (char& byte : bytes) {
             byte = static_cast<char>(random() & 0xff);
         }
         return bytes;
     }},
    {"NulBytes", [] { return QByteArray(64, '\0'); }},
    {"AnotherHostsRecord",
     [] {
         return QByteArray::number(QCoreApplication::applicationPid()) + "\nvembakrolt\n" +
                "another-host.invalid\n" + "0123456789abcdef0123456789abcdef\n";
     }},
    // An earlier process under this process's id (a container's processes get the same ids on
    // every start): QSettings takes the record for this very process's, and waits.
    {"ThisProcessIdOnThisHost",
     [] {
         const QString program =
             QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
         return QByteArray::number(QCoreApplication::applicationPid()) + '\n' + program.toUtf8() +
                '\n' + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() +
                '\n' + QSysInfo::bootUniqueId() + '\n';
     }},
};

class UserDefaultsAbandonedLockTest : public ::testing::TestWithParam<AbandonedLock> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(folder_));
    }

    void layLock() { writeFile(lock_, GetParam().bytes()); }

    QTemporaryDir dir_;
    QString folder_ = dir_.filePath(QStringLiteral("VembaKrolt"));
    QString file_ = folder_ + QStringLiteral("/VembaKrolt.conf");
    QString lock_ = file_ + QStringLiteral(".lock");
};

// The running instance clears it: a write reaches the file at once, and so does the last flush
// of a store (as at Quit); nothing written is lost.
TEST_P(UserDefaultsAbandonedLockTest, TheRunningInstanceClearsItAndNothingWaits) {
    SingleInstance instance(dir_.filePath(QStringLiteral("instance.socket")));
    ASSERT_EQ(instance.claim({}), SingleInstance::Role::primary);
    auto defaults = std::make_unique<UserDefaults>(file_);
    ASSERT_TRUE(defaults->setInteger(QStringLiteral("round"), 1));

    layLock();
    // Off the application's thread a change reaches the file before the call returns.
    auto write = std::async(std::launch::async, [&defaults] {
        return defaults->setInteger(QStringLiteral("round"), 2) && defaults->flush();
    });
    ASSERT_EQ(write.wait_for(ceiling(std::chrono::seconds(5))), std::future_status::ready)
        << "the write waits for the lock file to grow old";
    EXPECT_TRUE(write.get());
    EXPECT_TRUE(readAll(file_).contains("round=i:2")) << readAll(file_).data();
    EXPECT_FALSE(QFile::exists(lock_));

    // On the application's thread inside its event loop a write waits for its flush; the store
    // going (the application's quit) flushes it.
    layLock();
    QElapsedTimer quit;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&defaults, &quit, &loop] {
        defaults->setInteger(QStringLiteral("round"), 3);
        quit.start();
        defaults.reset();
        loop.quit();
    });
    loop.exec();
    EXPECT_LT(quit.elapsed(), ceiling(std::chrono::seconds(5)).count())
        << "the last flush waits for the lock file to grow old";
    EXPECT_TRUE(readAll(file_).contains("round=i:3")) << readAll(file_).data();
    EXPECT_FALSE(QFile::exists(lock_));
}

// Another process may be an instance of its own: the lock file stays, the write answers at once
// and waits in memory, and reaches the file once the lock file goes.
TEST_P(UserDefaultsAbandonedLockTest, WithoutTheInstanceLockTheWriteIsTriedAgain) {
    UserDefaults defaults(file_);
    ASSERT_TRUE(defaults.setInteger(QStringLiteral("round"), 1));
    layLock();

    auto write = std::async(std::launch::async, [&defaults] {
        // Kept, though not written yet.
        EXPECT_TRUE(defaults.setInteger(QStringLiteral("round"), 2));
        return defaults.flush();
    });
    ASSERT_EQ(write.wait_for(ceiling(std::chrono::seconds(5))), std::future_status::ready)
        << "the write waits for the lock file to grow old";
    EXPECT_FALSE(write.get()) << "not written while the lock file stands";
    EXPECT_EQ(defaults.integer(QStringLiteral("round")), 2);
    EXPECT_TRUE(QFile::exists(lock_));
    EXPECT_TRUE(defaults.canSave()) << "a lock file held is no folder that takes no writes";

    ASSERT_TRUE(QFile::remove(lock_));
    EXPECT_TRUE(eventually([this] { return readAll(file_).contains("round=i:2"); }))
        << readAll(file_).data();
}

INSTANTIATE_TEST_SUITE_P(Kinds, UserDefaultsAbandonedLockTest, ::testing::ValuesIn(abandonedLocks),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A live lock of another process of this host is left alone, also by the running instance: the
// write answers at once, and the value reaches the file once that process is gone.
TEST(UserDefaultsLiveLockTest, ALockAnotherProcessHoldsIsWaitedForOffTheThread) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("VembaKrolt.conf"));
    SingleInstance instance(dir.filePath(QStringLiteral("instance.socket")));
    ASSERT_EQ(instance.claim({}), SingleInstance::Role::primary);
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setInteger(QStringLiteral("round"), 1));

    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(holder.waitForStarted(60000));
    const QString program =
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(holder.processId())))
            .fileName();
    ASSERT_FALSE(program.isEmpty());
    writeFile(file + QStringLiteral(".lock"), QByteArray::number(holder.processId()) + '\n' +
                                                  program.toUtf8() + '\n' +
                                                  QSysInfo::machineHostName().toUtf8() + '\n');

    auto write = std::async(std::launch::async, [&defaults] {
        defaults.setInteger(QStringLiteral("round"), 2);
        return defaults.flush();
    });
    ASSERT_EQ(write.wait_for(ceiling(std::chrono::seconds(5))), std::future_status::ready)
        << "the write waits for the other process";
    EXPECT_FALSE(write.get());
    EXPECT_EQ(defaults.integer(QStringLiteral("round")), 2);
    EXPECT_TRUE(QFile::exists(file + QStringLiteral(".lock")));

    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(60000));
    EXPECT_TRUE(eventually([&file] { return readAll(file).contains("round=i:2"); }))
        << readAll(file).data();
}

// A live lock is judged by its holder, whatever its age. QSettings counts a lock file older than
// 30 s abandoned; when its holder keeps a native lock on it, as QLockFile does, QSettings can
// neither clear nor take it, and waits for that holder without limit on the thread that writes.
// The write answers at once, also in the background (as before a purchase banner), and reaches
// the file once the holder is gone.
struct AgedLiveLock {
    const char* name;
    int ageSeconds;
    bool native;
};

const AgedLiveLock agedLiveLocks[] = {
    {"ThirtyOneSecondsOld", 31, false},
    {"ThirtyOneSecondsOldHeldNatively", 31, true},
    {"ThirtyFiveSecondsOldHeldNatively", 35, true},
};

class UserDefaultsAgedLiveLockTest : public ::testing::TestWithParam<AgedLiveLock> {};

TEST_P(UserDefaultsAgedLiveLockTest, TheWriteWaitsForItsHolderOffTheThread) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("VembaKrolt.conf"));
    // Even the running instance, which clears a lock file nobody holds, leaves it alone.
    SingleInstance instance(dir.filePath(QStringLiteral("instance.socket")));
    ASSERT_EQ(instance.claim({}), SingleInstance::Role::primary);
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setInteger(QStringLiteral("round"), 1));

    LiveLock lock(file, 600);
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(lock.age(GetParam().ageSeconds));
    if (GetParam().native) {
        ASSERT_TRUE(lock.holdNatively());
    }
    auto write = std::async(std::launch::async, [&defaults] {
        defaults.setInteger(QStringLiteral("round"), 2);
        return defaults.flush();
    });
    if (write.wait_for(ceiling(std::chrono::seconds(5))) != std::future_status::ready) {
        lock.end();
        write.wait();
        FAIL() << "the write waited for the lock's holder";
    }
    EXPECT_FALSE(write.get());
    EXPECT_EQ(defaults.integer(QStringLiteral("round")), 2);
    EXPECT_FALSE(readAll(file).contains("round=i:2"));
    EXPECT_TRUE(QFile::exists(file + QStringLiteral(".lock")));

    QElapsedTimer answered;
    answered.start();
    QFuture<bool> background = defaults.flushInBackground();
    EXPECT_TRUE(eventually([&background] { return background.isFinished(); }));
    std::printf("[ measured ] %s: the background flush answered after %lld ms\n", GetParam().name,
                static_cast<long long>(answered.elapsed()));
    if (!background.isFinished()) {
        lock.end();
        background.waitForFinished();
    }
    EXPECT_FALSE(background.result()) << "not on disk while the lock stands";

    lock.end();
    EXPECT_TRUE(eventually([&file] { return readAll(file).contains("round=i:2"); }))
        << readAll(file).data();
}

INSTANTIATE_TEST_SUITE_P(Ages, UserDefaultsAgedLiveLockTest, ::testing::ValuesIn(agedLiveLocks),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// An empty lock file held by a native lock alone, as `flock FILE command` makes one: a live lock
// like a live process's record, however empty, also for the running instance, which clears an
// empty lock file nobody holds. The write answers at once, the lock file stays, and the value
// reaches the file once the lock goes.
struct EmptyNativeLock {
    const char* name;
    NativeLock::Kind kind;
};

const EmptyNativeLock emptyNativeLocks[] = {
    {"FlockOfAnotherProcess", NativeLock::Kind::flockInAnotherProcess},
    {"RecordLockOfAnotherProcess", NativeLock::Kind::recordLockInAnotherProcess},
    {"FlockOnAnotherOpenFile", NativeLock::Kind::flockOnAnotherOpenFile},
    {"DescriptionLockOnAnotherOpenFile", NativeLock::Kind::descriptionLockOnAnotherOpenFile},
};

class UserDefaultsEmptyNativeLockTest : public ::testing::TestWithParam<EmptyNativeLock> {};

TEST_P(UserDefaultsEmptyNativeLockTest, IsWaitedForAndNotCleared) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("VembaKrolt.conf"));
    const QString lockFile = file + QStringLiteral(".lock");
    SingleInstance instance(dir.filePath(QStringLiteral("instance.socket")));
    ASSERT_EQ(instance.claim({}), SingleInstance::Role::primary);
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setInteger(QStringLiteral("round"), 1));

    NativeLock lock(lockFile, GetParam().kind);
    ASSERT_TRUE(lock.held());
    ASSERT_EQ(QFileInfo(lockFile).size(), 0);
    auto write = std::async(std::launch::async, [&defaults] {
        defaults.setInteger(QStringLiteral("round"), 2);
        return defaults.flush();
    });
    if (write.wait_for(ceiling(std::chrono::seconds(5))) != std::future_status::ready) {
        lock.release();
        write.wait();
        FAIL() << "the write waited for the lock's holder";
    }
    EXPECT_FALSE(write.get()) << "written under another's lock";
    EXPECT_EQ(defaults.integer(QStringLiteral("round")), 2);
    EXPECT_FALSE(readAll(file).contains("round=i:2")) << readAll(file).data();
    EXPECT_TRUE(QFile::exists(lockFile)) << "the held lock file was cleared";

    lock.release();
    EXPECT_TRUE(eventually([&file] { return readAll(file).contains("round=i:2"); }))
        << readAll(file).data();
}

INSTANTIATE_TEST_SUITE_P(Kinds, UserDefaultsEmptyNativeLockTest,
                         ::testing::ValuesIn(emptyNativeLocks),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The lock of a holder that is gone holds nothing up, whatever its age, and without the instance
// lock too: QSettings takes it over at once.
TEST(UserDefaultsDeadLockTest, ALockWhoseHolderIsGoneHoldsNothingUp) {
    for (const int ageSeconds : {0, 31}) {
        SCOPED_TRACE(ageSeconds);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("VembaKrolt.conf"));
        UserDefaults defaults(file);
        ASSERT_TRUE(defaults.setInteger(QStringLiteral("round"), 1));
        LiveLock lock(file, 600);
        ASSERT_TRUE(lock.held());
        lock.end();
        ASSERT_TRUE(lock.age(ageSeconds));

        auto write = std::async(std::launch::async, [&defaults] {
            defaults.setInteger(QStringLiteral("round"), 2);
            return defaults.flush();
        });
        ASSERT_EQ(write.wait_for(ceiling(std::chrono::seconds(5))), std::future_status::ready);
        EXPECT_TRUE(write.get());
        EXPECT_TRUE(readAll(file).contains("round=i:2")) << readAll(file).data();
    }
}

}  // namespace
}  // namespace vk::test::locks
