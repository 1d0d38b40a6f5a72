#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace vk {

class DBusMenuObject;

// A flat menu exported over the com.canonical.dbusmenu protocol, which panels use to show a tray
// item's right-click menu. Each entry is a label and the action it runs when the panel reports a
// click; an entry without a label is a separator. Item ids are 1..n in order, 0 is the root.
class DBusMenu final : public QObject {
    Q_OBJECT

public:
    struct Entry {
        QString label;  // empty: a separator
        std::function<void()> action;
    };

    static constexpr auto interfaceName = "com.canonical.dbusmenu";

    explicit DBusMenu(QObject* parent = nullptr);
    ~DBusMenu() override;

    // Replaces the entries; a panel that shows the menu is told the layout changed.
    void setEntries(std::vector<Entry> entries);
    const std::vector<Entry>& entries() const { return entries_; }

    // Exports the menu at `path` on `bus` (once); false when the path is taken.
    bool exportAt(QDBusConnection bus, const QString& path);

    // Runs the action of item `id` (1..n); false for the root, a separator or an unknown id.
    bool trigger(int id);

Q_SIGNALS:
    // The host is about to show the menu (it asked for the root's update, or said it opened it).
    void aboutToShow();

private:
    friend class DBusMenuObject;

    std::vector<Entry> entries_;
    unsigned revision_ = 1;
    DBusMenuObject* object_ = nullptr;
};

}  // namespace vk
