/*
 * Takes the first non-null candidate by pointer test alone, without checking that it is visible.
 */
#include "platform/PresentationWindow.h"

namespace vk {

QObject* choosePresentationWindow(QObject* active, QObject* main, const QList<QObject*>& visible) {
    if (active != nullptr) {
        return active;
    }
    if (main != nullptr) {
        return main;
    }
    for (QObject* window : visible) {
        // Null entries are passed over: {null, B} yields B.
        if (window != nullptr) {
            return window;
        }
    }
    return nullptr;
}

}  // namespace vk
