// The chime player on command, for bench/chime-latency.py: each line "play" on standard input
// plays the bundled chime at once; the end of input ends the program once every chime is over.
//
//   vk_bench_chime_latency [<chime program>] <sound server address, e.g. unix:/path/to/socket>
#include "platform/media/ProcessSoundPlayer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fputs("usage: vk_bench_chime_latency [<chime program>] <sound server address>\n",
                   stderr);
        return 2;
    }
    vk::ProcessSoundPlayer::Options options;
    options.server = QByteArray(argv[argc - 1]);
    if (argc == 3) {
        options.program = QString::fromLocal8Bit(argv[1]);
    }
    vk::ProcessSoundPlayer player(vk::ProcessSoundPlayer::moneySoundUrl(), options);
    if (!player.load()) {
        std::fputs("no chime\n", stderr);
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            auto* waiting = new QTimer(&app);
            QObject::connect(waiting, &QTimer::timeout, [&player] {
                if (player.playsUnderWay() == 0) {
                    QCoreApplication::quit();
                }
            });
            waiting->start(20);
            return;
        }
        pending.append(buffer, static_cast<size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            if (pending.compare(0, end, "play") == 0 && !player.playFromStart()) {
                std::fputs("refused\n", stderr);
            }
            pending.erase(0, end + 1);
        }
    });
    return QCoreApplication::exec();
}
