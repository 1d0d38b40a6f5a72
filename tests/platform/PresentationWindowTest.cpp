#include "platform/PresentationWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk::test {
namespace {

// A browser hand-off belongs to the active window, else the main window, else the first window on
// screen; with none of them there is nothing to start a sign-in from.
TEST(PresentationWindowTest, ActiveThenMainThenTheFirstVisibleWindow) {
    QObject active;
    QObject main;
    QObject first;
    QObject second;
    const struct {
        std::string name;
        QObject* active;
        QObject* main;
        QList<QObject*> visible;
        QObject* expected;
    } cases[] = {
        {"every candidate", &active, &main, {&first, &second}, &active},
        {"no active window", nullptr, &main, {&first, &second}, &main},
        {"only windows on screen", nullptr, nullptr, {&first, &second}, &first},
        {"a gap in the list", nullptr, nullptr, {nullptr, &second}, &second},
        {"an active window alone", &active, nullptr, {}, &active},
        {"nothing on screen", nullptr, nullptr, {}, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choosePresentationWindow(c.active, c.main, c.visible), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vk::test
