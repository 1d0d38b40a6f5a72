#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QStandardPaths>
#include <QtEndian>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk {

namespace {

constexpr int connectTimeoutMs = 1000;
constexpr int writeTimeoutMs = 2000;
constexpr qsizetype headerBytes = 4;

bool isSchemeUrl(const QString& argument) {
    return argument.startsWith(QLatin1String("vembakrolt:"), Qt::CaseInsensitive);
}

// The connecting process must run as this user: the socket's mode already says so, this makes it
// hold where the directory's mode is looser than it should be.
bool peerIsThisUser(const QLocalSocket* socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    const int descriptor = static_cast<int>(socket->socketDescriptor());
    if (descriptor < 0 ||
        getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == getuid();
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent),
      socketPath_(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    // Qt makes sure the runtime directory exists and belongs to the user with mode 0700.
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        directory = QDir::tempPath();
    }
    return QDir(directory).filePath(QStringLiteral("vembakrolt.socket"));
}

QList<QByteArray> SingleInstance::schemeUrls(const QStringList& arguments) {
    QList<QByteArray> urls;
    qsizetype total = headerBytes;
    for (const QString& argument : arguments) {
        if (!isSchemeUrl(argument)) {
            continue;
        }
        const QByteArray bytes = argument.toUtf8();
        if (bytes.contains('\n') || total + bytes.size() + 1 > maxMessageBytes ||
            urls.size() >= maxUrlsPerMessage) {
            continue;
        }
        total += bytes.size() + 1;
        urls.push_back(bytes);
    }
    return urls;
}

SingleInstance::Role SingleInstance::claim(const QList<QByteArray>& urls) {
    // The lock decides who runs: the socket alone cannot, since binding replaces a socket file
    // that another process still listens on. A lock left by a process that ended is stale and
    // taken over.
    lock_ = std::make_unique<QLockFile>(socketPath_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        QLocalServer::removeServer(socketPath_);
        return listen() ? Role::primary : Role::failed;
    }
    lock_.reset();
    // The running instance may still be starting: give it a moment to listen.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (handOver(urls)) {
            return Role::secondary;
        }
        QThread::msleep(200);
    }
    return Role::failed;
}

bool SingleInstance::listen() {
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath_)) {
        return false;
    }
    ::chmod(QFile::encodeName(socketPath_).constData(), S_IRUSR | S_IWUSR);
    server_ = server.release();
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

bool SingleInstance::handOver(const QList<QByteArray>& urls) {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        return false;
    }
    QByteArray body = urls.join('\n');
    if (body.size() + headerBytes > maxMessageBytes) {
        body.clear();
    }
    QByteArray frame(headerBytes, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), frame.data());
    frame += body;
    socket.write(frame);
    const bool written = socket.waitForBytesWritten(writeTimeoutMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(writeTimeoutMs);
    }
    // A running instance answered: even when writing failed, this process must not start a
    // second one.
    (void)written;
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    if (socket->bytesAvailable() < headerBytes) {
        return;
    }
    QByteArray header = socket->peek(headerBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    if (length > static_cast<quint32>(maxMessageBytes - headerBytes)) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < headerBytes + static_cast<qint64>(length)) {
        return;
    }
    socket->read(headerBytes);
    const QByteArray body = socket->read(length);
    // One frame per connection: anything after it is not read.
    socket->disconnectFromServer();
    int delivered = 0;
    for (const QByteArray& url : body.split('\n')) {
        if (url.isEmpty() || !isSchemeUrl(QString::fromUtf8(url.left(11)))) {
            continue;
        }
        if (++delivered > maxUrlsPerMessage) {
            break;
        }
        Q_EMIT urlReceived(url);
    }
}

}  // namespace vk
