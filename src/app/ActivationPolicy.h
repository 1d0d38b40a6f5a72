#pragma once

#include <QObject>

#include <functional>

namespace vk {

// Whether the application counts as one with a main window (a taskbar entry) or as a tray-only
// application. The desktop decides the taskbar by itself from the windows that are shown, so this
// changes nothing on screen; it records the state the rest of the shell reasons about:
//   - regular at launch, when a main-capable window becomes active, and when a callback window
//     opens;
//   - back to accessory a moment after a window closes, when no visible main-capable window is
//     left (the delay lets the closing window disappear and a replacement appear first).
// The popover is never main-capable.
class ActivationPolicy final : public QObject {
    Q_OBJECT

public:
    enum class Policy { regular, accessory };

    static constexpr int closeCheckDelayMs = 100;

    // Tells whether any visible, main-capable window is left.
    using MainWindowProbe = std::function<bool()>;
    // Schedules `check` after `delayMs` on the main thread (a fake runs it when the test says).
    using Scheduler = std::function<void(int delayMs, std::function<void()> check)>;

    ActivationPolicy(MainWindowProbe hasMainWindow, Scheduler schedule, QObject* parent = nullptr);

    Policy policy() const { return policy_; }
    void setPolicy(Policy policy);

    void windowBecameActive(bool isMainCapable);
    void windowClosed();

Q_SIGNALS:
    void policyChanged(vk::ActivationPolicy::Policy policy);

private:
    MainWindowProbe hasMainWindow_;
    Scheduler schedule_;
    Policy policy_ = Policy::regular;
};

}  // namespace vk
