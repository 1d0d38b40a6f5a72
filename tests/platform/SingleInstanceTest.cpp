#include "platform/SingleInstance.h"

#include "common/DescriptorLimit.h"
#include "common/RawLocalClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vk::test {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds or the ceiling passes. The ceilings are generous: the
// suite runs in parallel on loaded machines, and a passing run ends as soon as the condition holds.
template <typename Condition>
bool spinUntil(Condition done, int ceilingMs = 20000) {
    QDeadlineTimer deadline(ceilingMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// Short waits for the server's own time-outs, so that the tests that wait for them end soon.
SingleInstance::Timing quickTiming() {
    SingleInstance::Timing timing;
    timing.frameTimeoutMs = 300;
    timing.watchIntervalMs = 100;
    timing.answerTimeoutMs = 15000;
    return timing;
}

struct LaterStart {
    SingleInstance::Role role = SingleInstance::Role::failed;
    QString failureReason;
};

// A later start of the program: its claim blocks while it asks the running instance, so it runs on
// a thread of its own while this thread's event loop serves the running instance.
LaterStart startAgain(const QString& path, const QList<QByteArray>& urls,
                      SingleInstance::Timing timing = quickTiming()) {
    auto later = std::async(std::launch::async, [path, urls, timing] {
        SingleInstance instance(path, timing);
        LaterStart start;
        start.role = instance.claim(urls);
        start.failureReason = instance.failureReason();
        return start;
    });
    spinUntil([&] { return later.wait_for(0s) == std::future_status::ready; }, 60000);
    return later.get();
}

class SingleInstanceTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("app.socket")); }

    // The running instance, recording what later starts hand it.
    void startRunning(SingleInstance::Timing timing = quickTiming()) {
        running = std::make_unique<SingleInstance>(path(), timing);
        QObject::connect(running.get(), &SingleInstance::urlReceived,
                         [this](const QByteArray& url) { received.push_back(url); });
        QObject::connect(running.get(), &SingleInstance::activationRequested,
                         [this] { ++activations; });
        ASSERT_EQ(running->claim({}), SingleInstance::Role::primary);
        running->beginDelivery();
    }

    QTemporaryDir dir;
    std::unique_ptr<SingleInstance> running;
    QList<QByteArray> received;
    int activations = 0;
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsLinksOrItsActivationToTheFirst) {
    startRunning();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket is the user's alone";

    const QStringList arguments{QStringLiteral("/usr/bin/vembakrolt"),
                                QStringLiteral("vembakrolt://auth/verified?x=1"),
                                QStringLiteral("https://example.com/"), QStringLiteral("--flag"),
                                QStringLiteral("VembaKrolt://auth/recovery?code=abc")};
    const QList<QByteArray> urls = SingleInstance::schemeUrls(arguments);
    ASSERT_EQ(urls.size(), 2) << "only the application's own links travel";

    EXPECT_EQ(startAgain(path(), urls).role, SingleInstance::Role::secondary);
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], QByteArray("vembakrolt://auth/verified?x=1"));
    EXPECT_EQ(received[1], QByteArray("VembaKrolt://auth/recovery?code=abc"));
    EXPECT_EQ(activations, 0) << "links alone do not raise the dashboard";

    // A start from the application menu: no links, so the running instance comes forward.
    EXPECT_EQ(startAgain(path(), {}).role, SingleInstance::Role::secondary);
    EXPECT_TRUE(spinUntil([&] { return activations == 1; }));
    EXPECT_EQ(received.size(), 2);
}

TEST_F(SingleInstanceTest, ASocketLeftByAnEndedProcessIsTakenOver) {
    {
        // A listener that goes away without removing its socket file.
        QLocalServer stale;
        ASSERT_TRUE(stale.listen(path()));
    }
    QFile leftover(path());
    if (!leftover.exists()) {
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.close();
    }
    SingleInstance instance(path());
    EXPECT_EQ(instance.claim({}), SingleInstance::Role::primary);
}

