#include "app/tray/TrayItemSwitch.h"

#include "app/tray/TrayAppearance.h"

#include "platform/SystemLog.h"
#include "platform/tray/StatusNotifierItem.h"

namespace vk {

TrayItemSwitch::TrayItemSwitch(StatusNotifierItem* notifierItem, Fallback fallback, Fallback beside,
                               QObject* parent)
    : TrayItem(parent),
      notifierItem_(notifierItem),
      fallback_(std::move(fallback)),
      beside_(std::move(beside)) {
    // Takes ownership: the notifier item goes with the switch. It must not be null, as it is used
    // unchecked here and later.
    notifierItem_->setParent(this);
    connect(notifierItem_, &TrayItem::activated, this, &TrayItem::activated);
    connect(notifierItem_, &StatusNotifierItem::watcherPresenceChanged, this,
            &TrayItemSwitch::watcherPresenceChanged);
    connect(notifierItem_, &StatusNotifierItem::figureStyleChanged, this,
            &TrayItemSwitch::followFigureStyle);
    // The icon is drawn in the colour that stands out from the panel, which can change.
    connect(&TrayPanelLook::instance(), &TrayPanelLook::changed, notifierItem_,
            &StatusNotifierItem::panelLookChanged);
    // A tray has no announcement of its own on the bus: while neither it nor a panel's watcher
    // is there, it is looked for now and then.
    trayPoll_.setInterval(trayPoll);
    connect(&trayPoll_, &QTimer::timeout, this, [this] {
        if (notifierItem_->watcherPresent() || showFallback()) {
            trayPoll_.stop();
        }
    });
}

bool TrayItemSwitch::hostPresent() const {
    // The companion does not count as a host: it carries only the figure.
    return notifierItem_->watcherPresent() || fallbackItem_ != nullptr;
}

TrayItemSwitch::~TrayItemSwitch() = default;

bool TrayItemSwitch::show() {
    // Judged when the wait ends, not now: a watcher that appears after 500 ms keeps hostMissing()
    // from being sent.
    QTimer::singleShot(hostWait, this, [this] {
        if (!hostPresent()) {
            SystemLog(QStringLiteral("tray"))
                .write(SystemLogLevel::info,
                       QStringLiteral("no panel or tray took the item; it is shown when one "
                                      "starts"));
            Q_EMIT hostMissing();
        }
    });
    const bool exported = notifierItem_->show();
    if (exported && notifierItem_->watcherPresent()) {
        followFigureStyle();
        return true;
    }
    if (showFallback()) {
        return true;
    }
    trayPoll_.start();
    return false;
}

void TrayItemSwitch::adopt(TrayItem* item) {
    // Filled before the caller's show(), so that the item does not first appear empty.
    item->setContent(content_);
    item->setMenu(menu_);
    connect(item, &TrayItem::activated, this, &TrayItem::activated);
}

void TrayItemSwitch::followFigureStyle() {
    // The stand-in shows icons only: the figure goes beside it as well.
    const bool wanted = fallbackItem_ != nullptr ||
                        (notifierItem_->watcherPresent() &&
                         notifierItem_->figureStyle() == StatusNotifierItem::FigureStyle::beside);
    if (!wanted) {
        // The QPointer turns null by itself, so a repeated call deletes nothing.
        delete besideItem_.data();
        return;
    }
    if (besideItem_ || !beside_) {
        return;
    }
    TrayItem* item = beside_(this);
    if (item == nullptr) {
        return;
    }
    adopt(item);
    if (!item->show()) {
        // besideItem_ stays null after a failure, so the next call tries again.
        delete item;
        return;
    }
    besideItem_ = item;
}

void TrayItemSwitch::watcherPresenceChanged(bool present) {
    followFigureStyle();
    if (present) {
        if (fallbackItem_) {
            SystemLog(QStringLiteral("tray"))
                .write(SystemLogLevel::info,
                       QStringLiteral("a panel's item watcher appeared; the tray icon gives way"));
            delete fallbackItem_.data();
            followFigureStyle();
        }
        trayPoll_.stop();
        return;
    }
    if (!showFallback()) {
        trayPoll_.start();
    }
}

bool TrayItemSwitch::showFallback() {
    if (fallbackItem_) {
        return true;
    }
    TrayItem* item = fallback_ ? fallback_(this) : nullptr;
    if (item != nullptr) {
        adopt(item);
    }
    if (item == nullptr || !item->show()) {
        delete item;
        // Said once: the state lasts until a panel starts, which the watcher reports.
        if (!noTrayLogged_) {
            noTrayLogged_ = true;
            SystemLog(QStringLiteral("tray"))
                .write(SystemLogLevel::info,
                       QStringLiteral("no tray on this desktop yet; the item appears when a "
                                      "panel starts"));
        }
        return false;
    }
    fallbackItem_ = item;
    followFigureStyle();
    return true;
}

void TrayItemSwitch::setContent(const Content& content) {
    content_ = content;
    notifierItem_->setContent(content);
    for (TrayItem* item : {fallbackItem_.data(), besideItem_.data()}) {
        if (item != nullptr) {
            item->setContent(content);
        }
    }
}

void TrayItemSwitch::setMenu(std::vector<MenuEntry> entries) {
    menu_ = entries;
    notifierItem_->setMenu(entries);
    for (TrayItem* item : {fallbackItem_.data(), besideItem_.data()}) {
        if (item != nullptr) {
            item->setMenu(entries);
        }
    }
}

}  // namespace vk
