#include "platform/SingleInstance.h"

#include "platform/LocalPeer.h"
#include "platform/LocalSocket.h"
#include "platform/SystemLog.h"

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

namespace {

// A listening socket and the file it is bound to.
struct BoundSocket {
    UniqueFd descriptor;
    dev_t device = 0;
    ino_t inode = 0;
};

// The socket is bound in a private directory beside its place and moved there once it is the
// user's alone, so it is never reachable with a looser mode; the move replaces whatever is left.
std::optional<BoundSocket> bindSocket(const QByteArray& socketFile) {
    QByteArray staging =
        QFile::encodeName(QFileInfo(QFile::decodeName(socketFile)).absolutePath()) + "/.XXXXXX";
    if (!localSocketAddress(QFile::decodeName(socketFile)) ||
        ::mkdtemp(staging.data()) == nullptr) {
        return std::nullopt;
    }
    const auto removeStaging = qScopeGuard([&staging] { ::rmdir(staging.constData()); });
    const QByteArray staged = staging + "/s";
    const auto stagedAddress = localSocketAddress(QFile::decodeName(staged));
    BoundSocket bound{makeLocalSocket()};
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

}  // namespace

// The native lock that makes one process the running instance, on a file of its own beside the
// socket. The kernel lets go of it when the holder ends, however it ends, so a file left behind
// keeps nobody out; the file carries its holder's record (process id, program, host) for whoever
// looks. A lock counts only while its file is the one at the path: one removed or replaced
// under it locks nothing.
class SingleInstance::Lock {
public:
    Lock() = default;
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&& other) noexcept {
        if (this != &other) {
            release();
            path_ = std::move(other.path_);
            descriptor_ = std::move(other.descriptor_);
        }
        return *this;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { release(); }

    // The lock on the file at `path` (made when missing), or nothing while another process holds
    // it or the file cannot be opened.
    static std::optional<Lock> acquire(const QByteArray& path) {
        // A holder that lets go removes its file first: the file locked here may have left the
        // path meanwhile, and then the one there now is tried.
        for (int attempt = 0; attempt < 16; ++attempt) {
            UniqueFd descriptor(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                                       S_IRUSR | S_IWUSR));
            if (!descriptor.valid()) {
                return std::nullopt;
            }
            int locked = -1;
            do {
                locked = ::flock(descriptor.get(), LOCK_EX | LOCK_NB);
            } while (locked != 0 && errno == EINTR);
            if (locked != 0) {
                return std::nullopt;
            }
            Lock lock;
            lock.path_ = path;
            lock.descriptor_ = std::move(descriptor);
            if (lock.isAtPath()) {
                lock.writeRecord();
                return lock;
            }
        }
        return std::nullopt;
    }

    bool held() const { return descriptor_.valid(); }

    enum class Kept { unchanged, recordWritten, lockedAgain, takenByAnother };

    // Makes sure the file at the path is still this lock's, with the record in it: a record lost
    // (the file emptied in place) is written again, a file removed or replaced is locked anew.
    // takenByAnother while another process holds the file now at the path.
    Kept keep() {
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
        std::optional<Lock> fresh = acquire(path_);
        if (!fresh) {
            return Kept::takenByAnother;
        }
        // The file this lock held is gone from the path: closing it removes nothing.
        descriptor_ = std::move(fresh->descriptor_);
        return Kept::lockedAgain;
    }

    // Removes the file while it is this lock's, then lets go: in this order, so that a process
    // that locks the file in between finds it gone from the path and tries again.
    void release() {
        if (held() && isAtPath()) {
            ::unlink(path_.constData());
        }
        descriptor_.reset();
    }

private:
    static QByteArray record() {
        static const QByteArray text = QByteArray::number(::getpid()) + "\nvembakrolt\n" +
                                       QSysInfo::machineHostName().toUtf8() + '\n';
        return text;
    }

    bool isAtPath() const {
        struct stat atPath {};
        struct stat ours {};
        return ::lstat(path_.constData(), &atPath) == 0 && ::fstat(descriptor_.get(), &ours) == 0 &&
               atPath.st_dev == ours.st_dev && atPath.st_ino == ours.st_ino;
    }

