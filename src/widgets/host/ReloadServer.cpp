#include "widgets/host/ReloadServer.h"

#include "platform/LocalPeer.h"
#include "platform/LocalServer.h"
#include "platform/LocalSocket.h"
#include "snapshot/WidgetHostChannel.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <expected>
#include <optional>
#include <utility>

#include <unistd.h>

namespace vk {

namespace {

constexpr auto programName = "vembakrolt-widget-host";
constexpr int retryPauseMs = 100;

// Whether a server listens on the socket file: it takes the connection, or its backlog is full.
// A socket left by a host that ended refuses.
bool someoneListens(const QByteArray& socketFile) {
    const auto address = localSocketAddress(QFile::decodeName(socketFile));
    const UniqueFd probe = makeLocalSocket();
    return address && probe.valid() &&
           connectLocalSocket(probe.get(), *address) != SocketStep::failed;
}

using Lock = std::expected<LocalServerLock, LocalServerLock::Refusal>;

// The lock when no host runs. Something at the lock's path that nobody can lock (another user's
// file, a directory): a running host puts its own lock file back and binds its socket again
// within a watch interval, so that long is waited for before the thing is removed.
std::optional<Lock> lockUnlessAHostRuns(const QByteArray& socketFile, int watchIntervalMs) {
    const QByteArray lockFile = socketFile + ".lock";
    const QDeadlineTimer grace(2 * watchIntervalMs + retryPauseMs);
    while (true) {
        Lock lock = LocalServerLock::acquire(lockFile, programName);
        // A host of our own whose lock file went a moment ago still answers on its socket.
        if ((!lock && lock.error() == LocalServerLock::Refusal::held) ||
            someoneListens(socketFile)) {
            return std::nullopt;
        }
        if (lock || grace.hasExpired()) {
            if (!lock && LocalServerLock::removeUnopenable(lockFile)) {
                lock = LocalServerLock::acquire(lockFile, programName);
            }
            return lock;
        }
        QThread::msleep(retryPauseMs);
    }
}

}  // namespace

// One line, newline included; longer than a short line is refused.
LocalServer::Reading ReloadServer::readLine(const QByteArray& received) {
    LocalServer::Reading reading;
    const qsizetype end = received.indexOf('\n');
    if (end >= 0) {
        reading.message = received.first(end + 1);
    } else if (received.size() > maximumLineLength) {
        reading.refused = true;
    } else {
        reading.more = maximumLineLength + 1 - received.size();
    }
    return reading;
}

ReloadServer::ReloadServer(QObject* parent) : ReloadServer(socketPath(), Timing{}, parent) {}

ReloadServer::ReloadServer(QString path, Timing timing, QObject* parent)
    : QObject(parent),
      path_(std::move(path)),
      timing_(timing),
      peerCheck_(&ReloadServer::peerIsThisUser) {}

ReloadServer::~ReloadServer() {
    if (server_ != nullptr) {
        server_->shutDown();
    }
}

bool ReloadServer::peerIsThisUser(qintptr descriptor) {
    return localPeerIsThisUser(descriptor);
}

void ReloadServer::setPeerCheck(std::function<bool(qintptr)> check) {
    peerCheck_ = check;
    if (server_ != nullptr) {
        server_->setPeerCheck(std::move(check));
    }
}

QString ReloadServer::socketPath() {
    return WidgetHostChannel::serverName();
}

bool ReloadServer::isListening() const {
    return server_ != nullptr && server_->listening();
}

ReloadServer::ListenResult ReloadServer::listen() {
    const QByteArray socketFile = QFile::encodeName(path_);
    std::optional<Lock> lock = lockUnlessAHostRuns(socketFile, timing_.watchIntervalMs);
    if (!lock) {
        return ListenResult::anotherHostRuns;
    }
    if (!*lock) {
        return ListenResult::failed;
    }
    // Nobody answers: whatever is left at the path is a stale socket of a host that ended.
    ::unlink(socketFile.constData());
    std::optional<BoundLocalSocket> bound = bindLocalServerSocket(socketFile);
    if (!bound) {
        return ListenResult::failed;
    }
    LocalServer::Limits limits;
    limits.maxOpenConnections = maxOpenConnections;
    limits.messageTimeoutMs = timing_.lineTimeoutMs;
    limits.watchIntervalMs = timing_.watchIntervalMs;
    server_ = new LocalServer(QStringLiteral("widget-host"), socketFile, limits, std::move(**lock),
                              std::move(*bound), &ReloadServer::readLine, {}, peerCheck_, this);
    connect(server_, &LocalServer::messageReceived, this, &ReloadServer::dispatch);
    server_->start();
    return ListenResult::listening;
}

bool ReloadServer::send(const QByteArray& line, int timeoutMs) {
    return send(socketPath(), line, timeoutMs);
}

bool ReloadServer::send(const QString& path, const QByteArray& line, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(line);
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return written;
}

void ReloadServer::dispatch(const QByteArray& line) {
    if (line == "reload\n") {
        Q_EMIT reloadRequested();
    } else if (line == "gallery\n") {
        Q_EMIT galleryRequested();
    }
}

}  // namespace vk
