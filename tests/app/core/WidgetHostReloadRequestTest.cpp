// Asking the widget host to reload: one request reaches a listening host, and with no host
// nothing happens and nothing waits.

#include "app/WidgetHostReloadRequest.h"

#include "common/TaskRunner.h"
#include "snapshot/WidgetHostChannel.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>

#include <QCoroLocalSocket>
#include <QCoroSignal>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vk {
namespace {

using namespace std::chrono_literals;

// Takes the first connection and collects its bytes up to a newline or until the peer disconnects,
// whichever comes first. The server is only borrowed and must outlive the task.
QCoro::Task<QByteArray> receiveOne(QLocalServer* server) {
    // A connection that is already queued will not be signalled again, so waiting for the signal
    // would miss it.
    if (!server->hasPendingConnections()) {
        co_await qCoro(server, &QLocalServer::newConnection);
    }
    QLocalSocket* socket = server->nextPendingConnection();
    QByteArray received;
    while (!received.contains('\n') && socket->state() == QLocalSocket::ConnectedState) {
        // Waits only with nothing buffered, since bytes already there need not raise another
        // readyRead. A wait that times out just goes round again while the peer stays connected.
        if (socket->bytesAvailable() == 0) {
            co_await qCoro(socket).waitForReadyRead(5000);
        }
        received += socket->readAll();
    }
    // A peer that writes and disconnects at once ends the loop through the state, with its bytes
    // possibly still unread.
    received += socket->readAll();
    co_return received;
}

TEST(WidgetHostReloadRequestTest, ReachesAListeningHost) {
    QTemporaryDir dir;
    QLocalServer server;
    const QString name = dir.filePath(QStringLiteral("host"));
    ASSERT_TRUE(server.listen(name));
    WidgetHostReloadRequest::send(name);
    const std::optional<QByteArray> received = test::runTask(receiveOne(&server));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, WidgetHostChannel::reloadRequest());
}

TEST(WidgetHostReloadRequestTest, NoHostIsNoError) {
    QTemporaryDir dir;
    // The folder exists but holds no socket under this name.
    WidgetHostReloadRequest::send(dir.filePath(QStringLiteral("nobody")));
    // Nothing to wait for; the socket cleans itself up from the event loop.
    QCoreApplication::processEvents();
    SUCCEED();
}

// A name that is not a path lives in the temporary directory, where the host's Qt server puts it.
TEST(WidgetHostReloadRequestTest, ANameThatIsNotAPathMeetsTheHostInTheTemporaryDirectory) {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vk-reload-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // Gives something like "vk-reload-ab12cd/h": it contains a slash but does not begin with one,
    // which is what makes Qt look for it below the temporary directory.
    const QString name = QDir(QDir::tempPath()).relativeFilePath(dir.filePath(QStringLiteral("h")));
    ASSERT_FALSE(name.startsWith(QLatin1Char('/')));
    QLocalServer server;
    ASSERT_TRUE(server.listen(name));
    WidgetHostReloadRequest::send(name);
    const std::optional<QByteArray> received = test::runTask(receiveOne(&server));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, WidgetHostChannel::reloadRequest());
}

// A host whose backlog is full when the request is made gets it once it takes connections again.
TEST(WidgetHostReloadRequestTest, AHostWithAFullBacklogIsReachedOnceItAccepts) {
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("host")));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path; the zeroed struct supplies the terminating null.
    std::memcpy(address.sun_path, file.constData(), static_cast<size_t>(file.size()));
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, raw, sizeof(address)), 0);
    // Even a backlog of zero can let a connection queue, so the loop below connects until the
    // listener turns one away.
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> connections;
    bool full = false;
    while (!full && connections.size() < 64) {
        const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(filler, 0);
        if (::connect(filler, raw, sizeof(address)) == 0) {
            connections.push_back(filler);
        } else {
            // EAGAIN is how a non-blocking connect on a Unix socket reports a full queue. It is
            // read before close, which may change errno.
            full = errno == EAGAIN;
            ::close(filler);
        }
    }
    ASSERT_TRUE(full);

    // Made while the queue is full; accepting begins only in the condition below, which runs along
    // with the event loop.
    WidgetHostReloadRequest::send(QFile::decodeName(file));
    QByteArray received;
    const bool arrived = test::runEventsUntil([&] {
        // Each accept frees a place in the queue. The fillers come out first, so the request's
        // connection may turn up only in a later round.
        for (int accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
             accepted >= 0;
             accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) {
            connections.push_back(accepted);
        }
        char buffer[64];
        // The list holds both ends of the filler connections. Nothing is written to those, so the
        // bytes collected can only be the request.
        for (const int connection : connections) {
            // Ends on 0, a closed peer, as well as on -1, nothing to read yet; the next round
            // tries again.
            for (ssize_t count = ::recv(connection, buffer, sizeof(buffer), 0); count > 0;
                 count = ::recv(connection, buffer, sizeof(buffer), 0)) {
                received.append(buffer, count);
            }
        }
        return received.contains('\n');
    });
    for (const int connection : connections) {
        ::close(connection);
    }
    ::close(listener);
    EXPECT_TRUE(arrived);
    EXPECT_EQ(received, WidgetHostChannel::reloadRequest());
}

}  // namespace
}  // namespace vk
