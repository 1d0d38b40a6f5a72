#pragma once

#include "platform/tray/DBusMenu.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>
#include <vector>

namespace vk {

// The application's item in the desktop's tray: an icon, an optional short text drawn beside it
// (the revenue figure), a tool tip and the name screen readers announce. Clicking it asks for the
// popover; right-clicking it shows its menu. Implementations: StatusNotifierItem (the panel
// protocol over D-Bus, which shows the text as a label or drawn into the icon) and, where no panel
// speaks that protocol, the toolkit's tray icon (icon and tool tip only).
class TrayItem : public QObject {
    Q_OBJECT

public:
    struct Content {
        QImage icon;                   // a monochrome template, drawn in the panel's colour
        std::optional<QString> label;  // the text beside the icon; none shows the icon alone
        QString toolTip;
        QString accessibleName;

        friend bool operator==(const Content&, const Content&) = default;
    };

    // An entry of the item's menu: a label and its action; an empty label is a separator.
    using MenuEntry = DBusMenu::Entry;

    using QObject::QObject;
    ~TrayItem() override = default;

    // Shows the item; false when the desktop has no place for it.
    virtual bool show() = 0;
    virtual void setContent(const Content& content) = 0;
    virtual const Content& content() const = 0;
    virtual void setMenu(std::vector<MenuEntry> entries) = 0;

Q_SIGNALS:
    // The user clicked the item. The position is where the panel says the click was, in global
    // screen coordinates; none when the panel does not say (the caller then uses the cursor).
    void activated(std::optional<QPoint> position);
};

}  // namespace vk
