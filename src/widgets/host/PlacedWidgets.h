#pragma once

#include <QList>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

#include "widgets/WidgetPlugin.h"

namespace vk {

class UserDefaults;

// One widget the user put on the desktop.
struct PlacedWidget {
    QString id;  // stable for the life of the placement
    QString kind;
    WidgetFamily family = WidgetFamily::systemSmall;
    std::optional<QPoint> position;  // top-left corner, once the user moved it

    friend bool operator==(const PlacedWidget&, const PlacedWidget&) = default;
};

// The host's own settings: the placed widgets, in the order they were added. Stored as one JSON
// text in the host's preferences file; entries that do not read back are skipped.
class PlacedWidgets {
public:
    explicit PlacedWidgets(std::shared_ptr<UserDefaults> settings);
    // The host's file, $XDG_CONFIG_HOME/VembaKrolt/vembakrolt-widget-host.conf.
    static PlacedWidgets standard();

    QList<PlacedWidget> load() const;
    bool save(const QList<PlacedWidget>& widgets) const;

private:
    std::shared_ptr<UserDefaults> settings_;
};

}  // namespace vk
