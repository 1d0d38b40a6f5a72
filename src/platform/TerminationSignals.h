#pragma once

#include <QObject>

class QSocketNotifier;

namespace vk {

// SIGTERM (the session's end, the service manager), SIGINT (Ctrl+C) and SIGHUP (the terminal
// gone) end the application the way Quit does: the first one quits the event loop, from the
// application's thread, so that what follows the loop (the windows going, the last writes, the
// chimes ended, the locks let go) runs as for Quit. A signal that comes once the end is under
// way (a second signal, or the first during Quit's own end) ends the process at once, by that
// signal.
//
// One per process, made on the application's thread after the application object; the
// signals keep their previous handling when it goes.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The event loop has ended and the end is under way: from now on a signal ends the process
    // at once.
    void endUnderWay();
    // The signal that asked for the end; 0 when none did.
    int received() const { return received_; }

Q_SIGNALS:
    // Emitted once, on the application's thread, before the event loop is asked to quit.
    void terminationRequested(int signal);

private:
    void readSignal();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

}  // namespace vk
