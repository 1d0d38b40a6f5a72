#include "app/WidgetHostReloadRequest.h"

#include "snapshot/WidgetHostChannel.h"

#include <QLocalSocket>
#include <QTimer>

namespace vk {

namespace {

// A host that accepted but never reads must not keep the socket alive.
constexpr int giveUpAfterMs = 5000;

}  // namespace

void WidgetHostReloadRequest::send(const QString& serverName) {
    auto* socket = new QLocalSocket();
    const auto finish = [socket] { socket->deleteLater(); };
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket] {
        socket->write(WidgetHostChannel::reloadRequest());
        socket->disconnectFromServer();  // after the pending bytes are written
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, finish);
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, finish);
    QTimer::singleShot(giveUpAfterMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->connectToServer(serverName, QIODevice::WriteOnly);
}

}  // namespace vk
