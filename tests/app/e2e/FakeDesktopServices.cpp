// The desktop services of the purchase-alert end to end, in one process:
// - a notification server (org.freedesktop.Notifications on the session bus) that shows nothing
//   and prints every call it receives, one line each, flushed:
//   "notify <id> <milliseconds since start> actions=<actions joined by ','> title=<summary>
//   body=<body, line breaks as ' / '>";
// - the login manager (org.freedesktop.login1 on the system bus, a private one in the test).
// It takes commands on standard input, one a line: "wake" announces a wake from sleep
// (PrepareForSleep(false)); "click <id>" clicks notification <id> (ActionInvoked "default").
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

#include <unistd.h>

namespace {

class NotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationServer(QDBusConnection bus) : bus_(std::move(bus)) { clock_.start(); }

    void click(uint id) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        bus_.send(signal);
    }

public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }

    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("VembaKrolt tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notification-server");
    }

    uint Notify(const QString& /*appName*/, uint replacesId, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& /*hints*/, int /*timeout*/) {
        const uint id = replacesId != 0 ? replacesId : ++lastId_;
        QString flatBody = body;
        flatBody.replace(QLatin1Char('\n'), QStringLiteral(" / "));
        std::printf("notify %u %lld actions=%s title=%s body=%s\n", id,
                    static_cast<long long>(clock_.elapsed()),
                    actions.join(QLatin1Char(',')).toUtf8().constData(),
                    summary.toUtf8().constData(), flatBody.toUtf8().constData());
        std::fflush(stdout);
        return id;
    }

    void CloseNotification(uint /*id*/) {}

private:
    QDBusConnection bus_;
    QElapsedTimer clock_;
    uint lastId_ = 0;
};

class LoginManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit LoginManager(QDBusConnection bus) : bus_(std::move(bus)) {}

    void wake() {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << false;
        bus_.send(signal);
    }

private:
    QDBusConnection bus_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusConnection system = QDBusConnection::systemBus();
    NotificationServer notifications(session);
    LoginManager login(system);
    if (!session.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                QDBusConnection::ExportAllSlots) ||
        !session.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "could not own org.freedesktop.Notifications\n");
        return 1;
    }
    if (!system.registerObject(QStringLiteral("/org/freedesktop/login1"), &login) ||
        !system.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "could not own org.freedesktop.login1\n");
        return 1;
    }

    // Read as it comes, not through a buffered stream: a line the stream read ahead would wait
    // for the next one.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QStringList words =
                QString::fromUtf8(pending.left(end)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            pending.remove(0, end + 1);
            if (words.value(0) == QLatin1String("wake")) {
                login.wake();
            } else if (words.value(0) == QLatin1String("click") && words.size() == 2) {
                notifications.click(words[1].toUInt());
            }
        }
    });
    std::printf("serving\n");
    std::fflush(stdout);
    return app.exec();
}

#include "FakeDesktopServices.moc"
