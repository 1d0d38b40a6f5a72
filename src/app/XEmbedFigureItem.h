#pragma once

#include "platform/StatusItem.h"
#include "platform/StatusNotifierItem.h"

#include <QAbstractNativeEventFilter>
#include <QSize>
#include <QTimer>

#include <cstdint>
#include <memory>

class QMenu;

namespace vk {

// The figure as an icon of its own in an X11 tray (the XEmbed system-tray protocol), for panels
// that fit status-notifier icons into a square but give XEmbed icons the width they ask for (Xfce's
// panel): it sits beside the item's icon and reads like a label. It is as tall as the panel's
// icons, as wide as the figure, and filled with the panel's colour, since a tray without a
// compositor shows no transparency. A click asks for the popover, a right-click shows the menu.
//
// The window is a plain X window, not a toolkit one: the tray reparents, maps and sizes it, which a
// toolkit window takes for changes of its own. Its picture is its background pixmap, which the X
// server repaints by itself. Not for Wayland: show() is false there.
class XEmbedFigureItem final : public StatusItem, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit XEmbedFigureItem(StatusNotifierItem::PanelLookProvider panelLook,
                              QObject* parent = nullptr);
    ~XEmbedFigureItem() override;

    // Asks the screen's tray to embed the figure, now and, while the tray is still starting, again
    // for a while; false when the display is not X11.
    bool show() override;
    void setContent(const Content& content) override;
    const Content& content() const override { return content_; }
    void setMenu(std::vector<MenuEntry> entries) override;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    bool dock();
    // Draws at `placed`, the size the tray gave the window, or else at the size the figure needs
    // (and asks the tray for it).
    void redraw(QSize placed = {});

    StatusNotifierItem::PanelLookProvider panelLook_;
    StatusNotifierItem::PanelLook look_;
    Content content_;
    std::unique_ptr<QMenu> menu_;
    QTimer retry_;
    int attemptsLeft_ = 0;
    uint32_t window_ = 0;
    uint32_t pixmap_ = 0;
    QSize drawn_;
};

}  // namespace vk