TEST_F(SingleInstanceTest, FramesThatAreTooLargeOrForeignDeliverNothing) {
    startRunning();
    const auto send = [&](const QByteArray& body, quint32 announced) {
        QLocalSocket socket;
        socket.connectToServer(path());
        ASSERT_TRUE(socket.waitForConnected(5000));
        QByteArray frame(4, '\0');
        qToBigEndian(announced, frame.data());
        socket.write(frame + body);
        socket.waitForBytesWritten(5000);
        ASSERT_TRUE(spinUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    };
    // A length beyond the cap: the connection is dropped unread.
    send(QByteArray("vembakrolt://auth/verified"), 10 * 1024 * 1024);
    // Another scheme inside a well-formed frame.
    const QByteArray foreign("file:///etc/passwd\njavascript:alert(1)");
    send(foreign, static_cast<quint32>(foreign.size()));
    // Half a frame, then nothing: dropped when its time is up.
    send(QByteArray("vembakrolt://auth/verif"), 200);
    EXPECT_TRUE(received.isEmpty());
    EXPECT_EQ(activations, 0);
}

// A frame that arrives in pieces (the length's bytes included) waits until it is whole, is
// answered once, and whatever follows it on the same connection is not read.
TEST_F(SingleInstanceTest, AFrameInPiecesIsAnsweredOnce) {
    SingleInstance::Timing timing = quickTiming();
    timing.frameTimeoutMs = 20000;  // the pieces' pauses are not what is tested
    startRunning(timing);
    const QByteArray url("vembakrolt://auth/verified?split=1");
    QByteArray frame(4, '\0');
    qToBigEndian(static_cast<quint32>(url.size()), frame.data());
    frame += url;

    QLocalSocket socket;
    socket.connectToServer(path());
    ASSERT_TRUE(socket.waitForConnected(5000));
    const QList<QByteArray> pieces{frame.left(1), frame.mid(1, 2), frame.mid(3, 10),
                                   frame.mid(13) + frame};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        socket.write(pieces[i]);
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        if (i + 1 < pieces.size()) {
            spinUntil([] { return false; }, 50);  // the server reads what has come so far
            EXPECT_EQ(socket.bytesAvailable(), 0) << "answered after piece " << i;
            EXPECT_EQ(socket.state(), QLocalSocket::ConnectedState);
        }
    }
    QByteArray answer;
    ASSERT_TRUE(spinUntil([&] {
        answer += socket.readAll();
        return socket.state() == QLocalSocket::UnconnectedState;
    }));
    answer += socket.readAll();
    EXPECT_EQ(answer, QByteArray(1, SingleInstance::acknowledgement));
    ASSERT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(received, QList<QByteArray>{url});
    EXPECT_EQ(activations, 0);
}

TEST_F(SingleInstanceTest, LinksAreCappedInNumber) {
    QStringList arguments;
    for (int i = 0; i < 40; ++i) {
        arguments << QStringLiteral("vembakrolt://auth/verified?n=%1").arg(i);
    }
    EXPECT_EQ(SingleInstance::schemeUrls(arguments).size(), SingleInstance::maxUrlsPerMessage);
}

TEST_F(SingleInstanceTest, APeerTheCheckRefusesIsClosedUnanswered) {
    startRunning();
    running->setPeerCheck([](qintptr) { return false; });
    SingleInstance::Timing timing = quickTiming();
    timing.answerTimeoutMs = 1500;
    const LaterStart later = startAgain(path(), {"vembakrolt://auth/verified"}, timing);
    EXPECT_EQ(later.role, SingleInstance::Role::failed);
    EXPECT_FALSE(later.failureReason.isEmpty());
    EXPECT_TRUE(received.isEmpty());
}

// Idle connections cost the running instance nothing lasting: beyond the cap they are closed at
// once, the others when their time to send a frame is up, and later starts still get through
// while the clients hold on and after they let go.
TEST_F(SingleInstanceTest, TwoThousandIdleConnectionsDoNotKeepALaterStartOut) {
    constexpr int idleClients = 2000;
    RaisedDescriptorLimit descriptors(idleClients + 512);
    if (!descriptors.raised()) {
        GTEST_SKIP() << "the descriptor limit allows " << descriptors.hardLimit() << " files";
    }
    startRunning();

    std::vector<int> idle;
    idle.reserve(idleClients);
    for (int i = 0; i < idleClients; ++i) {
        const int descriptor = connectRawLocalClient(path());
        ASSERT_GE(descriptor, 0) << "connection " << i;
        idle.push_back(descriptor);
    }
    EXPECT_TRUE(running->isListening());
    EXPECT_EQ(startAgain(path(), {"vembakrolt://auth/verified?during=1"}).role,
              SingleInstance::Role::secondary);

    for (const int descriptor : idle) {
        ::close(descriptor);
    }
    descriptors.restore();
    EXPECT_EQ(startAgain(path(), {"vembakrolt://auth/verified?after=1"}).role,
              SingleInstance::Role::secondary);
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[1], QByteArray("vembakrolt://auth/verified?after=1"));
}

