// The end of the application and another process's live lock on a preferences file: a change
// held back by it is written once the lock goes (within the end's bound), also after the store
// that made it was dropped, or the log says plainly that it was NOT saved; never a line that
// promises a write that then does not happen.
#include "common/Eventually.h"
#include "common/LiveLock.h"
#include "common/TestCeiling.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>

namespace vk::test::end_of_run {
namespace {

using namespace std::chrono_literals;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs `step` inside an event loop on the application's thread, as the application's own
// interactions run (a change there waits for its flush a moment later).
void insideTheEventLoop(const std::function<void()>& step) {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&step, &loop] {
        step();
        loop.quit();
    });
    loop.exec();
}

// The main preferences file and the suite the widgets read: the same rules for both.
class UserDefaultsEndTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // A first write before the lock, so that the file is there as it is in use.
        auto store = makeStore();
        store->setString(QStringLiteral("period"), QStringLiteral("thisMonth"));
        ASSERT_TRUE(store->flush());
    }

    std::unique_ptr<UserDefaults> makeStore() {
        auto lines = lines_;
        return std::make_unique<UserDefaults>(
            file_, SystemLog(QStringLiteral("preferences"),
                             [lines](SystemLogLevel, const QString&, const QString& message) {
                                 lines->append(message);
                             }));
    }

    // The change, made as the user makes it, then the event loop ends (Quit) and the store
    // goes with the application's objects.
    void changeThenQuit() {
        auto store = makeStore();
        insideTheEventLoop(
            [&store] { store->setString(QStringLiteral("period"), QStringLiteral("lastMonth")); });
        store.reset();
    }

    int linesWith(const char* text) const {
        return static_cast<int>(std::count_if(
            lines_->cbegin(), lines_->cend(),
            [text](const QString& line) { return line.contains(QLatin1String(text)); }));
    }

    QTemporaryDir dir_;
    QString file_ = dir_.filePath(QString::fromLatin1(GetParam()));
    std::shared_ptr<QStringList> lines_ = std::make_shared<QStringList>();
};

TEST_P(UserDefaultsEndTest, ALockHeldASecondIsWaitedForAndTheChangeWritten) {
    LiveLock lock(file_, 1);
    ASSERT_TRUE(lock.held());
    changeThenQuit();
    EXPECT_FALSE(readAll(file_).contains("period=s:lastMonth")) << "the lock held it back";

    QElapsedTimer end;
    end.start();
    EXPECT_TRUE(UserDefaults::finishWrites(ceiling(5s)));
    std::printf("[ measured ] %s: the end waited %lld ms for a lock held 1 s\n", GetParam(),
                static_cast<long long>(end.elapsed()));
    EXPECT_TRUE(readAll(file_).contains("period=s:lastMonth")) << readAll(file_).data();
    EXPECT_EQ(linesWith("NOT saved"), 0) << lines_->join(u'\n').toStdString();
}

TEST_P(UserDefaultsEndTest, ALockHeldBeyondTheBoundIsSaidNotSaved) {
    // Twenty seconds: longer than the end waits. The test's bound is shorter than the
    // application's, so that the suite does not wait the application's few seconds.
    LiveLock lock(file_, 20);
    ASSERT_TRUE(lock.held());
    changeThenQuit();

    EXPECT_FALSE(UserDefaults::finishWrites(1500ms));
    EXPECT_FALSE(readAll(file_).contains("period=s:lastMonth"));
    const QString name = QFileInfo(file_).fileName();
    ASSERT_EQ(linesWith("NOT saved"), 1) << lines_->join(u'\n').toStdString();
    for (const QString& line : std::as_const(*lines_)) {
        if (line.contains(QLatin1String("NOT saved"))) {
            EXPECT_TRUE(line.contains(name)) << line.toStdString();
        }
        // Nothing said earlier promised the write.
        EXPECT_FALSE(line.contains(QLatin1String("written once"))) << line.toStdString();
    }
    // Given up: asked again, the end has nothing left to write, and says nothing more.
    EXPECT_TRUE(UserDefaults::finishWrites(0ms));
    EXPECT_EQ(linesWith("NOT saved"), 1);
}

// A lock older than QSettings' 30 s whose holder lives and keeps its native lock on it, as
// QLockFile does: the change waits, and the end gives it up within its bound, saying so.
TEST_P(UserDefaultsEndTest, AnOldLockItsHolderStillHoldsIsSaidNotSavedWithinTheBound) {
    LiveLock lock(file_, 600);
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(lock.age(31));
    ASSERT_TRUE(lock.holdNatively());
    changeThenQuit();

    QElapsedTimer end;
    end.start();
    auto finished =
        std::async(std::launch::async, [] { return UserDefaults::finishWrites(1500ms); });
    if (finished.wait_for(ceiling(10s)) != std::future_status::ready) {
        lock.end();
        finished.wait();
        FAIL() << "the end waited for the lock's holder";
    }
    std::printf("[ measured ] %s: the end gave up after %lld ms on a 31 s old lock held on\n",
                GetParam(), static_cast<long long>(end.elapsed()));
    EXPECT_FALSE(finished.get());
    EXPECT_FALSE(readAll(file_).contains("period=s:lastMonth"));
    EXPECT_EQ(linesWith("NOT saved"), 1) << lines_->join(u'\n').toStdString();
}

// An empty lock file another process holds by flock alone (`flock FILE command` makes one): the
// change waits, and the end gives it up within its bound, saying so.
TEST_P(UserDefaultsEndTest, AnEmptyLockFileHeldByFlockIsSaidNotSavedWithinTheBound) {
    NativeLock lock(file_ + QStringLiteral(".lock"), NativeLock::Kind::flockInAnotherProcess);
    ASSERT_TRUE(lock.held());
    changeThenQuit();

    auto finished =
        std::async(std::launch::async, [] { return UserDefaults::finishWrites(1500ms); });
    if (finished.wait_for(ceiling(10s)) != std::future_status::ready) {
        lock.release();
        finished.wait();
        FAIL() << "the end waited for the lock's holder";
    }
    EXPECT_FALSE(finished.get());
    EXPECT_FALSE(readAll(file_).contains("period=s:lastMonth")) << readAll(file_).data();
    EXPECT_TRUE(QFile::exists(file_ + QStringLiteral(".lock")));
    EXPECT_EQ(linesWith("NOT saved"), 1) << lines_->join(u'\n').toStdString();
}

// While the application runs, a store dropped right after its change (a suite opened for one
// write) leaves the held-back change on its way: it reaches the file once the lock goes.
TEST_P(UserDefaultsEndTest, ADroppedStoresHeldBackWriteReachesTheFile) {
    LiveLock lock(file_, 1);
    ASSERT_TRUE(lock.held());
    insideTheEventLoop([this] {
        auto store = makeStore();
        store->setString(QStringLiteral("period"), QStringLiteral("lastMonth"));
        EXPECT_FALSE(store->flush()) << "held back";
    });
    EXPECT_TRUE(eventually([this] { return readAll(file_).contains("period=s:lastMonth"); }))
        << readAll(file_).data();
    EXPECT_EQ(linesWith("NOT saved"), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, UserDefaultsEndTest,
                         ::testing::Values("VembaKrolt.conf",
                                           "group.pellwyndarose.VembaKrolt.conf"),
                         [](const auto& testCase) {
                             return std::string(testCase.index == 0 ? "MainFile" : "GroupFile");
                         });

}  // namespace
}  // namespace vk::test::end_of_run
