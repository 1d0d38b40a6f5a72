// Rewrites a preferences file until it is killed: the writer of the kill-during-write test.
// Arguments: the file, and a round number stored beside the changing list. Says "ready" once the
// first write has reached the file.
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: vk_preferences_writer <file> <round>\n", stderr);
        return 2;
    }
    vk::UserDefaults defaults(
        arguments.at(1), vk::SystemLog(QStringLiteral("preferences"),
                                       [](vk::SystemLogLevel, const QString&, const QString&) {}));
    defaults.setInteger(QStringLiteral("round"), arguments.at(2).toLongLong());
    bool announced = false;
    for (qsizetype size = 1;; size = size % 300 + 1) {
        // The file grows and shrinks, so that a torn write would cut a value short.
        QStringList payload;
        for (qsizetype i = 0; i < size; ++i) {
            payload.append(QStringLiteral("size-%1").arg(size));
        }
        if (!defaults.setStringList(QStringLiteral("payload"), payload)) {
            std::fputs("write failed\n", stderr);
            return 1;
        }
        if (!announced) {
            announced = true;
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
