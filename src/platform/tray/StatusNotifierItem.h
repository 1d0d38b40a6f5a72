#pragma once

#include "platform/tray/DBusMenu.h"
#include "platform/tray/TrayItem.h"

#include <QColor>
#include <QDBusConnection>
#include <QString>
#include <QVariant>

#include <functional>

class QDBusServiceWatcher;

namespace vk {

class StatusNotifierItemAdaptor;

// The tray item as a StatusNotifierItem on the session bus: the item registers its object with the
// panel's StatusNotifierWatcher, which shows the icon and tool tip, and exports its menu at
// `menuPath` for the panel's right-click. It watches the bus for the watcher: a panel that starts
// after the application, restarts or is replaced gets the item registered again.
//
// How the host shows the item depends on the program that runs the watcher, so the item asks the
// bus which process owns it:
// - hosts of the application-indicator extension (the Ayatana/Unity indicator service, GNOME
//   Shell's indicator extension) draw the `XAyatanaLabel` text beside the icon: the figure goes
//   there. They also open the item's menu on a click and call Activate only on a double click or
//   never, so the menu begins with an entry that opens the popover, as a click does elsewhere;
// - Xfce's and LXQt's panels fit every item's icon into a square of their icon size; both also run
//   an XEmbed tray, whose windows can be given the width they ask for, so there the item shows the
//   plain icon and leaves the figure to a companion beside it (`beside`, which the application
//   provides);
// - every other host (Plasma's tray, which draws each item in a square cell and shows no label,
//   and any host not known to show a label) gets the plain square icon, with the whole figure in
//   the tool tip. A wide icon with the figure drawn in would be shrunk into the square to a few
//   pixels of height, and a docked companion would come back as a second item wherever the
//   XEmbed tray is itself turned into status-notifier items.
// Only the label style fills the label, so no host shows the figure twice.
class StatusNotifierItem final : public TrayItem {
    Q_OBJECT

public:
    static constexpr auto watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr auto watcherPath = "/StatusNotifierWatcher";
    static constexpr auto itemPath = "/StatusNotifierItem";
    static constexpr auto menuPath = "/MenuBar";
    // The icon hosts look up in their theme (and recolour, being symbolic) where they draw the
    // label; found in `iconThemePath` when the item is given one.
    static constexpr auto symbolicIconName = "vembakrolt-tray-symbolic";

    enum class FigureStyle { label, beside, toolTip };

    // What the item knows of a host: where the figure goes, and whether a click on the item
    // shows its menu rather than asking for the popover.
    struct HostStyle {
        FigureStyle figure = FigureStyle::toolTip;
        bool clickShowsMenu = false;

        friend bool operator==(const HostStyle&, const HostStyle&) = default;
    };

    // What the item knows of the panel it sits in: whether its background is dark, its colour
    // (invalid when unknown), and the height of the icons it draws, in pixels.
    struct PanelLook {
        bool dark = true;
        QColor background;
        int iconHeight = 22;
    };
    using PanelLookProvider = std::function<PanelLook()>;

    // `id` names the application to the panel (the desktop file's base name). `panelLook` is asked
    // whenever the icon is drawn, in the ink that stands out from the panel; without it the panel
    // is taken as dark.
    StatusNotifierItem(QDBusConnection bus, QString id, PanelLookProvider panelLook = {},
                       QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a watcher runs on the bus.
    static bool watcherAvailable(const QDBusConnection& bus);
    // How a host shows the item, from the program name of the process that owns the watcher
    // (the first word of its command line; a path is reduced to its last part).
    static HostStyle hostStyleFor(const QString& program);
    // The program name of the watcher's owner; empty when the bus does not say.
    static QString watcherProgram(const QDBusConnection& bus);
    // Replaces that lookup (tests stand in for a host's program).
    void setWatcherProgramLookup(std::function<QString(const QDBusConnection&)> lookup) {
        watcherProgramLookup_ = std::move(lookup);
    }

    // The figure drawn after the icon, in a wide image `height` pixels high, the icon and the text
    // in white on a dark panel and near-black on a light one; a null icon leaves the figure alone.
    // The text is `pixelSize` pixels high, or the panel's natural size when that is 0.
    static QImage figureImage(const QImage& icon, const QString& figure, bool darkPanel, int height,
                              int pixelSize = 0);
    // The colour of the icon and the figure on a dark or a light panel.
    static QColor inkFor(bool darkPanel);

    // Claims a bus name of its own, exports the item and its menu, and registers with the watcher
    // now and whenever one appears. False only when the bus refuses the name or the objects.
    bool show() override;
    void setContent(const Content& content) override;
    const Content& content() const override { return content_; }
    // The menu's entries; where a click shows the menu, it begins with one more that asks for
    // the popover (activated(), at the place of the click that opened the menu when known).
    void setMenu(std::vector<MenuEntry> entries) override;

    // The panel's look changed (its colour, its size): the icon is drawn again for it.
    void panelLookChanged();

    // A folder holding `symbolicIconName` as an SVG, offered to hosts as the IconThemePath.
    void setIconThemePath(const QString& path) { iconThemePath_ = path; }

    // The bus name the item was registered under (empty before show()).
    const QString& serviceName() const { return serviceName_; }
    bool watcherPresent() const { return watcherPresent_; }
    FigureStyle figureStyle() const { return hostStyle_.figure; }
    const HostStyle& hostStyle() const { return hostStyle_; }
    const DBusMenu& menu() const { return *menu_; }

Q_SIGNALS:
    // A watcher appeared on the bus (true) or went away (false).
    void watcherPresenceChanged(bool present);
    // The watcher's owner changed how the figure is to be shown.
    void figureStyleChanged(vk::StatusNotifierItem::FigureStyle style);

private:
    friend class StatusNotifierItemAdaptor;
    void watcherOwnerChanged(const QString& newOwner);
    void registerWithWatcher();
    void setHostStyle(const HostStyle& style);
    // The menu as the host shows it: the application's entries, after the popover's where a
    // click shows the menu.
    void updateMenu();
    void menuAboutToShow();
    // Where the pointer is on the screen; none where the display does not say.
    static std::optional<QPoint> pointerPosition();
    // The icon images for the host, drawn once for each change of content, style or look.
    const QVariant& iconPixmaps() const;
    void iconChanged();

    QDBusConnection bus_;
    QString id_;
    PanelLookProvider panelLook_;
    QString serviceName_;
    QString iconThemePath_;
    Content content_;
    HostStyle hostStyle_;
    std::function<QString(const QDBusConnection&)> watcherProgramLookup_ =
        &StatusNotifierItem::watcherProgram;
    std::vector<MenuEntry> menuEntries_;
    // Where the pointer was when the host last opened the menu: on the item, which was clicked.
    std::optional<QPoint> menuOpenedAt_;
    bool watcherPresent_ = false;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;
    DBusMenu* menu_ = nullptr;
    mutable QVariant iconPixmaps_;
    QDBusServiceWatcher* serviceWatcher_ = nullptr;
};

}  // namespace vk
