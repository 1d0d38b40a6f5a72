/*
 * The first end signal becomes one byte in a pipe, because a signal handler may call very little;
 * a notifier on the read end then brings it into the event loop, where logging, emitting and
 * quitting are allowed. The handler works from the file-level atomics alone, which the constructor
 * sets before it installs the handler. The destructor goes the other way round: the previous
 * handlers return before the pipe closes.
 */
#include "platform/TerminationSignals.h"

#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iterator>

namespace vk {

namespace {

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

// Read and written by the handler: lock-free atomics and a descriptor, nothing else.
std::atomic<int> signalsSeen = 0;
std::atomic<bool> ending = false;
std::atomic<int> writeEnd = -1;
struct sigaction previous[std::size(handled)];

// The exit is reached only if the raised signal did not end the process; its status follows the
// shell's convention, such as 143 for SIGTERM (15).
void endAtOnce(int signal) {
    // The signal's own default action: the process ends as killed by it.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // The handler runs with its signal blocked: let it through.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void onSignal(int signal) {
    // The count is shared by the three signals and fetch_add answers its old value: SIGINT sees 0
    // and goes on, a SIGTERM after it sees 1 and ends the process.
    if (signalsSeen.fetch_add(1) > 0 || ending.load()) {
        endAtOnce(signal);
    }
    const int fd = writeEnd.load();
    const auto byte = static_cast<unsigned char>(signal);
    if (fd < 0 || ::write(fd, &byte, 1) != 1) {
        endAtOnce(signal);
    }
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // Non-blocking, so that neither the handler nor readSignal() can hang on the pipe.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The destructor takes -1 to mean that no handler was installed.
        pipe_[0] = pipe_[1] = -1;
        SystemLog(QStringLiteral("lifecycle"))
            .error(QStringLiteral("no pipe for the end signals; they end the process at once"));
        return;
    }
    signalsSeen = 0;
    ending = false;
    writeEnd = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignal(); });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // A call the signal interrupts carries on: the handler only writes a byte.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(handled); ++i) {
        ::sigaction(handled[i], &action, &previous[i]);
    }
}

TerminationSignals::~TerminationSignals() {
    if (pipe_[1] < 0) {
        return;
    }
    for (size_t i = 0; i < std::size(handled); ++i) {
        ::sigaction(handled[i], &previous[i], nullptr);
    }
    writeEnd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TerminationSignals::endUnderWay() {
    ending = true;
}

void TerminationSignals::readSignal() {
    unsigned char byte = 0;
    if (::read(pipe_[0], &byte, 1) != 1 || received_ != 0) {
        return;
    }
    received_ = byte;
    notifier_->setEnabled(false);
    SystemLog(QStringLiteral("lifecycle"))
        .write(SystemLogLevel::info,
               QStringLiteral("signal %1: ending as at Quit").arg(QString::number(received_)));
    Q_EMIT terminationRequested(received_);
    QCoreApplication::quit();
}

}  // namespace vk
