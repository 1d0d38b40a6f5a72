// Ends as the application ends: a change made inside the event loop, then the end through the
// end signals and the preferences' last writes, in main()'s order. Arguments: the preferences
// file and the end's bound in milliseconds. Says "changed" once the change is made (in memory,
// its flush still to come), "ending" once the event loop is over, and "written" or "not written"
// after the last writes. Exits with the event loop's status.
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: vk_ending_program <file> <bound ms>\n", stderr);
        return 2;
    }
    vk::TerminationSignals endSignals;
    auto defaults = std::make_unique<vk::UserDefaults>(
        arguments.at(1),
        vk::SystemLog(QStringLiteral("preferences"),
                      [](vk::SystemLogLevel, const QString&, const QString& message) {
                          std::fprintf(stderr, "%s\n", qUtf8Printable(message));
                      }));
    QTimer::singleShot(0, &application, [&defaults] {
        defaults->setString(QStringLiteral("period"), QStringLiteral("lastMonth"));
        say("changed");
    });
    const int status = QCoreApplication::exec();
    endSignals.endUnderWay();
    say("ending");
    defaults.reset();
    const bool written =
        vk::UserDefaults::finishWrites(std::chrono::milliseconds(arguments.at(2).toLongLong()));
    say(written ? "written" : "not written");
    return status;
}
