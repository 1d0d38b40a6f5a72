#include "widgets/host/ReloadServer.h"

#include "platform/LocalPeer.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace vk {

ReloadServer::ReloadServer(QObject* parent)
    : QObject(parent), peerCheck_(&ReloadServer::peerIsThisUser) {}

bool ReloadServer::peerIsThisUser(qintptr descriptor) {
    return localPeerIsThisUser(descriptor);
}

void ReloadServer::setPeerCheck(std::function<bool(qintptr)> check) {
    peerCheck_ = std::move(check);
}

ReloadServer::~ReloadServer() = default;

QString ReloadServer::socketPath() {
    // Qt's runtime location is $XDG_RUNTIME_DIR, or a private 0700 directory it makes when the
    // session has none.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QLatin1String(socketName));
}

ReloadServer::ListenResult ReloadServer::listen() {
    const QString path = socketPath();
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
            return ListenResult::anotherHostRuns;
        }
    }
    // Nobody answers: whatever is left at the path is a stale socket of a host that ended.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        return ListenResult::failed;
    }
    connect(server_, &QLocalServer::newConnection, this, &ReloadServer::accept);
    return ListenResult::listening;
}

bool ReloadServer::send(const QByteArray& line, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(line);
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return written;
}

void ReloadServer::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // The directory keeps other users out; this holds where its mode is looser than it
        // should be.
        if (!peerCheck_(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLine(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that connects and says nothing is not kept around.
        QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0) {
            readLine(socket);
        }
    }
}

void ReloadServer::readLine(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maximumLineLength) {
            socket->abort();
        }
        return;
    }
    const QByteArray line = socket->readLine(maximumLineLength + 1);
    socket->disconnectFromServer();
    if (line == "reload\n") {
        Q_EMIT reloadRequested();
    } else if (line == "gallery\n") {
        Q_EMIT galleryRequested();
    }
}

}  // namespace vk
