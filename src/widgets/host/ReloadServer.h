#pragma once

#include "platform/LocalServer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace vk {

// The host's per-user socket, WidgetHostChannel::serverName() (in the user's runtime directory, a
// directory only the user can enter). A client writes one line and closes: "reload\n" (the
// application published a new snapshot) or "gallery\n" (a second start of the host asks the
// running one to open its gallery). Anything else, or more than a short line, is dropped with the
// connection, and so is every connection from a process of another user (the peer's credentials
// on the socket).
//
// One host per user: the host that listens holds a native lock on a file beside the socket, and a
// later host that finds it held leaves the desktop to the running one, however busy its socket
// is. The server has the limits of the application's own single-instance socket (LocalServer):
// few connections at once, none kept idle for long, and the socket bound again when its file
// goes.
class ReloadServer : public QObject {
    Q_OBJECT

public:
    static constexpr auto socketName = "vembakrolt-widget-host";
    static constexpr qsizetype maximumLineLength = 64;
    static constexpr int maxOpenConnections = 16;

    struct Timing {
        // How long a client may take to send its line.
        int lineTimeoutMs = 2000;
        // How often the socket file and the lock file are checked.
        int watchIntervalMs = 1000;
    };

    explicit ReloadServer(QObject* parent = nullptr);
    // Listens on `path` rather than the user's socket (tests).
    ReloadServer(QString path, Timing timing, QObject* parent = nullptr);
    ~ReloadServer() override;

    static QString socketPath();
    const QString& path() const { return path_; }

    enum class ListenResult { listening, anotherHostRuns, failed };
    // Takes the socket over unless another host runs (holds the lock, or answers on the socket).
    ListenResult listen();
    bool isListening() const;

    // Decides whether an accepted peer may speak (default: it runs as this user).
    void setPeerCheck(std::function<bool(qintptr descriptor)> check);
    // Whether the process on the other end of a connected local socket runs as this user.
    static bool peerIsThisUser(qintptr descriptor);

    // What a connection has sent so far amounts to, as the server reads lines: one line
    // (newline included), a refusal (more than a short line without one), or how many more bytes
    // may come.
    static LocalServer::Reading readLine(const QByteArray& received);

    // Sends one line to a running host; false when none answers.
    static bool send(const QByteArray& line, int timeoutMs = 1000);
    static bool send(const QString& path, const QByteArray& line, int timeoutMs);

Q_SIGNALS:
    void reloadRequested();
    void galleryRequested();

private:
    void dispatch(const QByteArray& line);

    QString path_;
    Timing timing_;
    LocalServer* server_ = nullptr;
    std::function<bool(qintptr)> peerCheck_;
};

}  // namespace vk
