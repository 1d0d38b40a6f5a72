#pragma once

#include "platform/LocalSocket.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>

#include <sys/types.h>

class QSocketNotifier;

namespace vk {

// The native lock that makes one process the owner of a per-user socket, on a file of its own
// beside the socket. The kernel lets go of it when the holder ends, however it ends, so a file
// left behind keeps nobody out; the file carries its holder's record (process id, program, host)
// for whoever looks. A lock counts only while its file is the one at the path: one removed or
// replaced under it locks nothing.
class LocalServerLock {
public:
    enum class Refusal {
        held,        // another process holds the file at the path
        unopenable,  // the thing at the path cannot be opened as a lock file (another user's
                     // file, a directory, a link): nobody of ours can hold it either
    };

    LocalServerLock() = default;
    LocalServerLock(LocalServerLock&&) noexcept = default;
    LocalServerLock& operator=(LocalServerLock&& other) noexcept;
    LocalServerLock(const LocalServerLock&) = delete;
    LocalServerLock& operator=(const LocalServerLock&) = delete;
    ~LocalServerLock() { release(); }

    // The lock on the file at `path` (made when missing), its record naming `program`.
    static std::expected<LocalServerLock, Refusal> acquire(const QByteArray& path,
                                                           const QByteArray& program);

    // Removes what stands at `path` when it cannot be a lock file of ours (see Refusal), so that
    // the lock can be made there again; false when it cannot be removed.
    static bool removeUnopenable(const QByteArray& path);

    bool held() const { return descriptor_.valid(); }

    enum class Kept {
        unchanged,
        recordWritten,
        lockedAgain,
        // Something nobody can lock stands at the path and cannot be removed: this process
        // still holds the lock it had (on a file no longer at the path) and stays the owner.
        unopenable,
        takenByAnother,
    };

    // Makes sure the file at the path is still this lock's, with the record in it: a record lost
    // (the file emptied in place) is written again, a file removed or replaced is locked anew.
    Kept keep();

    // Removes the file while it is this lock's, then lets go: in this order, so that a process
    // that locks the file in between finds it gone from the path and tries again.
    void release();

private:
    QByteArray record() const;
    bool isAtPath() const;
    QByteArray readRecord() const;
    void writeRecord() const;

    QByteArray path_;
    QByteArray program_;
    UniqueFd descriptor_;
};

// A listening socket and the file it is bound to.
struct BoundLocalSocket {
    UniqueFd descriptor;
    dev_t device = 0;
    ino_t inode = 0;
};

// Binds and listens on `socketFile`, replacing whatever is there. The socket is bound in a private
// directory beside its place and moved there once it is the user's alone, so it is never reachable
// with a looser mode.
std::optional<BoundLocalSocket> bindLocalServerSocket(const QByteArray& socketFile);

// The owner's side of a per-user local socket, with the limits that keep it serving whatever
// clients do. It keeps few connections and none for long: a connection that sends no whole
// message within Limits::messageTimeoutMs is dropped, and beyond Limits::maxOpenConnections a new
// one is closed at once, so a flood of idle clients cannot use up the process's descriptors. Only
// peers the peer check allows (by default: processes of this user) are heard. When the server
// stops listening anyway (accept() failing, out of descriptors say, closes it and removes its
// socket file) or the socket file is removed or replaced, the watch binds it again, for as long
// as the lock is this process's. When another process holds the lock at the path and listens on
// the socket file there, it is the owner now: the server says so once (replaced()) and leaves
// both files to it.
//
// Everything happens in the event loop of the thread the server lives on, without blocking it.
class LocalServer final : public QObject {
    Q_OBJECT

public:
    struct Limits {
        int maxOpenConnections = 16;
        // How long a client may take to send its whole message.
        int messageTimeoutMs = 3000;
        // How often the listening socket and the lock file are checked.
        int watchIntervalMs = 1000;
    };

    // What a connection has sent so far amounts to: a whole message, a refusal (the connection is
    // dropped), or neither yet (read at most `more` further bytes; nothing past one message is
    // ever read).
    struct Reading {
        qsizetype more = 0;
        std::optional<QByteArray> message;
        bool refused = false;
    };
    using Framing = std::function<Reading(const QByteArray& received)>;
    using PeerCheck = std::function<bool(qintptr descriptor)>;

    // How one turn of reading a connection ended: its message is whole, the framing refused what
    // came, nothing more has come yet (the rest comes with a later turn), or the peer closed or
    // failed before the message was whole.
    enum class TurnEnd { whole, refused, waiting, closed };
    // recv() on the connection: at most `most` bytes into `into`; the count, 0 once the peer has
    // closed, or -1 with errno set.
    using Receive = std::function<ssize_t(char* into, size_t most)>;
    // One turn of reading: asks `receive` for what the message in `received` still lacks, as
    // `framing` says, and for no more, until the message is whole (then in `message`) or refused,
    // or nothing more comes now. Nothing past one message is ever asked for.
    static TurnEnd readTurn(QByteArray& received, const Framing& framing, const Receive& receive,
                            std::optional<QByteArray>& message);

    // `logCategory` names the server in the system log; `answer` goes back to the client once its
    // message is whole (nothing when empty).
    LocalServer(QString logCategory, QByteArray socketFile, Limits limits, LocalServerLock lock,
                BoundLocalSocket bound, Framing framing, QByteArray answer, PeerCheck peerCheck,
                QObject* parent = nullptr);
    ~LocalServer() override;

    // On the server's thread, once it runs: takes connections and starts the watch.
    void start();
    // On the server's thread: the socket file and the lock file go (unless another process has
    // put its own there), and so does every connection.
    void shutDown();
    // On the server's thread: the socket file and every connection go, no message is taken or
    // answered any more, and the lock stays until shutDown(). For an owner that is ending: later
    // starts find the lock held and nobody listening, and wait for the lock to go.
    void stopAnswering();

    // Any thread.
    bool listening() const { return listening_; }
    void setPeerCheck(PeerCheck check);

    // Checks the lock file and the socket now, as the watch does every interval.
    void watch();

Q_SIGNALS:
    // One whole message from an allowed peer, on the server's thread.
    void messageReceived(const QByteArray& message);
    // Another process holds the lock at the path and listens on the socket file there: it runs
    // in this process's place (both files were removed and it took the path before the watch put
    // them back). Said once, on the server's thread; the server then leaves both files alone.
    void replaced();

private:
    class Connection;

    void adopt(BoundLocalSocket bound);
    void watchListener();
    void stopListening();
    bool socketFileIsOurs() const;
    bool anotherSocketFileStands() const;
    void accept();
    void admit(UniqueFd descriptor);
    void drop(Connection* connection);
    void readFrom(Connection* connection);

    QString logCategory_;
    QByteArray socketFile_;
    Limits limits_;
    LocalServerLock lock_;
    Framing framing_;
    QByteArray answer_;
    bool lockLost_ = false;
    bool lockUnopenable_ = false;
    bool replaced_ = false;
    UniqueFd listener_;
    QSocketNotifier* listenerNotifier_ = nullptr;
    QTimer watch_{this};
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    std::atomic<bool> listening_ = false;
    int openConnections_ = 0;
    std::mutex peerCheckMutex_;
    PeerCheck peerCheck_;
};

}  // namespace vk
