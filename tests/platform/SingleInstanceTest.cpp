#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vk::test {
namespace {

// Runs the event loop until `done` holds or a second passes.
template <typename Condition>
bool spinUntil(Condition done) {
    QDeadlineTimer deadline(1000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

class SingleInstanceTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("app.socket")); }
    QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, ASecondProcessHandsItsLinksToTheFirst) {
    SingleInstance running(path());
    QList<QByteArray> received;
    QObject::connect(&running, &SingleInstance::urlReceived,
                     [&](const QByteArray& url) { received.push_back(url); });
    ASSERT_EQ(running.claim({}), SingleInstance::Role::primary);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket is the user's alone";

    const QStringList arguments{QStringLiteral("/usr/bin/vembakrolt"),
                                QStringLiteral("vembakrolt://auth/verified?x=1"),
                                QStringLiteral("https://example.com/"),
                                QStringLiteral("--flag"),
                                QStringLiteral("VembaKrolt://auth/recovery?code=abc")};
    const QList<QByteArray> urls = SingleInstance::schemeUrls(arguments);
    ASSERT_EQ(urls.size(), 2) << "only the application's own links travel";

    SingleInstance second(path());
    EXPECT_EQ(second.claim(urls), SingleInstance::Role::secondary);
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], QByteArray("vembakrolt://auth/verified?x=1"));
    EXPECT_EQ(received[1], QByteArray("VembaKrolt://auth/recovery?code=abc"));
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
    SingleInstance running(path());
    EXPECT_EQ(running.claim({}), SingleInstance::Role::primary);
}

TEST_F(SingleInstanceTest, FramesThatAreTooLargeOrForeignDeliverNothing) {
    SingleInstance running(path());
    QList<QByteArray> received;
    QObject::connect(&running, &SingleInstance::urlReceived,
                     [&](const QByteArray& url) { received.push_back(url); });
    ASSERT_EQ(running.claim({}), SingleInstance::Role::primary);

    const auto send = [&](const QByteArray& body, quint32 announced) {
        QLocalSocket socket;
        socket.connectToServer(path());
        ASSERT_TRUE(socket.waitForConnected(1000));
        QByteArray frame(4, '\0');
        qToBigEndian(announced, frame.data());
        socket.write(frame + body);
        socket.waitForBytesWritten(1000);
        spinUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; });
    };
    // A length beyond the cap: the connection is dropped unread.
    send(QByteArray("vembakrolt://auth/verified"), 10 * 1024 * 1024);
    // Another scheme inside a well-formed frame.
    const QByteArray foreign("file:///etc/passwd\njavascript:alert(1)");
    send(foreign, static_cast<quint32>(foreign.size()));
    spinUntil([] { return false; });
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(SingleInstanceTest, LinksAreCappedInNumber) {
    QStringList arguments;
    for (int i = 0; i < 40; ++i) {
        arguments << QStringLiteral("vembakrolt://auth/verified?n=%1").arg(i);
    }
    EXPECT_EQ(SingleInstance::schemeUrls(arguments).size(), SingleInstance::maxUrlsPerMessage);
}

}  // namespace
}  // namespace vk::test
