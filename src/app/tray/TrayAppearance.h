#pragma once

#include "platform/tray/StatusNotifierItem.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace vk {

// The panel the tray item sits in, as far as the desktop lets the application see it. On X11 the
// colour is read off the screen around the item itself, once its docked window is placed (a panel
// or a tray that covers only part of a screen edge shows the desktop beside it); before that, from
// the strip a panel reserves along a screen edge (the screen's free area stops short of it), whose
// thickness says how tall the icons are. Where nothing can be read (Wayland, a panel without a
// reserved strip), a Plasma desktop's panel follows the desktop's colour scheme, which the
// application palette carries; other desktops' panels are dark by default (GNOME, Xfce,
// Cinnamon, Budgie), so dark is the guess.
StatusNotifierItem::PanelLook guessPanelLook();

// Keeps the panel's look: read again when the item moves, when the screen's free area changes,
// and every few seconds while the application runs, since a panel's theme can change at any time
// and nothing announces it to other programs.
class TrayPanelLook final : public QObject {
    Q_OBJECT

public:
    static TrayPanelLook& instance();

    StatusNotifierItem::PanelLook current();
    // Where the item's docked window is, in screen pixels (empty while it is not placed), asked
    // at each reading, since a panel moves its icons without telling them; none forgets it.
    void setItemLocator(std::function<QRect()> locator);
    // Reads the panel again now; emits changed() when its look differs.
    void reread();

Q_SIGNALS:
    void changed();

private:
    TrayPanelLook();
    StatusNotifierItem::PanelLook read() const;

    QTimer poll_;
    std::function<QRect()> locator_;
    QRect geometry_;
    QRect available_;
    std::optional<StatusNotifierItem::PanelLook> look_;
};

// The panel's look from the pixels around the item's area (`around`, with the area itself at
// `area`, in the picture's coordinates): the most common colour outside the area.
StatusNotifierItem::PanelLook panelLookAround(const QImage& around, const QRect& area,
                                              int iconHeight);

// The panel's look from a picture of its strip (`strip`, thickness = its shorter side).
StatusNotifierItem::PanelLook panelLookOf(const QImage& strip);

// The widest strip a panel reserves on a screen of `geometry` whose free area is `available`;
// empty when none.
QRect reservedPanelStrip(const QRect& geometry, const QRect& available);

// A folder holding the tray's symbolic icon, written from the application's resources, for hosts
// that look icons up by name; empty when it cannot be written.
QString trayIconThemePath();

}  // namespace vk