// Whatever ends the listening (accept() out of descriptors closes the server and removes its
// file; someone deletes the file), the running instance listens again and later starts hand over.
TEST_F(SingleInstanceTest, AfterLosingItsSocketTheRunningInstanceListensAgain) {
    startRunning();
    {
        SCOPED_TRACE("socket file removed");
        ASSERT_TRUE(QFile::remove(path()));
        EXPECT_EQ(startAgain(path(), {"vembakrolt://a"}).role, SingleInstance::Role::secondary);
    }
    {
        SCOPED_TRACE("accept() out of descriptors");
        // Clients made first, then no descriptor left for the server to accept them with.
        std::vector<int> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ASSERT_GE(clients.back(), 0);
        }
        // On a busy machine the server's watch may bind the path again in the same turn as the
        // failing accept(), before a look here finds it closed: a socket file other than the one
        // the clients reach says so as well. (lstat needs no descriptor.)
        const QByteArray name = QFile::encodeName(path());
        struct stat reached {};
        ASSERT_EQ(::lstat(name.constData(), &reached), 0);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        rlimit starved = limit;
        starved.rlim_cur = static_cast<rlim_t>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ::close(static_cast<int>(starved.rlim_cur));
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &starved), 0);
        // A descriptor let go meanwhile (a connection of the start above, closed late on a busy
        // machine) is taken at once, so accept() never finds one free.
        std::vector<int> fillers;
        const auto takeFreedDescriptors = [&fillers] {
            for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
                 fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
                fillers.push_back(fd);
            }
        };
        takeFreedDescriptors();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), name.size());
        const auto boundAgain = [&name, &reached] {
            struct stat now {};
            return ::lstat(name.constData(), &now) == 0 &&
                   (now.st_ino != reached.st_ino || now.st_ctim.tv_sec != reached.st_ctim.tv_sec ||
                    now.st_ctim.tv_nsec != reached.st_ctim.tv_nsec);
        };
        // Whether each one gets in does not matter: the pending ones make the server's accept()
        // fail for want of descriptors.
        for (const int client : clients) {
            static_cast<void>(
                ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
        }
        // Seen once is enough: the server may listen again on a socket file that reuses the old
        // one's inode within the file system's time granularity, before the spin looks again.
        bool seenClosed = false;
        const bool closed = spinUntil(
            [&] {
                takeFreedDescriptors();
                seenClosed = seenClosed || !running->isListening() || boundAgain();
                return seenClosed;
            },
            5000);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (const int fd : fillers) {
            ::close(fd);
        }
        for (const int client : clients) {
            ::close(client);
        }
        EXPECT_TRUE(closed) << "the server did not meet the failing accept()";
        EXPECT_EQ(startAgain(path(), {"vembakrolt://b"}).role, SingleInstance::Role::secondary);
    }
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (QList<QByteArray>{"vembakrolt://a", "vembakrolt://b"}));
}

// A lock file nobody holds keeps no start out, whatever is in it and however new it is: its
// writer ended (the kernel let go of its lock), or someone put it there.
TEST_F(SingleInstanceTest, ALockFileNobodyHoldsIsTakenOver) {
    struct Case {
        const char* name;
        QByteArray contents;
    };
    const Case cases[] = {
        {"empty", {}},
        {"another process's record", "999999\nvembakrolt\nelsewhere\n"},
        {"no record in it", "not\na lock record\n"},
    };
    SingleInstance::Timing timing = quickTiming();
    timing.answerTimeoutMs = 1000;
    const QString lockPath = path() + QStringLiteral(".lock");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile lock(lockPath);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(lock.write(c.contents), c.contents.size());
        lock.close();
        {
            SingleInstance instance(path(), timing);
            EXPECT_EQ(instance.claim({}), SingleInstance::Role::primary)
                << instance.failureReason().toStdString();
        }
        EXPECT_FALSE(QFile::exists(lockPath)) << "the lock file goes with its owner";
    }
}

// Whether the lock file at `lockPath` is locked by some process now (a lock taken here would say
// no, and is let go at once).
bool lockIsHeld(const QString& lockPath) {
    const int descriptor = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0;
    ::close(descriptor);
    return held;
}

