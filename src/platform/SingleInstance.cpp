#include "platform/SingleInstance.h"

#include "platform/LocalPeer.h"
#include "platform/LocalServer.h"
#include "platform/LocalSocket.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk {

namespace {

constexpr int connectTimeoutMs = 1000;
constexpr int retryPauseMs = 200;
// How long a later start waits before connecting again to a server whose backlog is full.
constexpr int connectRetryMs = 10;
constexpr qsizetype headerBytes = 4;
constexpr auto programName = "vembakrolt";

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

// Waits until `descriptor` is ready for `events` (or reports a hang-up or error); false once the
// deadline has passed without that.
bool waitUntilReady(int descriptor, short events, const QDeadlineTimer& deadline) {
    while (true) {
        pollfd entry{descriptor, events, 0};
        const qint64 remaining = std::max<qint64>(0, deadline.remainingTime());
        const int result = ::poll(&entry, 1, static_cast<int>(std::min<qint64>(remaining, 60000)));
        if (result > 0) {
            return true;
        }
        if (result < 0 && errno != EINTR) {
            return false;
        }
        if (result == 0 && deadline.hasExpired()) {
            return false;
        }
    }
}

// Connects the non-blocking `descriptor`, trying again while the server's backlog is full.
bool connectWithin(int descriptor, const sockaddr_un& address, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        const SocketStep step = connectLocalSocket(descriptor, address);
        if (step != SocketStep::wouldBlock || deadline.hasExpired()) {
            return step == SocketStep::done;
        }
        QThread::msleep(static_cast<unsigned long>(
            std::min<qint64>(connectRetryMs, std::max<qint64>(1, deadline.remainingTime()))));
    }
}

enum class Transfer { done, closed, timedOut };

Transfer sendWithin(int descriptor, QByteArrayView bytes, const QDeadlineTimer& deadline) {
    while (true) {
        switch (sendSome(descriptor, bytes)) {
            case SocketStep::done:
                return Transfer::done;
            case SocketStep::failed:
                return Transfer::closed;
            case SocketStep::wouldBlock:
                if (!waitUntilReady(descriptor, POLLOUT, deadline)) {
                    return Transfer::timedOut;
                }
                break;
        }
    }
}

Transfer receiveByteWithin(int descriptor, char& byte, const QDeadlineTimer& deadline) {
    while (true) {
        const ssize_t received = ::recv(descriptor, &byte, 1, 0);
        if (received == 1) {
            return Transfer::done;
        }
        if (received == 0) {
            return Transfer::closed;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitUntilReady(descriptor, POLLIN, deadline)) {
                return Transfer::timedOut;
            }
        } else if (errno != EINTR) {
            return Transfer::closed;
        }
    }
}

}  // namespace

// A frame: the 4-byte length, then that many bytes; nothing longer than maxMessageBytes.
LocalServer::Reading SingleInstance::readFrame(const QByteArray& received) {
    LocalServer::Reading reading;
    if (received.size() < headerBytes) {
        reading.more = headerBytes - received.size();
        return reading;
    }
    const quint32 length = qFromBigEndian<quint32>(received.constData());
    if (length > static_cast<quint32>(maxMessageBytes - headerBytes)) {
        reading.refused = true;
        return reading;
    }
    reading.more = headerBytes + static_cast<qsizetype>(length) - received.size();
    if (reading.more == 0) {
        reading.message = received.sliced(headerBytes);
    }
    return reading;
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : SingleInstance(std::move(socketPath), Timing{}, parent) {}

SingleInstance::SingleInstance(QString socketPath, Timing timing, QObject* parent)
    : QObject(parent),
      socketPath_(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)),
      socketFile_(QFile::encodeName(localSocketPath(socketPath_))),
      timing_(timing),
      peerCheck_(&SingleInstance::peerIsThisUser) {}

SingleInstance::~SingleInstance() {
    if (thread_) {
        UserDefaults::setInstanceLockHeld(false);
        QMetaObject::invokeMethod(server_, &LocalServer::shutDown, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();  // the server goes as its thread finishes
    }
}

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
    peerCheck_ = check;
    if (server_ != nullptr) {
        server_->setPeerCheck(std::move(check));
    }
}

