#pragma once

#include "platform/StatusNotifierItem.h"

#include <QImage>
#include <QRect>
#include <QString>

namespace vk {

// The panel the tray item sits in, as far as the desktop lets the application see it. On X11 the
// panels reserve a strip along a screen edge (the screen's free area stops short of it); that strip
// is read off the screen and its mean luminance says whether the panel is dark, its thickness how
// tall the icons are. Where nothing can be read (Wayland, a panel without a reserved strip), a
// Plasma desktop's panel follows the desktop's colour scheme, which the application palette
// carries; other desktops' panels are dark by default (GNOME, Xfce, Cinnamon, Budgie), so dark is
// the guess. The reading is kept until the screen's free area changes.
StatusNotifierItem::PanelLook guessPanelLook();

// The panel's look from a picture of its strip (`strip`, thickness = its shorter side).
StatusNotifierItem::PanelLook panelLookOf(const QImage& strip);

// The widest strip a panel reserves on a screen of `geometry` whose free area is `available`;
// empty when none.
QRect reservedPanelStrip(const QRect& geometry, const QRect& available);

// A folder holding the tray's symbolic icon, written from the application's resources, for hosts
// that look icons up by name; empty when it cannot be written.
QString trayIconThemePath();

}  // namespace vk
