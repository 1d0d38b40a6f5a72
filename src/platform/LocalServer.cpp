#include "platform/LocalServer.h"

#include "platform/SystemLog.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk {

namespace {

constexpr int listenBacklog = 50;
// Connections taken per wake-up, so that a flood does not hold the event loop.
constexpr int acceptBatch = 32;
// A holder that lets go removes its file first: the file locked may have left the path meanwhile,
// and then the one there now is tried, this many times at most.
constexpr int lockAttempts = 16;

}  // namespace

LocalServerLock& LocalServerLock::operator=(LocalServerLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        program_ = std::move(other.program_);
        descriptor_ = std::move(other.descriptor_);
    }
    return *this;
}

std::expected<LocalServerLock, LocalServerLock::Refusal> LocalServerLock::acquire(
    const QByteArray& path, const QByteArray& program) {
    for (int attempt = 0; attempt < lockAttempts; ++attempt) {
        UniqueFd descriptor(
            ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
        if (!descriptor.valid()) {
            return std::unexpected(Refusal::unopenable);
        }
        int locked = -1;
        do {
            locked = ::flock(descriptor.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            return std::unexpected(errno == EWOULDBLOCK ? Refusal::held : Refusal::unopenable);
        }
        LocalServerLock lock;
        lock.path_ = path;
        lock.program_ = program;
        lock.descriptor_ = std::move(descriptor);
        if (lock.isAtPath()) {
            lock.writeRecord();
            return lock;
        }
    }
    return std::unexpected(Refusal::held);
}

bool LocalServerLock::removeUnopenable(const QByteArray& path) {
    // Only what cannot be a lock file: a file we can open and lock may be another process's lock,
    // and removing it would let two owners run. (The directory is the user's own, so the entry
    // can go whoever owns it; a directory goes only while it is empty.)
    const UniqueFd probe(::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (probe.valid()) {
        return false;
    }
    if (errno == ENOENT) {
        return true;
    }
    return ::unlink(path.constData()) == 0 || errno == ENOENT ||
           ((errno == EISDIR || errno == EPERM) && ::rmdir(path.constData()) == 0);
}

LocalServerLock::Kept LocalServerLock::keep() {
    if (!held()) {
        return Kept::takenByAnother;
    }
    if (isAtPath()) {
        if (readRecord() == record()) {
            return Kept::unchanged;
        }
        writeRecord();
        return Kept::recordWritten;
    }
    auto fresh = acquire(path_, program_);
    if (!fresh && fresh.error() == Refusal::unopenable && removeUnopenable(path_)) {
        fresh = acquire(path_, program_);
    }
    if (!fresh) {
        // Where nothing can be locked at the path, nobody else holds it: the lock this process
        // has (on the file that left the path) keeps it the owner.
        return fresh.error() == Refusal::held ? Kept::takenByAnother : Kept::unopenable;
    }
    // The file this lock held is gone from the path: closing it removes nothing.
    descriptor_ = std::move(fresh->descriptor_);
    return Kept::lockedAgain;
}

void LocalServerLock::release() {
    if (held() && isAtPath()) {
        ::unlink(path_.constData());
    }
    descriptor_.reset();
}

QByteArray LocalServerLock::record() const {
    static const QByteArray pidAndHost = QByteArray::number(::getpid()) + '\n';
    static const QByteArray host = QSysInfo::machineHostName().toUtf8() + '\n';
    return pidAndHost + program_ + '\n' + host;
}

bool LocalServerLock::isAtPath() const {
    struct stat atPath {};
    struct stat ours {};
    return ::lstat(path_.constData(), &atPath) == 0 && ::fstat(descriptor_.get(), &ours) == 0 &&
           atPath.st_dev == ours.st_dev && atPath.st_ino == ours.st_ino;
}

QByteArray LocalServerLock::readRecord() const {
    QByteArray text(256, '\0');
    const ssize_t count = ::pread(descriptor_.get(), text.data(), text.size(), 0);
    text.resize(std::max<ssize_t>(0, count));
    return text;
}

void LocalServerLock::writeRecord() const {
    const QByteArray text = record();
    if (::ftruncate(descriptor_.get(), 0) == 0) {
        // Only for the eye: the lock is the native one, whatever the file says, so a short write
        // changes nothing.
        [[maybe_unused]] const ssize_t written =
            ::pwrite(descriptor_.get(), text.constData(), text.size(), 0);
    }
}

std::optional<BoundLocalSocket> bindLocalServerSocket(const QByteArray& socketFile) {
    QByteArray staging =
        QFile::encodeName(QFileInfo(QFile::decodeName(socketFile)).absolutePath()) + "/.XXXXXX";
    if (!localSocketAddress(QFile::decodeName(socketFile)) ||
        ::mkdtemp(staging.data()) == nullptr) {
        return std::nullopt;
    }
    const auto removeStaging = qScopeGuard([&staging] { ::rmdir(staging.constData()); });
    const QByteArray staged = staging + "/s";
    const auto stagedAddress = localSocketAddress(QFile::decodeName(staged));
    BoundLocalSocket bound{makeLocalSocket()};
    if (!stagedAddress || !bound.descriptor.valid() ||
        ::bind(bound.descriptor.get(), reinterpret_cast<const sockaddr*>(&*stagedAddress),
               sizeof(*stagedAddress)) != 0) {
        return std::nullopt;
    }
    const auto removeStaged = qScopeGuard([&staged] { ::unlink(staged.constData()); });
    if (::chmod(staged.constData(), S_IRUSR | S_IWUSR) != 0 ||
        ::listen(bound.descriptor.get(), listenBacklog) != 0 ||
        ::rename(staged.constData(), socketFile.constData()) != 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(socketFile.constData(), &info) == 0) {
        bound.device = info.st_dev;
        bound.inode = info.st_ino;
    }
    return bound;
}

// One accepted client, read until its message is whole or its time is up.
class LocalServer::Connection final : public QObject {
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

LocalServer::LocalServer(QString logCategory, QByteArray socketFile, Limits limits,
                         LocalServerLock lock, BoundLocalSocket bound, Framing framing,
                         QByteArray answer, PeerCheck peerCheck, QObject* parent)
    : QObject(parent),
      logCategory_(std::move(logCategory)),
      socketFile_(std::move(socketFile)),
      limits_(limits),
      lock_(std::move(lock)),
      framing_(std::move(framing)),
      answer_(std::move(answer)),
      peerCheck_(std::move(peerCheck)) {
    adopt(std::move(bound));
    watch_.setInterval(limits_.watchIntervalMs);
    connect(&watch_, &QTimer::timeout, this, &LocalServer::watch);
}

LocalServer::~LocalServer() = default;

void LocalServer::start() {
    if (listener_.valid() && listenerNotifier_ == nullptr) {
        watchListener();
    }
    watch_.start();
}

void LocalServer::shutDown() {
    watch_.stop();
    if (listener_.valid() && socketFileIsOurs()) {
        ::unlink(socketFile_.constData());
    }
    delete std::exchange(listenerNotifier_, nullptr);
    listener_.reset();
    listening_ = false;
    const QObjectList all = children();
    for (QObject* child : all) {
        delete dynamic_cast<Connection*>(child);
    }
    lock_.release();
}

void LocalServer::stopAnswering() {
    watch_.stop();
    if (listener_.valid() && socketFileIsOurs()) {
        ::unlink(socketFile_.constData());
    }
    stopListening();
    const QObjectList all = children();
    for (QObject* child : all) {
        delete dynamic_cast<Connection*>(child);
    }
}

void LocalServer::setPeerCheck(PeerCheck check) {
    const std::lock_guard lock(peerCheckMutex_);
    peerCheck_ = std::move(check);
}

void LocalServer::adopt(BoundLocalSocket bound) {
    listener_ = std::move(bound.descriptor);
    socketDevice_ = bound.device;
    socketInode_ = bound.inode;
    listening_ = true;
}

void LocalServer::watchListener() {
    listenerNotifier_ = new QSocketNotifier(listener_.get(), QSocketNotifier::Read, this);
    connect(listenerNotifier_, &QSocketNotifier::activated, this, &LocalServer::accept);
}

// Connections already accepted stay: they belong to the server, not to the listening socket.
void LocalServer::stopListening() {
    if (listenerNotifier_ != nullptr) {
        // This may run from the notifier's own signal: it goes once that has returned.
        listenerNotifier_->setEnabled(false);
        std::exchange(listenerNotifier_, nullptr)->deleteLater();
    }
    listener_.reset();
    listening_ = false;
}

bool LocalServer::socketFileIsOurs() const {
    struct stat info {};
    return ::lstat(socketFile_.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_dev == socketDevice_ && info.st_ino == socketInode_;
}

bool LocalServer::anotherSocketFileStands() const {
    struct stat info {};
    return ::lstat(socketFile_.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           !(info.st_dev == socketDevice_ && info.st_ino == socketInode_);
}

// The lock file first: while it is removed or replaced, a later start would lock the one it finds
// and, with nobody answering, run as a second owner. Then the socket: a failing accept() stops
// the listening (see accept()); someone may also remove or replace the file. Either way later
// starts would find nobody, so it is bound again, but only while the lock is this process's: a
// process that holds it now listens in its own right, and binding over its socket would only take
// turns with it. Something at the lock's path that nobody can lock leaves the lock this process
// has: the socket is still looked after, since it is all later starts can reach. A process that
// holds the lock now and listens at the path is the owner; this one is told to leave.
void LocalServer::watch() {
    const SystemLog log(logCategory_);
    switch (lock_.keep()) {
        case LocalServerLock::Kept::unchanged:
            lockLost_ = false;
            lockUnopenable_ = false;
            break;
        case LocalServerLock::Kept::recordWritten:
            log.write(SystemLogLevel::warning,
                      QStringLiteral("lock file emptied; its record written again"));
            break;
        case LocalServerLock::Kept::lockedAgain:
            lockLost_ = false;
            lockUnopenable_ = false;
            log.write(SystemLogLevel::warning,
                      QStringLiteral("lock file removed or replaced; locked again"));
            break;
        case LocalServerLock::Kept::unopenable:
            if (!std::exchange(lockUnopenable_, true)) {
                log.write(SystemLogLevel::warning,
                          QStringLiteral("lock file replaced by one that cannot be opened"));
            }
            break;
        case LocalServerLock::Kept::takenByAnother:
            if (!std::exchange(lockLost_, true)) {
                log.write(SystemLogLevel::warning,
                          QStringLiteral("lock file held by another process"));
            }
            // A start that holds the lock only while it hands its message over finds this
            // process's socket and leaves. One that listens has become the owner: a second one
            // would stay unreachable, beside it.
            if (!replaced_ && anotherSocketFileStands()) {
                replaced_ = true;
                log.write(SystemLogLevel::warning,
                          QStringLiteral("another process owns the lock file and the socket"));
                Q_EMIT replaced();
            }
            return;
    }
    if (listener_.valid() && socketFileIsOurs()) {
        return;
    }
    stopListening();
    ::unlink(socketFile_.constData());
    if (std::optional<BoundLocalSocket> bound = bindLocalServerSocket(socketFile_)) {
        adopt(std::move(*bound));
        watchListener();
        log.write(SystemLogLevel::warning, QStringLiteral("socket lost; listening again"));
    } else {
        log.write(SystemLogLevel::error, QStringLiteral("socket lost; listening failed"));
    }
}

void LocalServer::accept() {
    for (int taken = 0; taken < acceptBatch && listener_.valid(); ++taken) {
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        const int error = errno;
        if (client.valid()) {
            admit(std::move(client));
        } else if (error == EAGAIN || error == EWOULDBLOCK) {
            return;
        } else if (error != EINTR && error != ECONNABORTED) {
            // Out of descriptors or memory: the waiting connection would wake the event loop
            // again at once, and again. The server closes instead and the watch binds anew.
            if (socketFileIsOurs()) {
                ::unlink(socketFile_.constData());
            }
            stopListening();
            return;
        }
    }
}

void LocalServer::admit(UniqueFd descriptor) {
    bool allowed = false;
    {
        const std::lock_guard lock(peerCheckMutex_);
        allowed = peerCheck_(descriptor.get());
    }
    if (openConnections_ >= limits_.maxOpenConnections || !allowed) {
        return;  // closed here, unanswered
    }
    ++openConnections_;
    auto* connection = new Connection(std::move(descriptor), this);
    connect(&connection->readable, &QSocketNotifier::activated, connection,
            [this, connection] { readFrom(connection); });
    // A client that does not send its whole message in time is not kept around.
    connect(&connection->expiry, &QTimer::timeout, connection,
            [this, connection] { drop(connection); });
    connection->expiry.start(limits_.messageTimeoutMs);
    readFrom(connection);
}

void LocalServer::drop(Connection* connection) {
    connection->readable.setEnabled(false);
    connection->expiry.stop();
    connection->descriptor.reset();
    --openConnections_;
    // This may run from the connection's own notifier or timer: it goes once that has returned.
    connection->deleteLater();
}

LocalServer::TurnEnd LocalServer::readTurn(QByteArray& received, const Framing& framing,
                                           const Receive& receive,
                                           std::optional<QByteArray>& message) {
    Reading reading = framing(received);
    while (!reading.message && !reading.refused) {
        const qsizetype before = received.size();
        received.resize(before + reading.more);
        const ssize_t count = receive(received.data() + before, static_cast<size_t>(reading.more));
        const int error = errno;
        received.resize(before + std::max<qsizetype>(0, count));
        if (count < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            return TurnEnd::waiting;  // the rest comes later
        }
        if (count == 0 || (count < 0 && error != EINTR)) {
            return TurnEnd::closed;  // closed, or failed, before the message was whole
        }
        reading = framing(received);
    }
    if (reading.refused) {
        return TurnEnd::refused;
    }
    message = std::move(reading.message);
    return TurnEnd::whole;
}

// Reads what the message still lacks and no more: one message per connection, anything after it
// is not read. A partial message waits in the connection until the rest comes or its time is up.
void LocalServer::readFrom(Connection* connection) {
    const int descriptor = connection->descriptor.get();
    std::optional<QByteArray> message;
    const TurnEnd end = readTurn(
        connection->received, framing_,
        [descriptor](char* into, size_t most) { return ::recv(descriptor, into, most, 0); },
        message);
    if (end == TurnEnd::waiting) {
        return;
    }
    if (end == TurnEnd::whole && !answer_.isEmpty()) {
        ::send(descriptor, answer_.constData(), static_cast<size_t>(answer_.size()),
               MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    drop(connection);
    if (end == TurnEnd::whole) {
        Q_EMIT messageReceived(*message);
    }
}

}  // namespace vk
