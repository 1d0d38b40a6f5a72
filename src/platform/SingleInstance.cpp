#include "platform/SingleInstance.h"

#include "platform/LocalPeer.h"

#include "platform/SystemLog.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk {

namespace {

constexpr int connectTimeoutMs = 1000;
constexpr int retryPauseMs = 200;
// How long a lock file may go without its owner's record before it counts as left behind.
constexpr qint64 ownerlessLockGraceMs = 5000;
// How long a later start waits before connecting again to a server whose backlog is full.
constexpr int connectRetryMs = 10;
constexpr qsizetype headerBytes = 4;
constexpr int listenBacklog = 50;
// Connections taken per wake-up, so that a flood does not hold the event loop.
constexpr int acceptBatch = 32;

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

// Removes a lock file that holds no owner's record: its writer ended between creating it and
// writing to it (killed, or the machine stopped before the record reached the disk). Without an
// age limit, which the running instance's lock must not have, QLockFile never counts such a file
// stale, and it would keep every later start out. An owner writes its record right after creating
// the file and holds a native lock on it from then on, which makes the removal fail; the grace
// covers the moment in between.
bool removeOwnerlessLock(QLockFile& lock, const QString& path) {
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application)) {
        return false;
    }
    const QFileInfo file(path);
    if (!file.exists() || std::abs(file.lastModified().msecsTo(QDateTime::currentDateTime())) <
                              ownerlessLockGraceMs) {
        return false;
    }
    if (!lock.removeStaleLockFile()) {
        return false;
    }
    log().write(SystemLogLevel::warning,
                QStringLiteral("removed a lock file left without its owner's record"));
    return true;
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

// One accepted client, read from the event loop until its frame is whole or its time is up.
class SingleInstance::Connection final : public QObject {
public:
    Connection(UniqueFd fd, QObject* parent)
        : QObject(parent),
          descriptor(std::move(fd)),
          readable(descriptor.get(), QSocketNotifier::Read) {
        expiry.setSingleShot(true);
    }

    UniqueFd descriptor;
    // Declared after the descriptor: they go before it is closed.
    QSocketNotifier readable;
    QTimer expiry;
    QByteArray received;
};

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : SingleInstance(std::move(socketPath), Timing{}, parent) {}

SingleInstance::SingleInstance(QString socketPath, Timing timing, QObject* parent)
    : QObject(parent),
      socketPath_(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)),
      socketFile_(QFile::encodeName(localSocketPath(socketPath_))),
      timing_(timing),
      peerCheck_(&SingleInstance::peerIsThisUser) {
    watch_.setInterval(timing_.watchIntervalMs);
    connect(&watch_, &QTimer::timeout, this, &SingleInstance::listenAgainWhenLost);
}

SingleInstance::~SingleInstance() {
    // The socket file goes with the server, unless another process has put its own there.
    if (isListening() && socketFileIsOurs()) {
        ::unlink(socketFile_.constData());
    }
    delete std::exchange(listenerNotifier_, nullptr);
    listener_.reset();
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
    peerCheck_ = std::move(check);
}

