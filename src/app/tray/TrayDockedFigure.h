#pragma once

#include "platform/tray/StatusNotifierItem.h"
#include "platform/tray/TrayFigure.h"
#include "platform/tray/TrayItem.h"

#include <QAbstractNativeEventFilter>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>

class QMenu;

namespace vk {

// The figure as an icon of its own in an X11 tray (the XEmbed system-tray protocol), for panels
// that fit status-notifier icons into a square (Xfce's, LXQt's) and for trays that show icons
// only: it sits beside the item's icon and reads like a label. It asks for the panel's icon height
// and the figure's width, and shows in the room the tray gives it the figure whole or in a
// shorter form that fits (TrayFigure), filled with the panel's colour, since a tray without a
// compositor shows no transparency. A click asks for the popover, a right-click shows the menu.
//
// The window is a plain X window, not a toolkit one: the tray reparents, maps and sizes it, which a
// toolkit window takes for changes of its own. Its picture is its background pixmap, which the X
// server repaints by itself. Not for Wayland: show() is false there.
//
// Where the tray gives room in which no form of the figure can be read (a cell too small for
// any form, or a large cell the tray shrinks to its icon size), the window is withdrawn rather than
// left empty beside the icon: the tool tip carries the figure. It is offered again when a later
// figure fits that room, or when a tray starts anew.
class TrayDockedFigure final : public TrayItem, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit TrayDockedFigure(StatusNotifierItem::PanelLookProvider panelLook,
                              QObject* parent = nullptr);
    ~TrayDockedFigure() override;

    // Asks the screen's tray to embed the figure, now and, while the tray is still starting, again
    // for a while; false when the display is not X11.
    bool show() override;
    void setContent(const Content& content) override;
    const Content& content() const override { return content_; }
    void setMenu(std::vector<MenuEntry> entries) override;

private:
    void createWindow();
    void destroyWindow();
    void withdraw(QSize room);
    // The room the whole figure needs at the panel's icon height.
    QSize wantedFor(const QString& figure) const;
    // Whether the window is docked in a room where the figure cannot be read.
    bool unreadableWhereItIs() const;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    bool dock();
    // Draws the figure for the room the tray gave the window, and asks for the room it needs.
    void redraw();
    void noteShownForm(const QString& figure, const std::optional<TrayFigure::Fit>& fit,
                       QSize room);
    void showPicture(const QImage& picture);
    void requestSize(QSize wanted);
    // The window's place on the screen; empty before the tray placed it.
    QRect screenArea() const;

    StatusNotifierItem::PanelLookProvider panelLook_;
    StatusNotifierItem::PanelLook look_;
    Content content_;
    std::unique_ptr<QMenu> menu_;
    QTimer retry_;
    QTimer withdrawal_;
    int attemptsLeft_ = 0;
    uint32_t window_ = 0;
    // The screen's tray selection, and the message a tray that takes it sends.
    uint32_t trayAtom_ = 0;
    uint32_t managerAtom_ = 0;
    uint32_t pixmap_ = 0;
    QSize requested_;
    QSize placed_;
    // The room of the tray the window was withdrawn from; invalid while it is docked.
    QSize withdrawnFrom_;
    // What the room allowed when last said: -1 not yet, 0 nothing, 1 the whole figure, 2 a
    // shorter form.
    int shown_ = -1;
};

}  // namespace vk
