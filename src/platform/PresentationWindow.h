#pragma once

#include <QList>
#include <QObject>

namespace vk {

// Which of the application's windows a browser hand-off (an OAuth sign-in, a RevenueCat
// connection) belongs to: the active window; else the main window; else the first visible window
// in the application's list of windows. Null when there is none of them. A sign-in started while
// no window is active (the user clicked into the browser or another program meanwhile) thus
// still belongs to a window of ours. The caller names the candidates, only windows on screen
// among them, so this layer needs no widgets.
QObject* choosePresentationWindow(QObject* active, QObject* main, const QList<QObject*>& visible);

}  // namespace vk