// The running instance's lock file emptied, replaced by an empty file or removed (a temporary-file
// cleaner, an editor): later starts still hand over, and the running instance puts its lock back.
TEST_F(SingleInstanceTest, ALockFileEmptiedReplacedOrRemovedKeepsOneRunningInstance) {
    startRunning();
    const QString lockPath = path() + QStringLiteral(".lock");
    QFile original(lockPath);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray record = original.readAll();
    original.close();
    ASSERT_TRUE(record.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));

    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"emptied in place",
         [&] {
             QFile file(lockPath);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         }},
        {"replaced by an empty file an hour old",
         [&] {
             ASSERT_TRUE(QFile::remove(lockPath));
             QFile file(lockPath);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                          QFileDevice::FileModificationTime));
         }},
        {"removed", [&] { ASSERT_TRUE(QFile::remove(lockPath)); }},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        for (int start = 0; start < 2; ++start) {
            const QByteArray url = "vembakrolt://auth/verified?n=" + QByteArray::number(++sent);
            EXPECT_EQ(startAgain(path(), {url}).role, SingleInstance::Role::secondary);
            EXPECT_TRUE(spinUntil([&] { return !received.isEmpty() && received.last() == url; }));
        }
        EXPECT_TRUE(running->isListening());
        EXPECT_TRUE(spinUntil([&] {
            QFile file(lockPath);
            return file.open(QIODevice::ReadOnly) && file.readAll() == record &&
                   lockIsHeld(lockPath);
        })) << "the running instance did not lock its file again";
    }
    EXPECT_EQ(received.size(), sent);
}

// Removes what a case put at `path`: a file, a link, or a directory with what is in it.
void removeWhatever(const QString& path) {
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
        QDir(path).removeRecursively();
    } else {
        QFile::remove(path);
    }
}

// Puts what `make` makes (under the name it is given) at `path` in one step, in place of whatever
// stands there: a running instance puts its lock file back at any moment, so a removal followed by
// a put would race it. Made under another name, it is swapped into place, or renamed there when
// nothing stands there; what it replaced is removed.
void putInPlace(const QString& path, const std::function<void(const QByteArray& name)>& make) {
    const QString staging = path + QStringLiteral(".new");
    removeWhatever(staging);
    const QByteArray stagingName = QFile::encodeName(staging);
    const QByteArray name = QFile::encodeName(path);
    make(stagingName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::renameat2(AT_FDCWD, stagingName.constData(), AT_FDCWD, name.constData(),
                        RENAME_EXCHANGE) == 0) {
            removeWhatever(staging);
            return;
        }
        ASSERT_EQ(errno, ENOENT) << std::strerror(errno);
        if (::renameat2(AT_FDCWD, stagingName.constData(), AT_FDCWD, name.constData(),
                        RENAME_NOREPLACE) == 0) {
            return;
        }
        ASSERT_EQ(errno, EEXIST) << std::strerror(errno);
    }
    FAIL() << "nothing could be put in place at " << path.toStdString();
}

// Something the user cannot open as a lock file put in place of the running instance's lock,
// and the socket removed as well: the running instance listens again and later starts hand over
// to it, rather than waiting out their time and failing. Without a running instance, a start
// removes the thing and runs, or says at once why it cannot.
TEST_F(SingleInstanceTest, AnUnopenableLockFileWithTheSocketRemovedKeepsOneRunningInstance) {
    const QString lockPath = path() + QStringLiteral(".lock");
    struct Case {
        const char* name;
        std::function<void(const QByteArray& name)> make;
        bool removable;
        bool rootOpensIt = false;
    };
    const Case cases[] = {
        {"an empty directory",
         [](const QByteArray& name) { ASSERT_EQ(::mkdir(name.constData(), 0700), 0); }, true},
        {"a directory with a file in it",
         [](const QByteArray& name) {
             ASSERT_EQ(::mkdir(name.constData(), 0700), 0);
             QFile inside(QFile::decodeName(name) + QStringLiteral("/kept"));
             ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
         },
         false},
        {"a link",
         [](const QByteArray& name) { ASSERT_EQ(::symlink("/nonexistent", name.constData()), 0); },
         true},
        // Only where the tests do not run as root, who opens any file.
        {"a file nobody may open",
         [](const QByteArray& name) {
             QFile file(QFile::decodeName(name));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_EQ(::chmod(name.constData(), 0), 0);
         },
         true, true},
    };
    // The later start waits for the running instance's watch as if it came every two seconds, so
    // that a loaded machine does not make it give up on a running instance that is slow.
    SingleInstance::Timing patient = quickTiming();
    patient.watchIntervalMs = 2000;
    patient.answerTimeoutMs = 60000;
    startRunning();
    int sent = 0;
    const bool asRoot = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (asRoot && c.rootOpensIt) {
            continue;
        }
        putInPlace(lockPath, c.make);
        ASSERT_TRUE(QFile::remove(path()));
        const QByteArray url = "vembakrolt://auth/verified?n=" + QByteArray::number(++sent);
        EXPECT_EQ(startAgain(path(), {url}, patient).role, SingleInstance::Role::secondary);
        EXPECT_TRUE(spinUntil([&] { return !received.isEmpty() && received.last() == url; }));
        EXPECT_TRUE(running->isListening());
        if (c.removable) {
            EXPECT_TRUE(spinUntil([&] { return lockIsHeld(lockPath); }))
                << "the running instance did not put its lock file back";
        }
    }
    running.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("nobody runs, ") + c.name);
        putInPlace(lockPath, c.make);
        SingleInstance starting(path(), quickTiming());
        const SingleInstance::Role role = starting.claim({});
        if (c.removable) {
            EXPECT_EQ(role, SingleInstance::Role::primary)
                << starting.failureReason().toStdString();
        } else {
            EXPECT_EQ(role, SingleInstance::Role::failed);
            EXPECT_TRUE(starting.failureReason().contains(QStringLiteral("lock file")))
                << starting.failureReason().toStdString();
        }
    }
    removeWhatever(lockPath);
}

