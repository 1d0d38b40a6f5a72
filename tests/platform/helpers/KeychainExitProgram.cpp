// Ends while its keychain worker is busy: the program of the exit tests.
// Arguments: "reads" (twenty keychain reads against the session's Secret Service) or "held" (a
// piece of work that never ends), then how many milliseconds the event loop runs before quitting.
// Exits with 3 when its end went as main's does.
#include "platform/KeychainWorker.h"
#include "platform/SecretServiceKeychain.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool delayOk = false;
    const int delayMs = arguments.size() == 3 ? arguments.at(2).toInt(&delayOk) : 0;
    if (!delayOk ||
        (arguments.at(1) != QLatin1String("reads") && arguments.at(1) != QLatin1String("held"))) {
        std::fputs("usage: vk_keychain_exit_program reads|held <milliseconds>\n", stderr);
        return 2;
    }
    // A worker of its own, made the way the application's is: never destroyed.
    static auto* const worker = new vk::KeychainWorker;
    if (arguments.at(1) == QLatin1String("reads")) {
        auto keychain = std::make_shared<vk::SecretServiceKeychain>();
        for (int i = 0; i < 20; ++i) {
            worker->start([keychain] {
                return keychain->copy(QStringLiteral("vk-test.exit"), QStringLiteral("absent"))
                    .has_value();
            });
        }
    } else {
        worker->start([] {
            for (;;) {
                QThread::sleep(60);
            }
            return true;
        });
    }
    QTimer::singleShot(delayMs, &application, &QCoreApplication::quit);
    const int status = application.exec() == 0 ? 3 : 1;
    return vk::endAfterKeychainWork(*worker, status, std::chrono::seconds(1));
}
