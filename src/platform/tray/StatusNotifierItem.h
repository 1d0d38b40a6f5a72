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
// The figure: hosts of the application-indicator extension (the Ayatana/Unity indicator service,
// GNOME Shell's indicator extension) draw the `XAyatanaLabel` text beside the icon; the others
// draw icons only. So the item asks the bus which process owns the watcher:
// - a known label drawer gets the label;
// - Xfce's and LXQt's panels fit every item's icon into a square of their icon size, so a wide
//   icon would shrink to a few pixels of height; both also run an XEmbed tray, whose windows can
//   be given the width they ask for, so there the item shows the plain icon and leaves the figure
//   to a companion beside it (`beside`, which the application provides);
// - any other host gets the figure drawn into a wide icon pixmap (hosts that keep an icon's
//   proportions show it whole).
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

    enum class FigureStyle { label, pixmap, beside };

    // What the item knows of the panel it sits in: whether its background is dark, its colour
    // (invalid when unknown), and the height of the icons it draws, in pixels.
    struct PanelLook {
        bool dark = true;
        QColor background;
        int iconHeight = 22;
    };
    using PanelLookProvider = std::function<PanelLook()>;

    // `id` names the application to the panel (the desktop file's base name). `panelLook` is asked
    // whenever the figure is drawn into the icon; without it the panel is taken as dark.
    StatusNotifierItem(QDBusConnection bus, QString id, PanelLookProvider panelLook = {},
                       QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a watcher runs on the bus.
    static bool watcherAvailable(const QDBusConnection& bus);
    // How a host shows the figure, from the program name of the process that owns the watcher
    // (the first word of its command line; a path is reduced to its last part).
    static FigureStyle figureStyleForHost(const QString& program);
    // The program name of the watcher's owner; empty when the bus does not say.
    static QString watcherProgram(const QDBusConnection& bus);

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
    void setMenu(std::vector<MenuEntry> entries) override;

    // The panel's look changed (its colour, its size): the icon is drawn again for it.
    void panelLookChanged();

    // A folder holding `symbolicIconName` as an SVG, offered to hosts as the IconThemePath.
    void setIconThemePath(const QString& path) { iconThemePath_ = path; }

    // The bus name the item was registered under (empty before show()).
    const QString& serviceName() const { return serviceName_; }
    bool watcherPresent() const { return watcherPresent_; }
    FigureStyle figureStyle() const { return figureStyle_; }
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
    void setFigureStyle(FigureStyle style);
    // The icon images for the host, drawn once for each change of content, style or look.
    const QVariant& iconPixmaps() const;
    void iconChanged();

    QDBusConnection bus_;
    QString id_;
    PanelLookProvider panelLook_;
    QString serviceName_;
    QString iconThemePath_;
    Content content_;
    FigureStyle figureStyle_ = FigureStyle::pixmap;
    bool watcherPresent_ = false;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;
    DBusMenu* menu_ = nullptr;
    mutable QVariant iconPixmaps_;
    QDBusServiceWatcher* serviceWatcher_ = nullptr;
};

}  // namespace vk