    QByteArray readRecord() const {
        QByteArray text(256, '\0');
        const ssize_t count = ::pread(descriptor_.get(), text.data(), text.size(), 0);
        text.resize(std::max<ssize_t>(0, count));
        return text;
    }

    void writeRecord() const {
        const QByteArray text = record();
        if (::ftruncate(descriptor_.get(), 0) == 0) {
            // Only for the eye: the lock is the native one, whatever the file says, so a short
            // write changes nothing.
            [[maybe_unused]] const ssize_t written =
                ::pwrite(descriptor_.get(), text.constData(), text.size(), 0);
        }
    }

    QByteArray path_;
    UniqueFd descriptor_;
};

namespace {

// One accepted client, read from the server's event loop until its frame is whole or its time is
// up.
class Connection final : public QObject {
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

}  // namespace

// The running instance's side of the socket, on a thread of its own: it answers later starts
// however long the application's own thread is busy (starting, say), and hands each message to
// the SingleInstance on that thread. Everything here happens in its event loop without blocking
// it.
class SingleInstance::Server final : public QObject {
public:
    Server(SingleInstance* owner, QByteArray socketFile, Timing timing, Lock lock,
           BoundSocket bound, std::function<bool(qintptr)> peerCheck)
        : owner_(owner),
          socketFile_(std::move(socketFile)),
          timing_(timing),
          lock_(std::move(lock)),
          peerCheck_(std::move(peerCheck)) {
        adopt(std::move(bound));
        watch_.setInterval(timing_.watchIntervalMs);
        connect(&watch_, &QTimer::timeout, this, &Server::watch);
    }

    // On the server's thread, once it runs.
    void start() {
        if (listener_.valid() && listenerNotifier_ == nullptr) {
            watchListener();
        }
        watch_.start();
    }