bool SingleInstance::isListening() const {
    return listener_.valid();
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
    const QString lockPath = socketPath_ + QStringLiteral(".lock");
    lock_ = std::make_unique<QLockFile>(lockPath);
    lock_->setStaleLockTime(0);
    const auto tryLock = [this, &lockPath] {
        return lock_->tryLock(0) || (removeOwnerlessLock(*lock_, lockPath) && lock_->tryLock(0));
    };
    const auto becomePrimary = [this] {
        ::unlink(socketFile_.constData());  // a socket left by a process that ended
        if (listen()) {
            return Role::primary;
        }
        failureReason_ = QStringLiteral("VembaKrolt could not open its socket %1.")
                             .arg(QDir::toNativeSeparators(socketPath_));
        lock_.reset();
        return Role::failed;
    };
    if (tryLock()) {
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
        if (tryLock()) {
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

// The socket is bound in a private directory beside its place and moved there once it is the
// user's alone, so it is never reachable with a looser mode; the move replaces whatever is left.
bool SingleInstance::listen() {
    const QString path = localSocketPath(socketPath_);
    QByteArray staging = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.XXXXXX";
    if (!localSocketAddress(path) || ::mkdtemp(staging.data()) == nullptr) {
        return false;
    }
    const auto removeStaging = qScopeGuard([&staging] { ::rmdir(staging.constData()); });
    const QByteArray staged = staging + "/s";
    const auto stagedAddress = localSocketAddress(QFile::decodeName(staged));
    UniqueFd socket = makeLocalSocket();
    if (!stagedAddress || !socket.valid() ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*stagedAddress),
               sizeof(*stagedAddress)) != 0) {
        return false;
    }
    const auto removeStaged = qScopeGuard([&staged] { ::unlink(staged.constData()); });
    if (::chmod(staged.constData(), S_IRUSR | S_IWUSR) != 0 ||
        ::listen(socket.get(), listenBacklog) != 0 ||
        ::rename(staged.constData(), socketFile_.constData()) != 0) {
        return false;
    }
    struct stat info {};
    if (::lstat(socketFile_.constData(), &info) == 0) {
        socketDevice_ = info.st_dev;
        socketInode_ = info.st_ino;
    }
    listener_ = std::move(socket);
    listenerNotifier_ = new QSocketNotifier(listener_.get(), QSocketNotifier::Read, this);
    connect(listenerNotifier_, &QSocketNotifier::activated, this, &SingleInstance::accept);
    watch_.start();
    return true;
}

// Connections already accepted stay: they belong to this object, not to the listening socket.
void SingleInstance::stopListening() {
    if (listenerNotifier_ != nullptr) {
        // This may run from the notifier's own signal: it goes once that has returned.
        listenerNotifier_->setEnabled(false);
        std::exchange(listenerNotifier_, nullptr)->deleteLater();
    }
    listener_.reset();
}

bool SingleInstance::socketFileIsOurs() const {
    struct stat info {};
    return ::lstat(socketFile_.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_dev == socketDevice_ && info.st_ino == socketInode_;
}

// A failing accept() stops the listening (see accept()); someone may also remove or replace the
// file. Either way later starts would find nobody: this process still holds the lock, so it
// binds the path again.
void SingleInstance::listenAgainWhenLost() {
    if (isListening() && socketFileIsOurs()) {
        return;
    }
    stopListening();
    ::unlink(socketFile_.constData());
    if (listen()) {
        log().write(SystemLogLevel::warning, QStringLiteral("socket lost; listening again"));
    } else {
        log().write(SystemLogLevel::error, QStringLiteral("socket lost; listening failed"));
        watch_.start();  // try again at the next tick
    }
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

void SingleInstance::accept() {
    for (int taken = 0; taken < acceptBatch && isListening(); ++taken) {
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        const int error = errno;
        if (client.valid()) {
            admit(std::move(client));
        } else if (error == EAGAIN || error == EWOULDBLOCK) {
            return;
        } else if (error != EINTR && error != ECONNABORTED) {
            // Out of descriptors or memory: the waiting connection would wake the event loop again
            // at once, and again. The server closes instead and the watch binds anew later.
            if (socketFileIsOurs()) {
                ::unlink(socketFile_.constData());
            }
            stopListening();
            return;
        }
    }
}

void SingleInstance::admit(UniqueFd descriptor) {
    if (openConnections_ >= maxOpenConnections || !peerCheck_(descriptor.get())) {
        return;  // closed here, unanswered
    }
    ++openConnections_;
    auto* connection = new Connection(std::move(descriptor), this);
    connect(&connection->readable, &QSocketNotifier::activated, connection,
            [this, connection] { readFrom(connection); });
    // A client that does not send its whole frame in time is not kept around.
    connect(&connection->expiry, &QTimer::timeout, connection,
            [this, connection] { drop(connection); });
    connection->expiry.start(timing_.frameTimeoutMs);
    readFrom(connection);
}

void SingleInstance::drop(Connection* connection) {
    connection->readable.setEnabled(false);
    connection->expiry.stop();
    connection->descriptor.reset();
    --openConnections_;
    // This may run from the connection's own notifier or timer: it goes once that has returned.
    connection->deleteLater();
}

// Reads what the frame still lacks and no more: one frame per connection, anything after it is
// not read. A partial frame waits in the connection until the rest comes or its time is up.
void SingleInstance::readFrom(Connection* connection) {
    QByteArray& received = connection->received;
    while (true) {
        qsizetype missing = headerBytes - received.size();
        if (missing <= 0) {
            const quint32 length = qFromBigEndian<quint32>(received.constData());
            if (length > static_cast<quint32>(maxMessageBytes - headerBytes)) {
                drop(connection);
                return;
            }
            missing = headerBytes + static_cast<qsizetype>(length) - received.size();
        }
        if (missing == 0) {
            break;
        }
        const qsizetype before = received.size();
        received.resize(before + missing);
        const ssize_t count = ::recv(connection->descriptor.get(), received.data() + before,
                                     static_cast<size_t>(missing), 0);
        const int error = errno;
        received.resize(before + std::max<qsizetype>(0, count));
        if (count < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            return;  // the rest comes later
        }
        if (count == 0 || (count < 0 && error != EINTR)) {
            drop(connection);  // closed, or failed, before the frame was whole
            return;
        }
    }
    const QByteArray body = received.sliced(headerBytes);
    ::send(connection->descriptor.get(), &acknowledgement, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(connection);
    deliver(body);
}

void SingleInstance::deliver(const QByteArray& body) {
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
