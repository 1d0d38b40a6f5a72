#pragma once

#include "platform/StatusItem.h"
#include "platform/StatusNotifierItem.h"

#include <QTimer>

#include <memory>

class QMenu;

namespace vk {

class XEmbedFigureWindow;

// The figure as an icon of its own in an X11 tray (the XEmbed system-tray protocol), for panels
// that fit status-notifier icons into a square but give XEmbed icons the width they ask for (Xfce's
// panel): it sits beside the item's icon and reads like a label. It is as tall as the panel's
// icons, as wide as the figure, and filled with the panel's colour, since a tray without a
// compositor shows no transparency. A click asks for the popover, a right-click shows the menu.
// Not for Wayland: show() is false there.
class XEmbedFigureItem final : public StatusItem {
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
    friend class XEmbedFigureWindow;
    bool dock();
    void resizeToFigure();

    StatusNotifierItem::PanelLookProvider panelLook_;
    StatusNotifierItem::PanelLook look_;
    Content content_;
    std::unique_ptr<XEmbedFigureWindow> window_;
    std::unique_ptr<QMenu> menu_;
    QTimer retry_;
    int attemptsLeft_ = 0;
};

}  // namespace vk
