// SIGTERM (the session's end), SIGINT and SIGHUP end the program the way Quit does: the change
// made a moment before is on disk and the exit status is the event loop's; a second signal while
// the end waits for another process's lock ends it at once.
#include "common/LiveLock.h"
#include "common/TestCeiling.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

namespace vk::test::end_signals {
namespace {

using namespace std::chrono_literals;

const QString endingProgram = QStringLiteral(VK_ENDING_PROGRAM);

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the program's lines until one is `line`.
bool waitForLine(QProcess& program, const QByteArray& line) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ceiling(20s).count()) {
        while (program.canReadLine()) {
            if (program.readLine().trimmed() == line) {
                return true;
            }
        }
        if (program.state() == QProcess::NotRunning) {
            return false;
        }
        program.waitForReadyRead(100);
    }
    return false;
}

struct EndSignal {
    const char* name;
    int number;
};

class TerminationSignalsTest : public ::testing::TestWithParam<EndSignal> {
protected:
    void start(int boundMs) {
        ASSERT_TRUE(dir_.isValid());
        program_.setProcessChannelMode(QProcess::SeparateChannels);
        program_.start(endingProgram, {file_, QString::number(boundMs)});
        ASSERT_TRUE(program_.waitForStarted(static_cast<int>(ceiling(20s).count())));
    }
    void send(int number) {
        ASSERT_EQ(::kill(static_cast<pid_t>(program_.processId()), number), 0);
    }

    QTemporaryDir dir_;
    QString file_ = dir_.filePath(QStringLiteral("VembaKrolt.conf"));
    QProcess program_;
};

TEST_P(TerminationSignalsTest, EndsAsQuitDoesWithTheChangeOnDisk) {
    start(5000);
    ASSERT_TRUE(waitForLine(program_, "changed"));
    // Before the change's own flush (a second after it).
    QThread::msleep(300);
    send(GetParam().number);
    ASSERT_TRUE(program_.waitForFinished(static_cast<int>(ceiling(20s).count())));
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_TRUE(program_.readAllStandardOutput().contains("written"));
    EXPECT_TRUE(readAll(file_).contains("period=s:lastMonth")) << readAll(file_).data();
}

TEST_P(TerminationSignalsTest, ASecondSignalDuringALongEndEndsItAtOnce) {
    ASSERT_TRUE(dir_.isValid());
    // Another process holds the file's lock for longer than the end would wait.
    LiveLock lock(file_, 600);
    ASSERT_TRUE(lock.held());
    start(60000);
    ASSERT_TRUE(waitForLine(program_, "changed"));
    send(GetParam().number);
    ASSERT_TRUE(waitForLine(program_, "ending"));
    // Inside the end's wait for the lock.
    QThread::msleep(200);
    ASSERT_EQ(program_.state(), QProcess::Running);
    QElapsedTimer ended;
    ended.start();
    send(GetParam().number);
    ASSERT_TRUE(program_.waitForFinished(static_cast<int>(ceiling(10s).count())))
        << "the second signal waits for the end";
    std::printf("[ measured ] %s: ended %lld ms after the second signal\n", GetParam().name,
                static_cast<long long>(ended.elapsed()));
    // Ended by the signal itself, as a process is that does not handle it.
    EXPECT_EQ(program_.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(program_.readAllStandardOutput().contains("written"));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest,
                         ::testing::Values(EndSignal{"SIGTERM", SIGTERM},
                                           EndSignal{"SIGINT", SIGINT},
                                           EndSignal{"SIGHUP", SIGHUP}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace vk::test::end_signals
