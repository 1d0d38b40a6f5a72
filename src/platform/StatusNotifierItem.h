#pragma once

#include "platform/StatusItem.h"

#include <QDBusConnection>
#include <QString>

namespace vk {

class StatusNotifierItemAdaptor;

// The tray item as a StatusNotifierItem on the session bus: the item registers its object with the
// panel's StatusNotifierWatcher, which shows the icon and tool tip; panels that speak the
// application-indicator extension also draw the label (the XAyatanaLabel property) beside it.
class StatusNotifierItem final : public StatusItem {
    Q_OBJECT

public:
    static constexpr auto watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr auto watcherPath = "/StatusNotifierWatcher";
    static constexpr auto itemPath = "/StatusNotifierItem";

    // `id` names the application to the panel (the desktop file's base name).
    StatusNotifierItem(QDBusConnection bus, QString id, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a watcher runs on the bus, that is whether show() can succeed.
    static bool watcherAvailable(const QDBusConnection& bus);

    // Claims a bus name of its own, exports the item and registers it with the watcher. A panel
    // that restarts gets the item registered again.
    bool show() override;
    void setContent(const Content& content) override;
    const Content& content() const override { return content_; }

    // The bus name the item was registered under (empty before show()).
    const QString& serviceName() const { return serviceName_; }

private:
    friend class StatusNotifierItemAdaptor;
    bool registerWithWatcher();

    QDBusConnection bus_;
    QString id_;
    QString serviceName_;
    Content content_;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;
};

}  // namespace vk
