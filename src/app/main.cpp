// VembaKrolt: the tray application. One instance per user: a second start hands its
// "vembakrolt:" links to the running instance (or, without links, brings its dashboard forward)
// and exits.
#include "app/VembaKrolt_AppApp.h"
#include "platform/Crypto.h"
#include "platform/KeychainWorker.h"
#include "platform/SingleInstance.h"
#include "platform/SystemLog.h"
#include "platform/TerminationSignals.h"
#include "platform/TextCatalog.h"
#include "platform/UserDefaults.h"
#include "ui/common/FontDatabaseWarmUp.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <malloc.h>
#include <chrono>
#include <cstdio>
#include <optional>

namespace {

void tuneProcess() {
    // The process matches only a few short patterns, each once or twice (Qt's own file-name
    // filters among them): the regular-expression compiler to machine code would cost more time
    // to run than it saves, and keeps several hundred kilobytes of its code resident. The
    // interpreter runs them instead, unless the environment already says otherwise.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT")) {
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
    }
    // Half a dozen threads (Qt's network, proxy and bus threads, the pool's workers) allocate a
    // little each; with an allocation arena of their own apiece, each arena keeps its partly used
    // pages for the life of the process. Two arenas serve that load.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX")) {
        mallopt(M_ARENA_MAX, 2);
    }
}

// The running instance's life, from its start to what is written at its end; the event loop's
// status.
int runPrimary(QApplication& app, vk::SingleInstance& instance, const QStringList& arguments,
               const QList<QByteArray>& urls) {
    // The desktop's fonts are read meanwhile, off the thread that builds the windows.
    const vk::ui::FontDatabaseWarmUp fontWarmUp;
    // For the end-to-end test of later starts meeting a slow start: the start stands still
    // here, after listening, for as long as it says.
    if (const int holdMs = qEnvironmentVariableIntValue("VK_TEST_HOLD_START_MS"); holdMs > 0) {
        QThread::msleep(static_cast<unsigned long>(holdMs));
    }

    // The session's end (SIGTERM at logout), Ctrl+C and a closed terminal end the
    // application as Quit does, through what follows the event loop here.
    vk::TerminationSignals endSignals;
    std::optional<vk::VembaKrolt_AppApp> application(std::in_place, arguments);
    QObject::connect(&instance, &vk::SingleInstance::urlReceived, &*application,
                     [&application](const QByteArray& url) { application->open({url}); });
    // On a desktop without a tray this is how the running application is reached again.
    QObject::connect(&instance, &vk::SingleInstance::activationRequested, &*application,
                     [&application] { application->showDashboard(); });
    // A later start took the lock and the socket while both were gone from the runtime folder:
    // it runs and later starts reach it, so this one saves and leaves the way Quit does, and
    // one tray item stays.
    QObject::connect(&instance, &vk::SingleInstance::replaced, &*application, [] {
        vk::SystemLog(QStringLiteral("single-instance"))
            .write(vk::SystemLogLevel::warning,
                   QStringLiteral("another instance took over; quitting"));
        QApplication::quit();
    });
    // From the moment the end begins, later starts are no longer taken in: they wait for this
    // instance to go and then start afresh.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance,
                     [&instance] { instance.stopAnswering(); });
    application->start();
    application->open(urls);
    // What later starts handed over meanwhile comes after the links of this start.
    instance.beginDelivery();
    const int status = app.exec();
    // The end, whatever asked for it: a further signal now ends the process at once.
    endSignals.endUnderWay();
    // The windows go first, then the tray item, the chimes and the rest of the
    // application; what the preferences still hold back (another process holding a file's
    // lock) is then waited for a few seconds at most, with nothing left on screen that
    // stopped answering, and written or said in the log to be lost. Only then is the instance
    // lock let go (by the caller), so that a new start reads what this one wrote.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->hide();
    }
    application.reset();
    QApplication::sync();
    vk::UserDefaults::finishWrites();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    tuneProcess();
    // The first keyring read opens a session with a key exchange; the cipher library it uses is
    // readied meanwhile, while the window system connection is set up.
    const vk::crypto::BackgroundWarmUp cipherWarmUp;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VembaKrolt"));
    QApplication::setOrganizationName(QStringLiteral("VembaKrolt"));
    QApplication::setDesktopFileName(QStringLiteral("vembakrolt"));
    // Closing the last window keeps the tray item.
    QApplication::setQuitOnLastWindowClosed(false);
    vk::installTextCatalog();

    int status = 0;
    {
        const QStringList arguments = QApplication::arguments();
        const QList<QByteArray> urls = vk::SingleInstance::schemeUrls(arguments.mid(1));
        vk::SingleInstance instance;
        switch (instance.claim(urls)) {
            case vk::SingleInstance::Role::secondary:
                return 0;
            case vk::SingleInstance::Role::failed:
                // Never a second primary: two would write the same archive and preferences and show
                // two tray items. The person who started it learns why nothing opened.
                std::fprintf(stderr, "%s\n", qUtf8Printable(instance.failureReason()));
                vk::SystemLog(QStringLiteral("single-instance"))
                    .write(vk::SystemLogLevel::error,
                           QStringLiteral("start refused: no instance role"));
                return 1;
            case vk::SingleInstance::Role::primary:
                break;
        }
        status = runPrimary(app, instance, arguments, urls);
    }
    // The session's last keychain work (the saves a late purchase or Quit started) ends before
    // the application object and the bus go, or the process ends without them.
    return vk::endAfterKeychainWork(*vk::KeychainWorker::shared(), status, std::chrono::seconds(1));
}