// The lock file and the socket removed together under the running instance, then a start at
// once, half a second later or a second and a half later (before, about at, and after the running
// instance's watch puts both back): either the start hands over, or it runs and the older
// instance is told that it has been replaced. Either way one instance runs a few seconds later,
// and a start then hands its link to it.
TEST_F(SingleInstanceTest, TheLockFileAndTheSocketRemovedTogetherLeaveOneRunningInstance) {
    const QString lockPath = path() + QStringLiteral(".lock");
    // The watch at its own pace, so that the early starts come before it.
    SingleInstance::Timing timing = quickTiming();
    timing.watchIntervalMs = SingleInstance::Timing{}.watchIntervalMs;
    for (const int delayMs : {0, 500, 1500}) {
        SCOPED_TRACE(testing::Message() << "a start " << delayMs << " ms later");
        startRunning(timing);
        bool replaced = false;
        QObject::connect(running.get(), &SingleInstance::replaced,
                         [&replaced] { replaced = true; });
        ASSERT_TRUE(QFile::remove(lockPath));
        ASSERT_TRUE(QFile::remove(path()));
        spinUntil([] { return false; }, delayMs);

        // The later start claims on a thread of its own; a newer running instance then lives
        // on this thread, as the older one does, until the end of the case.
        auto later =
            std::async(std::launch::async, [this, timing, home = QThread::currentThread()] {
                auto instance = std::make_unique<SingleInstance>(path(), timing);
                const SingleInstance::Role role =
                    instance->claim({"vembakrolt://auth/verified?n=1"});
                instance->moveToThread(home);
                return std::make_pair(role, std::move(instance));
            });
        ASSERT_TRUE(
            spinUntil([&] { return later.wait_for(0s) == std::future_status::ready; }, 60000));
        std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>> started = later.get();
        const SingleInstance::Role role = started.first;
        std::unique_ptr<SingleInstance> newer = std::move(started.second);
        ASSERT_NE(role, SingleInstance::Role::failed) << newer->failureReason().toStdString();
        QList<QByteArray> reachedNewer;
        QObject::connect(newer.get(), &SingleInstance::urlReceived,
                         [&reachedNewer](const QByteArray& url) { reachedNewer.push_back(url); });
        newer->beginDelivery();

        if (role == SingleInstance::Role::primary) {
            // The older instance quits when it is told, as the application does.
            EXPECT_TRUE(spinUntil([&] { return replaced; })) << "the older instance ran on";
            running.reset();
        } else {
            ASSERT_TRUE(spinUntil([&] { return received.size() == 1; }));
            // Two more watches: the running instance is not told to leave.
            spinUntil([] { return false; }, 2 * timing.watchIntervalMs + 200);
            EXPECT_FALSE(replaced);
            newer.reset();
        }
        // One running instance: it holds the lock and a start hands its link to it.
        EXPECT_TRUE(lockIsHeld(lockPath));
        EXPECT_EQ(startAgain(path(), {"vembakrolt://auth/verified?n=2"}).role,
                  SingleInstance::Role::secondary);
        const QList<QByteArray>& reached = running ? received : reachedNewer;
        EXPECT_TRUE(spinUntil([&] {
            return !reached.isEmpty() && reached.last() == "vembakrolt://auth/verified?n=2";
        }));
        running.reset();
        newer.reset();
        received.clear();
        EXPECT_FALSE(QFile::exists(path())) << "the socket goes with its owner";
        EXPECT_FALSE(QFile::exists(lockPath)) << "the lock file goes with its owner";
    }
}

