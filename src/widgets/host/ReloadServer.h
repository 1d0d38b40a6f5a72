#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace vk {

// The host's per-user socket, $XDG_RUNTIME_DIR/vembakrolt-widget-host (a directory only the user
// can enter). A client writes one line and closes: "reload\n" (the application published a new
// snapshot) or "gallery\n" (a second start of the host asks the running one to open its gallery).
// Anything else, or more than a short line, is dropped with the connection, and so is every
// connection from a process of another user (the peer's credentials on the socket).
class ReloadServer : public QObject {
    Q_OBJECT

public:
    static constexpr auto socketName = "vembakrolt-widget-host";
    static constexpr qsizetype maximumLineLength = 64;

    explicit ReloadServer(QObject* parent = nullptr);
    ~ReloadServer() override;

    static QString socketPath();

    enum class ListenResult { listening, anotherHostRuns, failed };
    // Takes the socket over unless another host answers on it.
    ListenResult listen();

    // Decides whether an accepted peer may speak (default: it runs as this user).
    void setPeerCheck(std::function<bool(qintptr descriptor)> check);
    // Whether the process on the other end of a connected local socket runs as this user.
    static bool peerIsThisUser(qintptr descriptor);

    // Sends one line to a running host; false when none answers.
    static bool send(const QByteArray& line, int timeoutMs = 1000);

Q_SIGNALS:
    void reloadRequested();
    void galleryRequested();

private:
    void accept();
    void readLine(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
    std::function<bool(qintptr)> peerCheck_;
};

}  // namespace vk
