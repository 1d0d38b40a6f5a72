#pragma once

#include "platform/tray/TrayItem.h"

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace vk {

// The tray item through the toolkit's tray icon, for desktops whose panel does not speak the
// StatusNotifierItem protocol: icon and tool tip only (the figure goes into the tool tip's first
// line as well; the tray item sets a companion beside it for the figure).
class TraySystemIconItem final : public TrayItem {
    Q_OBJECT

public:
    explicit TraySystemIconItem(QObject* parent = nullptr);
    ~TraySystemIconItem() override;

    static bool available();

    bool show() override;
    void setContent(const Content& content) override;
    const Content& content() const override { return content_; }
    void setMenu(std::vector<MenuEntry> entries) override;

private:
    void drawIcon();

    QSystemTrayIcon* icon_;
    std::unique_ptr<QMenu> menu_;
    Content content_;
};

}  // namespace vk
