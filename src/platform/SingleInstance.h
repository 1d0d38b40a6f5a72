#pragma once

#include "platform/LocalServer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace vk {

// Keeps one running application per user. The first process holds a lock beside the socket and
// listens on a socket in the user's runtime directory; a later process (started by the desktop
// for a "vembakrolt:" link, or from the application menu) hands its message to the running one
// over that socket and exits.
//
// A message is one frame: a 4-byte big-endian length, then at most maxMessageBytes of lines
// separated by newlines. A line is either a URL of the application's scheme (handed to the router)
// or the word "activate" (bring the dashboard forward: a start without links). The running
// instance answers a whole frame with one acknowledgement byte; a sender that gets none in time
// knows the owner is alive but does not answer, and must not become a second primary.
//
// The lock is a native lock on the file, which the kernel lets go of when its holder ends, so a
// file left behind keeps nobody out. A lock file removed or replaced while its owner runs (a
// temporary-file cleaner, an editor) carries no lock: a start that gets it asks the socket first
// and hands over when the running instance answers, and the running instance puts its own lock
// file back. Something at the lock's path that nobody can lock (another user's file, a directory)
// leaves the running instance its lock and its socket; a later start that finds nobody answering
// waits a little for the running instance to bind again, then removes the thing and runs.
//
// The lock file and the socket removed together leave a moment, until the running instance's
// watch puts them back, in which a start finds nobody and runs. The newer process then holds the
// lock at the path and listens there, so it is the one later starts reach; the older one learns
// it at its next watch (replaced()) and quits through its normal quit path, saving what it has.
// Within a watch interval and a quit one instance runs again, and a start meanwhile hands over
// to the newer one.
//
// The running instance serves the socket on a thread of its own from the moment it listens, so a
// later start is answered while the application is still starting; what it receives waits until
// beginDelivery() and is then delivered, in order, on the owner's thread.
//
// The socket is the user's alone (the runtime directory and the socket are user-only, and the
// peer's user id is checked). The server (LocalServer) keeps few connections and none for long: a
// connection that sends no whole frame within frameTimeoutMs is dropped, and beyond
// maxOpenConnections a new one is closed at once. When the socket file goes, it listens again.
// What the URLs are good for is the router's to decide (CallbackUrlRouter); nothing here logs them.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;
    static constexpr int maxUrlsPerMessage = 16;
    static constexpr int maxOpenConnections = 16;
    static constexpr char acknowledgement = '\x06';
    static constexpr auto activateLine = "activate";

    enum class Role {
        primary,    // this process is the running instance and listens
        secondary,  // another instance runs and acknowledged the message
        failed,     // neither: no socket, or a running instance that does not answer
    };

    struct Timing {
        // How long a client may take to send its whole frame.
        int frameTimeoutMs = 3000;
        // How long a later start waits for the running instance, connecting and answering.
        int answerTimeoutMs = 8000;
        // How often the listening socket is checked (still listening, file still ours).
        int watchIntervalMs = 1000;
    };

    // `socketPath` empty: "vembakrolt.socket" in the user's runtime directory.
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    SingleInstance(QString socketPath, Timing timing, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultSocketPath();

    // The arguments that are links of the application's scheme, in order, at most
    // maxUrlsPerMessage of them and none longer than the frame.
    static QList<QByteArray> schemeUrls(const QStringList& arguments);

    // Becomes the running instance, or hands `urls` to the one that runs (no URLs: asks it to
    // come forward). Blocks up to Timing::answerTimeoutMs while another instance is asked.
    Role claim(const QList<QByteArray>& urls);

    // The running instance is ready for what later starts send: what came since claim() is
    // delivered now, in the order it came, and anything later as it comes. Until then later
    // starts are answered and their messages kept.
    void beginDelivery();

    // The running instance is ending (its event loop is over): from now on it neither listens
    // nor answers, and keeps the lock until it goes, once what it writes at its end is written.
    // A later start meanwhile finds the lock held and nobody listening, asks again until the lock
    // goes (within Timing::answerTimeoutMs, which outlasts the end's bounded wait), and then runs
    // afresh: it never hands its message to an instance that no longer delivers it.
    void stopAnswering();

    // What a connection has sent so far amounts to, as the server reads frames: a whole frame's
    // body, a refusal (a length beyond the cap), or how many bytes the frame still lacks.
    static LocalServer::Reading readFrame(const QByteArray& received);

    // What one frame's body asks of the running instance: its links, in order (lines of the
    // application's scheme, at most maxUrlsPerMessage of them; other lines are ignored), and
    // whether it should come forward.
    struct Request {
        QList<QByteArray> urls;
        bool activate = false;
    };
    static Request requestIn(const QByteArray& body);

    // Why claim() failed, for the person who started the program; empty otherwise.
    const QString& failureReason() const { return failureReason_; }

    const QString& socketPath() const { return socketPath_; }
    bool isListening() const;

    // Decides whether an accepted peer may speak (default: it runs as this user). Called on the
    // server's thread.
    void setPeerCheck(std::function<bool(qintptr descriptor)> check);
    // Whether the process on the other end of a connected local socket runs as this user.
    static bool peerIsThisUser(qintptr descriptor);

Q_SIGNALS:
    // One URL handed over by a later process, as received (percent-encoded text).
    void urlReceived(const QByteArray& encodedUrl);
    // A later process was started without links: the running instance should come forward.
    void activationRequested();
    // Another process holds the lock and listens on the socket: it is the running instance now,
    // and this one should save and quit. Said at most once, on the owner's thread.
    void replaced();

private:
    enum class HandOver { delivered, nobodyListens, refused, noAnswer };

    HandOver handOver(const QByteArray& frame, int timeoutMs) const;
    Role becomePrimary(LocalServerLock lock);
    void receive(const QByteArray& body);
    void deliver(const QByteArray& body);

    QString socketPath_;
    QByteArray socketFile_;  // socketPath_ as the file system spells it
    Timing timing_;
    QString failureReason_;
    std::function<bool(qintptr)> peerCheck_;
    // While the process is the running instance: the server and the thread it runs on.
    std::unique_ptr<QThread> thread_;
    LocalServer* server_ = nullptr;
    bool delivering_ = false;
    QList<QByteArray> waiting_;
};

}  // namespace vk
