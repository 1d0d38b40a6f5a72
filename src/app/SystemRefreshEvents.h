#pragma once

#include <QObject>

namespace vk {

// The system events after which the figures are worth reloading: the local calendar day
// changed, the computer woke from sleep, the application became active. The refresh
// coordinator listens to one of these; tests drive a plain instance by calling the emitters.
class SystemRefreshEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Begins watching the system. Called once by the coordinator's start; a second call does
    // nothing. The base class watches nothing: its signals come from whoever emits them.
    virtual void start() {}

Q_SIGNALS:
    void calendarDayChanged();
    void woke();
    void activated();
};

}  // namespace vk
