#pragma once

#include "platform/tray/TrayItem.h"

#include <QPointer>
#include <QTimer>

#include <chrono>

#include <functional>

namespace vk {

class StatusNotifierItem;

// The tray item the application shows: its StatusNotifierItem on the session bus, registered with
// every panel that comes up, and, only while no StatusNotifierWatcher runs, a stand-in from
// `fallback` (the toolkit's tray icon on a desktop with only an XEmbed tray), dropped as soon as a
// watcher appears so that no panel shows the item twice. With neither, the application runs on
// without a tray and the item appears when a panel starts: it says so (hostMissing()) when no
// host has come a few seconds after show(), so that the application can show itself in another
// way. Where the panel wants the figure beside the icon, and beside the stand-in (which shows
// icons only), a companion from `beside` shows it.
class TrayItemSwitch final : public TrayItem {
    Q_OBJECT

public:
    // Makes the stand-in, parented to `parent`; null when the desktop has no tray of that kind.
    using Fallback = std::function<TrayItem*(QObject* parent)>;

    TrayItemSwitch(StatusNotifierItem* notifierItem, Fallback fallback, Fallback beside = {},
                   QObject* parent = nullptr);
    ~TrayItemSwitch() override;

    // True when the item is on a panel now, in either form.
    bool show() override;
    void setContent(const Content& content) override;
    const Content& content() const override { return content_; }
    void setMenu(std::vector<MenuEntry> entries) override;

    StatusNotifierItem* notifierItem() const { return notifierItem_; }
    // The stand-in while it is shown; null otherwise.
    TrayItem* fallbackItem() const { return fallbackItem_; }
    // The figure's companion while it is shown; null otherwise.
    TrayItem* besideItem() const { return besideItem_; }
    // Whether a panel or a tray shows the item now.
    bool hostPresent() const;

    // How long show() waits for a host before hostMissing(), and how often it looks for a tray
    // meanwhile and after.
    static constexpr std::chrono::milliseconds hostWait{2000};
    static constexpr std::chrono::milliseconds trayPoll{1000};

Q_SIGNALS:
    // No panel or tray took the item within `hostWait` of show(); it still appears when one
    // starts.
    void hostMissing();

private:
    void watcherPresenceChanged(bool present);
    bool showFallback();
    void followFigureStyle();
    void adopt(TrayItem* item);

    StatusNotifierItem* notifierItem_;
    Fallback fallback_;
    Fallback beside_;
    QPointer<TrayItem> fallbackItem_;
    QPointer<TrayItem> besideItem_;
    Content content_;
    std::vector<MenuEntry> menu_;
    bool noTrayLogged_ = false;
    QTimer trayPoll_;
};

}  // namespace vk