bool SingleInstance::isListening() const {
    return server_ != nullptr && server_->listening();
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
    const QByteArray lockFile = socketFile_ + ".lock";
    const QByteArray frame = frameFor(urls);
    // The running instance may still be starting, or listening again after losing its socket, or
    // busy with a flood of connections: ask again until the time is up.
    const QDeadlineTimer deadline(timing_.answerTimeoutMs);
    HandOver outcome = HandOver::nobodyListens;
    // Something at the lock's path that nobody can lock (another user's file, a directory): a
    // running instance puts its own lock file back and binds its socket again within a watch
    // interval, so the start waits that long for it before removing the thing itself.
    std::optional<QDeadlineTimer> unopenableSince;
    while (true) {
        const int remaining = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
        auto lock = LocalServerLock::acquire(lockFile, programName);
        // Nobody holds the lock: nobody runs, unless the running instance's lock file was removed
        // or replaced under it. A running instance answers on its socket; a socket left by a
        // process that ended refuses at once.
        outcome = handOver(frame, remaining);
        if (lock && outcome == HandOver::nobodyListens) {
            return becomePrimary(std::move(*lock));
        }
        if (outcome == HandOver::delivered) {
            return Role::secondary;
        }
        if (!lock && lock.error() == LocalServerLock::Refusal::unopenable &&
            outcome == HandOver::nobodyListens) {
            if (!unopenableSince) {
                unopenableSince = QDeadlineTimer(2 * timing_.watchIntervalMs + retryPauseMs);
            } else if (unopenableSince->hasExpired()) {
                if (!LocalServerLock::removeUnopenable(lockFile)) {
                    failureReason_ =
                        QStringLiteral(
                            "VembaKrolt cannot use its lock file %1. Remove it and start "
                            "VembaKrolt again.")
                            .arg(QDir::toNativeSeparators(QFile::decodeName(lockFile)));
                    return Role::failed;
                }
                continue;  // nothing stands there now: the next try takes the lock
            }
        }
        if (outcome == HandOver::noAnswer || deadline.hasExpired()) {
            break;
        }
        QThread::msleep(static_cast<unsigned long>(
            std::min<qint64>(retryPauseMs, std::max<qint64>(0, deadline.remainingTime()))));
    }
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

SingleInstance::Role SingleInstance::becomePrimary(LocalServerLock lock) {
    ::unlink(socketFile_.constData());  // a socket left by a process that ended
    std::optional<BoundLocalSocket> bound = bindLocalServerSocket(socketFile_);
    if (!bound) {
        failureReason_ = QStringLiteral("VembaKrolt could not open its socket %1.")
                             .arg(QDir::toNativeSeparators(socketPath_));
        return Role::failed;
    }
    LocalServer::Limits limits;
    limits.maxOpenConnections = maxOpenConnections;
    limits.messageTimeoutMs = timing_.frameTimeoutMs;
    limits.watchIntervalMs = timing_.watchIntervalMs;
    server_ = new LocalServer(QStringLiteral("single-instance"), socketFile_, limits,
                              std::move(lock), std::move(*bound), &SingleInstance::readFrame,
                              QByteArray(1, acknowledgement), peerCheck_);
    // To the owner's thread; it keeps the message until the application is ready for it.
    connect(server_, &LocalServer::messageReceived, this, &SingleInstance::receive,
            Qt::QueuedConnection);
    connect(server_, &LocalServer::replaced, this, &SingleInstance::replaced, Qt::QueuedConnection);
    // The preferences may clear a lock file no live process holds while no other instance can
    // write them: from now until another process takes the lock.
    UserDefaults::setInstanceLockHeld(true);
    connect(
        server_, &LocalServer::replaced, server_, [] { UserDefaults::setInstanceLockHeld(false); },
        Qt::DirectConnection);
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("single-instance"));
    server_->moveToThread(thread_.get());
    connect(thread_.get(), &QThread::finished, server_, &QObject::deleteLater);
    thread_->start();
    QMetaObject::invokeMethod(server_, &LocalServer::start, Qt::QueuedConnection);
    return Role::primary;
}

SingleInstance::HandOver SingleInstance::handOver(const QByteArray& frame, int timeoutMs) const {
    const auto address = localSocketAddress(QFile::decodeName(socketFile_));
    const UniqueFd socket = makeLocalSocket();
    if (!address || !socket.valid() ||
        !connectWithin(socket.get(), *address, std::min(connectTimeoutMs, timeoutMs))) {
        return HandOver::nobodyListens;
    }
    const QDeadlineTimer deadline(timeoutMs);
    switch (sendWithin(socket.get(), frame, deadline)) {
        case Transfer::closed:
            return HandOver::refused;  // over the connection cap, or the frame was not taken
        case Transfer::timedOut:
            return HandOver::noAnswer;
        case Transfer::done:
            break;
    }
    char answer = 0;
    switch (receiveByteWithin(socket.get(), answer, deadline)) {
        case Transfer::closed:
            return HandOver::refused;
        case Transfer::timedOut:
            return HandOver::noAnswer;
        case Transfer::done:
            break;
    }
    return answer == acknowledgement ? HandOver::delivered : HandOver::refused;
}

void SingleInstance::beginDelivery() {
    delivering_ = true;
    for (const QByteArray& body : std::exchange(waiting_, {})) {
        deliver(body);
    }
}

void SingleInstance::stopAnswering() {
    if (server_ != nullptr) {
        QMetaObject::invokeMethod(server_, &LocalServer::stopAnswering,
                                  Qt::BlockingQueuedConnection);
    }
}

void SingleInstance::receive(const QByteArray& body) {
    if (delivering_) {
        deliver(body);
    } else {
        waiting_.append(body);
    }
}

SingleInstance::Request SingleInstance::requestIn(const QByteArray& body) {
    Request request;
    request.activate = body.isEmpty();  // what a start without links sent before the word existed
    for (const QByteArray& line : body.split('\n')) {
        if (line == activateLine) {
            request.activate = true;
            continue;
        }
        if (line.isEmpty() || !isSchemeUrl(QString::fromUtf8(line.left(11)))) {
            continue;
        }
        if (request.urls.size() >= maxUrlsPerMessage) {
            break;
        }
        request.urls.push_back(line);
    }
    return request;
}

void SingleInstance::deliver(const QByteArray& body) {
    const Request request = requestIn(body);
    for (const QByteArray& url : request.urls) {
        Q_EMIT urlReceived(url);
    }
    if (request.activate) {
        Q_EMIT activationRequested();
    }
}

}  // namespace vk
