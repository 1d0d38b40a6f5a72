#include "platform/SingleInstance.h"

#include "platform/LocalPeer.h"

#include "platform/SystemLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk {

namespace {

constexpr int connectTimeoutMs = 1000;
constexpr int retryPauseMs = 200;
constexpr qsizetype headerBytes = 4;
constexpr auto answeredProperty = "vk.singleInstance.answered";

bool isSchemeUrl(const QString& argument) {
    return argument.startsWith(QLatin1String("vembakrolt:"), Qt::CaseInsensitive);
}

QByteArray frameFor(const QList<QByteArray>& urls) {
    QByteArray body = urls.join('\n');
    if (body.isEmpty() || body.size() + headerBytes > SingleInstance::maxMessageBytes) {
        body = QByteArray(SingleInstance::activateLine);
    }
    QByteArray frame(headerBytes, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), frame.data());
    return frame + body;
}

SystemLog log() {
    return SystemLog(QStringLiteral("single-instance"));
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : SingleInstance(std::move(socketPath), Timing{}, parent) {}

SingleInstance::SingleInstance(QString socketPath, Timing timing, QObject* parent)
    : QObject(parent),
      socketPath_(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)),
      timing_(timing),
      peerCheck_(&SingleInstance::peerIsThisUser) {
    watch_.setInterval(timing_.watchIntervalMs);
    connect(&watch_, &QTimer::timeout, this, &SingleInstance::listenAgainWhenLost);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    // Qt makes sure the runtime directory exists and belongs to the user with mode 0700.
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        directory = QDir::tempPath();
    }
    return QDir(directory).filePath(QStringLiteral("vembakrolt.socket"));
}

// The connecting process must run as this user: the socket's mode already says so, this makes it
// hold where the directory's mode is looser than it should be.
bool SingleInstance::peerIsThisUser(qintptr descriptor) {
    return localPeerIsThisUser(descriptor);
}

void SingleInstance::setPeerCheck(std::function<bool(qintptr)> check) {
    peerCheck_ = std::move(check);
}

bool SingleInstance::isListening() const {
    // After a failing accept() QLocalServer still calls itself listening; its descriptor is gone.
    return server_ != nullptr && server_->isListening() && server_->socketDescriptor() >= 0;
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
    failureReason_.clear();
    // The lock decides who runs: the socket alone cannot, since binding replaces a socket file
    // that another process still listens on. A lock left by a process that ended is stale and
    // taken over.
    lock_ = std::make_unique<QLockFile>(socketPath_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);
    const auto becomePrimary = [this] {
        QLocalServer::removeServer(socketPath_);
        if (listen()) {
            return Role::primary;
        }
        failureReason_ = QStringLiteral("VembaKrolt could not open its socket %1.")
                             .arg(QDir::toNativeSeparators(socketPath_));
        lock_.reset();
        return Role::failed;
    };
    if (lock_->tryLock(0)) {
        return becomePrimary();
    }

    // Another instance holds the lock. It may still be starting, or listening again after losing
    // its socket, or busy with a flood of connections: ask again until the time is up.
    const QByteArray frame = frameFor(urls);
    const QDeadlineTimer deadline(timing_.answerTimeoutMs);
    HandOver outcome = HandOver::nobodyListens;
    while (true) {
        outcome = handOver(frame, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        if (outcome == HandOver::delivered) {
            lock_.reset();
            return Role::secondary;
        }
        if (outcome == HandOver::noAnswer || deadline.hasExpired()) {
            break;
        }
        QThread::msleep(static_cast<unsigned long>(
            std::min<qint64>(retryPauseMs, std::max<qint64>(0, deadline.remainingTime()))));
        // The running instance may have ended meanwhile.
        if (lock_->tryLock(0)) {
            return becomePrimary();
        }
    }
    lock_.reset();
    failureReason_ = outcome == HandOver::nobodyListens
                         ? QStringLiteral(
                               "VembaKrolt is already running but does not listen on %1. Quit the "
                               "running VembaKrolt and start it again.")
                               .arg(QDir::toNativeSeparators(socketPath_))
                         : QStringLiteral(
                               "VembaKrolt is already running but does not answer. Quit the "
                               "running VembaKrolt and start it again.");
    return Role::failed;
}

bool SingleInstance::listen() {
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath_)) {
        return false;
    }
    const QByteArray path = QFile::encodeName(socketPath_);
    ::chmod(path.constData(), S_IRUSR | S_IWUSR);
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0) {
        socketDevice_ = info.st_dev;
        socketInode_ = info.st_ino;
    }
    server_ = server.release();
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    watch_.start();
    return true;
}

