// Asking the widget host to reload: one request reaches a listening host, and with no host
// nothing happens and nothing waits.

#include "app/WidgetHostReloadRequest.h"

#include "common/TaskRunner.h"
#include "snapshot/WidgetHostChannel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>

#include <QCoroLocalSocket>
#include <QCoroSignal>

#include <gtest/gtest.h>

namespace vk {
namespace {

using namespace std::chrono_literals;

QCoro::Task<QByteArray> receiveOne(QLocalServer* server) {
    if (!server->hasPendingConnections()) {
        co_await qCoro(server, &QLocalServer::newConnection);
    }
    QLocalSocket* socket = server->nextPendingConnection();
    QByteArray received;
    while (!received.contains('\n') && socket->state() == QLocalSocket::ConnectedState) {
        if (socket->bytesAvailable() == 0) {
            co_await qCoro(socket).waitForReadyRead(5000);
        }
        received += socket->readAll();
    }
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
    WidgetHostReloadRequest::send(dir.filePath(QStringLiteral("nobody")));
    // Nothing to wait for; the socket cleans itself up from the event loop.
    QCoreApplication::processEvents();
    SUCCEED();
}

}  // namespace
}  // namespace vk
