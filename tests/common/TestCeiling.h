#pragma once

// The ceilings of the tests' waits. Qt Core only, so that every suite can use it.

#include <QtGlobal>

#include <chrono>

namespace vk::test {

// How long a test waits for a condition before it gives up. Every wait ends as soon as its
// condition holds, so a generous ceiling costs a passing test nothing; it only has to outlast a
// loaded machine (every suite in parallel, a sanitizer build, two slow cores). No test reads the
// time a wait took as a result. VK_TEST_TIME_SCALE (a positive whole number, set for the
// sanitizer build) multiplies every ceiling.
inline std::chrono::milliseconds ceiling(std::chrono::milliseconds base) {
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("VK_TEST_TIME_SCALE", &ok);
    return ok && scale > 1 ? base * scale : base;
}

// The ceiling of a wait for a signal or a condition, in the int milliseconds that QSignalSpy::wait
// and QTest::qWaitFor take.
inline int waitCeiling() {
    return static_cast<int>(ceiling(std::chrono::seconds(60)).count());
}

// Whether `spy` (a QSignalSpy made before the action that sends its signal) has caught it, waiting
// under the ceiling only when nothing has come yet: QSignalSpy::wait() waits for a signal still to
// come, so a wait that starts after an action that sent its signal at once (an answer already in)
// waits for a second one.
template <typename Spy>
bool signalCaught(Spy& spy) {
    return spy.count() > 0 || spy.wait(waitCeiling());
}

}  // namespace vk::test
