// A panel's item watcher for the end-to-end test: owns org.kde.StatusNotifierWatcher on the
// session bus, and for every item that registers prints its label, tool tip and title as they are
// now and after each change ("label=<text>", one property per line, flushed), so a script can
// wait for the figure. With --activate it also clicks the item once, at (100, 10), after it
// registered.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

// Asks the item for one property and returns at once; the line is printed from the event loop when
// the reply arrives. The prefix is the property name in lower case, so ToolTip gives "tooltip=".
// An error reply prints nothing.
void printProperty(const QString& service, const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierItem") << name;
    // The application is the parent, so a call still unanswered at exit is freed with it. The
    // handler copies name because this function has returned by the time it runs.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [name](auto* done) {
        const QDBusMessage reply = done->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // Get wraps the value in a D-Bus variant, which has to be opened before the property
            // itself can be read.
            const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
            QString text;
            if (name == QLatin1String("ToolTip")) {
                // (sa(iiay)ss): the title is the third member.
                const QDBusArgument argument = value.value<QDBusArgument>();
                QString iconName, title, description;
                argument.beginStructure();
                argument >> iconName;
                // The members can only be read in order, so the icon pictures are read and dropped
                // to reach the title behind them.
                argument.beginArray();
                while (!argument.atEnd()) {
                    int w = 0, h = 0;
                    QByteArray pixels;
                    argument.beginStructure();
                    argument >> w >> h >> pixels;
                    argument.endStructure();
                }
                argument.endArray();
                argument >> title >> description;
                argument.endStructure();
                text = title;
            } else {
                text = value.toString();
            }
            std::printf("%s=%s\n", name.toLower().toUtf8().constData(), text.toUtf8().constData());
            std::fflush(stdout);
        }
        // Outside the check above, so a failed call frees its watcher too. Deletion is deferred
        // because this runs inside the watcher's own signal.
        done->deleteLater();
    });
}

class Watcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    bool activate = false;
    // Always true, though no host is behind it, so that an item which checks for one still finds a
    // panel.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // The argument is used as a bus name, with the item expected at /StatusNotifierItem on it.
    void RegisterStatusNotifierItem(const QString& service) {
        std::printf("registered=%s\n", service.toUtf8().constData());
        std::fflush(stdout);
        const auto printAll = [service] {
            for (const char* name : {"XAyatanaLabel", "ToolTip", "Title"}) {
                printProperty(service, QString::fromLatin1(name));
            }
        };
        // Listening first, then reading: the bus keeps this connection's messages in order, so a
        // change the reads just missed still comes as a signal.
        service_ = service;
        // One slot serves the three signals, as it takes no arguments and reads everything again
        // anyway.
        for (const char* signal : {"XAyatanaNewLabel", "NewToolTip", "NewTitle"}) {
            QDBusConnection::sessionBus().connect(service, QStringLiteral("/StatusNotifierItem"),
                                                  QStringLiteral("org.kde.StatusNotifierItem"),
                                                  QString::fromLatin1(signal), this,
                                                  SLOT(itemChanged()));
        }
        printAll();
        if (activate) {
            // The delay runs without blocking the event loop, so replies and changes are still
            // printed meanwhile. "activated" means that the click was sent, not that the item
            // answered it.
            QTimer::singleShot(1500, this, [service] {
                QDBusMessage click = QDBusMessage::createMethodCall(
                    service, QStringLiteral("/StatusNotifierItem"),
                    QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
                click << 100 << 10;
                QDBusConnection::sessionBus().asyncCall(click);
                std::printf("activated\n");
                std::fflush(stdout);
            });
        }
    }
    void RegisterStatusNotifierHost(const QString&) {}

private Q_SLOTS:
    // The signal does not say which property changed here, so a new label alone prints all three
    // lines, the unchanged ones included.
    void itemChanged() {
        for (const char* name : {"XAyatanaLabel", "ToolTip", "Title"}) {
            printProperty(service_, QString::fromLatin1(name));
        }
    }

private:
    // The item registered last; itemChanged reads from this one, whichever item sent the signal.
    QString service_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Watcher watcher;
    watcher.activate = app.arguments().contains(QStringLiteral("--activate"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes up before the name is claimed, so a program that sees the name appear can
    // call it straight away. The activate flag is already set by then.
    if (!bus.registerObject(
            QStringLiteral("/StatusNotifierWatcher"), &watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "could not own org.kde.StatusNotifierWatcher\n");
        return 1;
    }
    // Printed only once the name is owned, so a script can wait for it before starting the item.
    // The flush matters because output to a pipe is otherwise held back in a buffer.
    std::printf("watching\n");
    std::fflush(stdout);
    return app.exec();
}

#include "FakeStatusNotifierWatcher.moc"