    // On the server's thread: the socket file and the lock file go (unless another process has
    // put its own there), and so does every connection.
    void shutDown() {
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

    bool listening() const { return listening_; }

    void setPeerCheck(std::function<bool(qintptr)> check) {
        const std::lock_guard lock(peerCheckMutex_);
        peerCheck_ = std::move(check);
    }

private:
    void adopt(BoundSocket bound) {
        listener_ = std::move(bound.descriptor);
        socketDevice_ = bound.device;
        socketInode_ = bound.inode;
        listening_ = true;
    }

    void watchListener() {
        listenerNotifier_ = new QSocketNotifier(listener_.get(), QSocketNotifier::Read, this);
        connect(listenerNotifier_, &QSocketNotifier::activated, this, &Server::accept);
    }

    // Connections already accepted stay: they belong to the server, not to the listening socket.
    void stopListening() {
        if (listenerNotifier_ != nullptr) {
            // This may run from the notifier's own signal: it goes once that has returned.
            listenerNotifier_->setEnabled(false);
            std::exchange(listenerNotifier_, nullptr)->deleteLater();
        }
        listener_.reset();
        listening_ = false;
    }

    bool socketFileIsOurs() const {
        struct stat info {};
        return ::lstat(socketFile_.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
               info.st_dev == socketDevice_ && info.st_ino == socketInode_;
    }

    // The lock file first: while it is removed or replaced, a later start would lock the one it
    // finds and, with nobody answering, run as a second instance. Then the socket: a failing
    // accept() stops the listening (see accept()); someone may also remove or replace the file.
    // Either way later starts would find nobody, so it is bound again, but only while the lock is
    // this process's: a process that holds it now listens in its own right, and binding over its
    // socket would only take turns with it.
    void watch() {
        switch (lock_.keep()) {
            case Lock::Kept::unchanged:
                lockLost_ = false;
                break;
            case Lock::Kept::recordWritten:
                log().write(SystemLogLevel::warning,
                            QStringLiteral("lock file emptied; its record written again"));
                break;
            case Lock::Kept::lockedAgain:
                lockLost_ = false;
                log().write(SystemLogLevel::warning,
                            QStringLiteral("lock file removed or replaced; locked again"));
                break;
            case Lock::Kept::takenByAnother:
                if (!std::exchange(lockLost_, true)) {
                    log().write(SystemLogLevel::warning,
                                QStringLiteral("lock file held by another process"));
                }
                return;
        }
        if (listener_.valid() && socketFileIsOurs()) {
            return;
        }
        stopListening();
        ::unlink(socketFile_.constData());
        if (std::optional<BoundSocket> bound = bindSocket(socketFile_)) {
            adopt(std::move(*bound));
            watchListener();
            log().write(SystemLogLevel::warning, QStringLiteral("socket lost; listening again"));
        } else {
            log().write(SystemLogLevel::error, QStringLiteral("socket lost; listening failed"));
        }
    }

    void accept() {
        for (int taken = 0; taken < acceptBatch && listener_.valid(); ++taken) {
            UniqueFd client(
                ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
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

    void admit(UniqueFd descriptor) {
        bool allowed = false;
        {
            const std::lock_guard lock(peerCheckMutex_);
            allowed = peerCheck_(descriptor.get());
        }
        if (openConnections_ >= maxOpenConnections || !allowed) {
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

    void drop(Connection* connection) {
        connection->readable.setEnabled(false);
        connection->expiry.stop();
        connection->descriptor.reset();
        --openConnections_;
        // This may run from the connection's own notifier or timer: it goes once that has
        // returned.
        connection->deleteLater();
    }

    // Reads what the frame still lacks and no more: one frame per connection, anything after it
    // is not read. A partial frame waits in the connection until the rest comes or its time is up.
    void readFrom(Connection* connection) {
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
        // To the owner's thread; it keeps the message until the application is ready for it.
        QMetaObject::invokeMethod(
            owner_, [owner = owner_, body] { owner->receive(body); }, Qt::QueuedConnection);
    }

    SingleInstance* owner_;
    QByteArray socketFile_;
    Timing timing_;
    Lock lock_;
    bool lockLost_ = false;
    UniqueFd listener_;
    QSocketNotifier* listenerNotifier_ = nullptr;
    QTimer watch_{this};
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    std::atomic<bool> listening_ = false;
    int openConnections_ = 0;
    std::mutex peerCheckMutex_;
    std::function<bool(qintptr)> peerCheck_;
};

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
        QMetaObject::invokeMethod(server_, &Server::shutDown, Qt::BlockingQueuedConnection);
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
    while (true) {
        const int remaining = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
        if (std::optional<Lock> lock = Lock::acquire(lockFile)) {
            // Nobody holds the lock: nobody runs, unless the running instance's lock file was
            // removed or replaced under it. A running instance answers on its socket; a socket
            // left by a process that ended refuses at once.
            outcome = handOver(frame, remaining);
            if (outcome == HandOver::nobodyListens) {
                return becomePrimary(std::move(*lock));
            }
        } else {
            outcome = handOver(frame, remaining);
        }
        if (outcome == HandOver::delivered) {
            return Role::secondary;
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

SingleInstance::Role SingleInstance::becomePrimary(Lock lock) {
    ::unlink(socketFile_.constData());  // a socket left by a process that ended
    std::optional<BoundSocket> bound = bindSocket(socketFile_);
    if (!bound) {
        failureReason_ = QStringLiteral("VembaKrolt could not open its socket %1.")
                             .arg(QDir::toNativeSeparators(socketPath_));
        return Role::failed;
    }
    server_ =
        new Server(this, socketFile_, timing_, std::move(lock), std::move(*bound), peerCheck_);
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("single-instance"));
    server_->moveToThread(thread_.get());
    connect(thread_.get(), &QThread::finished, server_, &QObject::deleteLater);
    thread_->start();
    QMetaObject::invokeMethod(server_, &Server::start, Qt::QueuedConnection);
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

void SingleInstance::receive(const QByteArray& body) {
    if (delivering_) {
        deliver(body);
    } else {
        waiting_.append(body);
    }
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