// While the running instance is still starting (its thread busy, no event loop yet), later
// starts are answered at once; their links reach it, in order, once it is ready for them.
TEST_F(SingleInstanceTest, LaterStartsDuringASlowStartHandOverAndTheirLinksWait) {
    SingleInstance starting(path(), quickTiming());
    QList<QByteArray> delivered;
    QObject::connect(&starting, &SingleInstance::urlReceived,
                     [&delivered](const QByteArray& url) { delivered.push_back(url); });
    ASSERT_EQ(starting.claim({}), SingleInstance::Role::primary);

    // This thread runs no events while the later starts ask: the start is busy elsewhere.
    constexpr int laterStarts = 9;
    std::vector<std::future<SingleInstance::Role>> later;
    later.reserve(laterStarts);
    for (int i = 0; i < laterStarts; ++i) {
        later.push_back(std::async(std::launch::async, [this, i] {
            SingleInstance instance(path(), quickTiming());
            return instance.claim({"vembakrolt://auth/verified?n=" + QByteArray::number(i)});
        }));
    }
    for (auto& start : later) {
        EXPECT_EQ(start.get(), SingleInstance::Role::secondary);
    }
    spinUntil([] { return false; }, 200);
    EXPECT_TRUE(delivered.isEmpty()) << "links delivered before the application was ready";

    starting.beginDelivery();
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 9; }));
    std::ranges::sort(delivered);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(delivered[i], "vembakrolt://auth/verified?n=" + QByteArray::number(i));
    }
}

// A start while the running instance is ending (its windows gone, its last writes under way) is
// not handed to it, which would deliver nothing: it waits for the instance to go, and then runs.
TEST_F(SingleInstanceTest, AStartDuringTheEndWaitsForItAndThenRuns) {
    startRunning();
    running->stopAnswering();
    EXPECT_FALSE(running->isListening());

    auto later = std::async(std::launch::async, [this] {
        SingleInstance instance(path(), quickTiming());
        return instance.claim({"vembakrolt://auth/verified?n=1"});
    });
    // The end lasts a while: the start keeps asking meanwhile, and is taken in by nobody.
    spinUntil([] { return false; }, 600);
    EXPECT_EQ(later.wait_for(0s), std::future_status::timeout) << "handed to the ending instance";

    running.reset();
    ASSERT_TRUE(spinUntil([&] { return later.wait_for(0s) == std::future_status::ready; }, 60000));
    EXPECT_EQ(later.get(), SingleInstance::Role::primary);
    EXPECT_TRUE(received.isEmpty());
}

// An owner that holds the lock but never answers (hung, or listening on nothing) makes the start
// fail with a reason: never a second running instance.
TEST_F(SingleInstanceTest, ALiveOwnerThatDoesNotAnswerFailsTheStart) {
    const int owner = ::open(QFile::encodeName(path() + QStringLiteral(".lock")).constData(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(owner, 0);
    ASSERT_EQ(::flock(owner, LOCK_EX | LOCK_NB), 0);
    const auto release = qScopeGuard([owner] { ::close(owner); });
    SingleInstance::Timing timing = quickTiming();
    timing.answerTimeoutMs = 1500;
    {
        SCOPED_TRACE("nobody listens");
        const LaterStart later = startAgain(path(), {"vembakrolt://a"}, timing);
        EXPECT_EQ(later.role, SingleInstance::Role::failed);
        EXPECT_TRUE(later.failureReason.contains(QStringLiteral("does not listen")))
            << later.failureReason.toStdString();
    }
    {
        SCOPED_TRACE("a listener that never accepts");
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path());
        std::memcpy(address.sun_path, name.constData(), name.size());
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                  0);
        ASSERT_EQ(::listen(listener, 8), 0);
        const LaterStart later = startAgain(path(), {}, timing);
        ::close(listener);
        EXPECT_EQ(later.role, SingleInstance::Role::failed);
        EXPECT_TRUE(later.failureReason.contains(QStringLiteral("does not answer")))
            << later.failureReason.toStdString();
    }
}

}  // namespace
}  // namespace vk::test
