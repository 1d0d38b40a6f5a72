#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;
class QLocalSocket;

namespace vk {

// Keeps one running application per user. The first process listens on a socket in the user's
// runtime directory; a later process (started by the desktop for a "vembakrolt:" link, say) hands
// its URL arguments to the running one over that socket and exits.
//
// The socket is the user's alone (the runtime directory and the socket are user-only, and the
// peer's user id is checked); a message is one frame of at most maxMessageBytes holding URLs
// separated by newlines, and only arguments that start with "vembakrolt:" are sent or delivered.
// What the URLs are good for is the router's to decide (CallbackUrlRouter); nothing here logs them.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;
    static constexpr int maxUrlsPerMessage = 16;

    enum class Role {
        primary,    // this process is the running instance and listens
        secondary,  // another instance runs and has been handed the URLs
        failed,     // neither: no socket, or a running instance that does not answer
    };

    // `socketPath` empty: "vembakrolt.socket" in the user's runtime directory.
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultSocketPath();

    // The arguments that are links of the application's scheme, in order, at most
    // maxUrlsPerMessage of them and none longer than the frame.
    static QList<QByteArray> schemeUrls(const QStringList& arguments);

    // Becomes the running instance, or hands `urls` to the one that runs.
    Role claim(const QList<QByteArray>& urls);

    const QString& socketPath() const { return socketPath_; }

Q_SIGNALS:
    // One URL handed over by a later process, as received (percent-encoded text).
    void urlReceived(const QByteArray& encodedUrl);

private:
    bool listen();
    bool handOver(const QList<QByteArray>& urls);
    void accept();
    void readFrom(QLocalSocket* socket);

    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace vk
