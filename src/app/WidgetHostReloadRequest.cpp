#include "app/WidgetHostReloadRequest.h"

#include "platform/LocalSocket.h"
#include "snapshot/WidgetHostChannel.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <optional>
#include <utility>

namespace vk {

namespace {

// A host that accepted but never reads must not keep the socket alive.
constexpr int giveUpAfterMs = 5000;
// How long to wait before connecting again to a host whose backlog is full.
constexpr int reconnectAfterMs = 50;

enum class Progress { finished, waitToConnect, waitToWrite };

// Connects (unless `connected` already) and writes what is left of `pending`, without blocking.
Progress advanceRequest(int socket, const sockaddr_un& address, bool& connected,
                        QByteArray& pending) {
    if (!connected) {
        const SocketStep step = connectLocalSocket(socket, address);
        if (step != SocketStep::done) {
            // No host, or none that takes connections, ends it here.
            return step == SocketStep::wouldBlock ? Progress::waitToConnect : Progress::finished;
        }
        connected = true;
    }
    QByteArrayView rest(pending);
    const SocketStep step = sendSome(socket, rest);
    pending.remove(0, pending.size() - rest.size());
    // A host that went away has nothing to tell anyone.
    return step == SocketStep::wouldBlock ? Progress::waitToWrite : Progress::finished;
}

// A request the host could not take at once, carried on from the event loop. It deletes itself
// when the request is out, fails or is given up.
class PendingReloadRequest final : public QObject {
public:
    PendingReloadRequest(UniqueFd socket, const sockaddr_un& address, bool connected,
                         QByteArray pending)
        : socket_(std::move(socket)),
          address_(address),
          connected_(connected),
          pending_(std::move(pending)),
          writable_(socket_.get(), QSocketNotifier::Write) {
        writable_.setEnabled(false);
        reconnect_.setSingleShot(true);
        giveUp_.setSingleShot(true);
        connect(&writable_, &QSocketNotifier::activated, this, &PendingReloadRequest::advance);
        connect(&reconnect_, &QTimer::timeout, this, &PendingReloadRequest::advance);
        connect(&giveUp_, &QTimer::timeout, this, &PendingReloadRequest::finish);
        giveUp_.start(giveUpAfterMs);
    }

    void waitFor(Progress progress) {
        switch (progress) {
            case Progress::finished:
                finish();
                break;
            case Progress::waitToConnect:
                reconnect_.start(reconnectAfterMs);
                break;
            case Progress::waitToWrite:
                writable_.setEnabled(true);
                break;
        }
    }

private:
    void advance() { waitFor(advanceRequest(socket_.get(), address_, connected_, pending_)); }

    void finish() {
        writable_.setEnabled(false);
        reconnect_.stop();
        giveUp_.stop();
        socket_.reset();
        deleteLater();  // may run from one of its own signals
    }

    UniqueFd socket_;
    sockaddr_un address_;
    bool connected_;
    QByteArray pending_;
    // Declared after the socket: they go before it is closed.
    QSocketNotifier writable_;
    QTimer reconnect_;
    QTimer giveUp_;
};

}  // namespace

void WidgetHostReloadRequest::send(const QString& serverName) {
    // No socket to be had, or a name too long for one: as quiet as a host that does not listen.
    const std::optional<sockaddr_un> address = localSocketAddress(localSocketPath(serverName));
    UniqueFd socket = makeLocalSocket();
    if (!address || !socket.valid()) {
        return;
    }
    bool connected = false;
    QByteArray pending = WidgetHostChannel::reloadRequest();
    const Progress progress = advanceRequest(socket.get(), *address, connected, pending);
    if (progress != Progress::finished) {
        auto* request =
            new PendingReloadRequest(std::move(socket), *address, connected, std::move(pending));
        request->waitFor(progress);
    }
    // Otherwise the request is out (or nobody listens) and the socket closes here.
}

}  // namespace vk