// QLocalServer closes itself and removes its socket file when accept() fails (out of descriptors,
// say), without a signal; someone may also remove or replace the file. Either way later starts
// would find nobody: this process still holds the lock, so it binds the path again.
void SingleInstance::listenAgainWhenLost() {
    if (isListening()) {
        struct stat info {};
        if (::lstat(QFile::encodeName(socketPath_).constData(), &info) == 0 &&
            S_ISSOCK(info.st_mode) && info.st_dev == socketDevice_ && info.st_ino == socketInode_) {
            return;
        }
    }
    // Gone before binding again: a QLocalServer removes the file at its path when it is deleted,
    // which later would be the new socket's. Connections it accepted belong to this object.
    delete std::exchange(server_, nullptr);
    QLocalServer::removeServer(socketPath_);
    if (listen()) {
        log().write(SystemLogLevel::warning, QStringLiteral("socket lost; listening again"));
    } else {
        log().write(SystemLogLevel::error, QStringLiteral("socket lost; listening failed"));
        watch_.start();  // try again at the next tick
    }
}

SingleInstance::HandOver SingleInstance::handOver(const QByteArray& frame, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(std::min(connectTimeoutMs, timeoutMs))) {
        return HandOver::nobodyListens;
    }
    const QDeadlineTimer deadline(timeoutMs);
    socket.write(frame);
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState &&
           !deadline.hasExpired()) {
        socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    }
    while (socket.bytesAvailable() < 1) {
        if (socket.state() != QLocalSocket::ConnectedState) {
            // Closed unanswered: over the connection cap, or the frame was not taken.
            return HandOver::refused;
        }
        if (deadline.hasExpired()) {
            return HandOver::noAnswer;
        }
        socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    char answer = 0;
    socket.getChar(&answer);
    socket.disconnectFromServer();
    return answer == acknowledgement ? HandOver::delivered : HandOver::refused;
}

void SingleInstance::accept() {
    while (server_ != nullptr) {
        QLocalSocket* socket = server_->nextPendingConnection();
        if (socket == nullptr) {
            break;
        }
        // Accepted connections belong to this object, so that a server replaced after an error
        // does not take them along.
        socket->setParent(this);
        if (openConnections_ >= maxOpenConnections || !peerCheck_(socket->socketDescriptor())) {
            socket->abort();  // closes the descriptor now
            socket->deleteLater();
            continue;
        }
        ++openConnections_;
        connect(socket, &QObject::destroyed, this, [this] { --openConnections_; });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that does not send its whole frame in time is not kept around.
        QTimer::singleShot(timing_.frameTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    if (socket->property(answeredProperty).toBool() || socket->bytesAvailable() < headerBytes) {
        return;
    }
    QByteArray header = socket->peek(headerBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    if (length > static_cast<quint32>(maxMessageBytes - headerBytes)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (socket->bytesAvailable() < headerBytes + static_cast<qint64>(length)) {
        return;
    }
    socket->read(headerBytes);
    const QByteArray body = socket->read(length);
    // One frame per connection: it is answered, and anything after it is not read.
    socket->setProperty(answeredProperty, true);
    socket->write(QByteArray(1, acknowledgement));
    socket->disconnectFromServer();
    int delivered = 0;
    bool activate = body.isEmpty();  // what a start without links sent before the word existed
    for (const QByteArray& line : body.split('\n')) {
        if (line == activateLine) {
            activate = true;
            continue;
        }
        if (line.isEmpty() || !isSchemeUrl(QString::fromUtf8(line.left(11)))) {
            continue;
        }
        if (++delivered > maxUrlsPerMessage) {
            break;
        }
        Q_EMIT urlReceived(line);
    }
    if (activate) {
        Q_EMIT activationRequested();
    }
}

}  // namespace vk
