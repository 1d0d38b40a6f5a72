/*
 * Serves a flat list of menu entries to panels over D-Bus and turns their clicks into calls of the
 * entries' actions. DBusMenu owns the entries and the layout revision; its child DBusMenuObject is
 * what the bus sees and reads both through a back pointer, keeping no copy. New entries raise the
 * revision and send LayoutUpdated, upon which a panel can fetch the layout again. A click travels
 * from Event or EventGroup through a zero timer to DBusMenu::trigger(). The structs and their
 * stream operators define the wire format and must be registered before the object is used.
 */
#include "platform/tray/DBusMenu.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace vk {

// One node of the layout tree, (ia{sv}av): id, properties, children (each a variant holding a
// node of its own).
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// An item's properties, (ia{sv}), as GetGroupProperties answers and ItemsPropertiesUpdated sends.
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};

// The names of removed properties of an item, (ias).
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};

// One event of EventGroup, (isvu).
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

}  // namespace vk

// These stand outside the namespace because the macro specialises a Qt template at global scope,
// and before the code that puts the types into a QVariant.
Q_DECLARE_METATYPE(vk::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(vk::DBusMenuItemProperties)
Q_DECLARE_METATYPE(vk::DBusMenuItemKeys)
Q_DECLARE_METATYPE(vk::DBusMenuEvent)

namespace vk {

// The order of the streamed fields is the wire signature, so it must match the reading operator
// and the protocol.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    // The element type is named up front so that an item without children still sends a correctly
    // typed empty array.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children) {
        // D-Bus signatures cannot be recursive, so each child travels inside a variant;
        // marshalling that variant comes back to this operator for the next level.
        argument << QDBusVariant(QVariant::fromValue(child));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayoutItem node;
        // A structure inside a variant arrives as a still packed QDBusArgument, which this same
        // operator unpacks, one level deeper.
        child.variant().value<QDBusArgument>() >> node;
        item.children << node;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

// The static local makes the registration run once per process, however many menus are created.
// The list types need their own registration besides that of their elements.
void registerMenuTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        return true;
    }();
    (void)registered;
}

const QString unknownIdError = QStringLiteral("com.canonical.dbusmenu.UnknownId");

}  // namespace

// The object on the bus. Every call is answered from the entries as they are now; a click runs
// its action on the next turn of the event loop, after the panel has its reply.
class DBusMenuObject final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuObject(DBusMenu* menu) : QObject(menu), menu_(menu) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // Parent 0 names the root, so the whole layout counts as changed. The revision must already be
    // raised when this is called.
    void announceLayout() { Q_EMIT LayoutUpdated(menu_->revision_, 0); }

public Q_SLOTS:
    // QtDBus sends the return value first and the non-const reference after it, so the reply is
    // the revision followed by the layout. For an unknown id the error reply takes the place of
    // both.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   vk::DBusMenuLayoutItem& layout) {
        if (!known(parentId)) {
            refuse(parentId);
            return menu_->revision_;
        }
        layout = node(parentId, propertyNames);
        // Items have no children of their own, so a depth of 1, of 5 or of -1 (no limit) gives the
        // same tree. Depth 0 gives the root alone.
        if (parentId == 0 && recursionDepth != 0) {
            for (int id = 1; id <= count(); ++id) {
                layout.children << node(id, propertyNames);
            }
        }
        return menu_->revision_;
    }

    QList<vk::DBusMenuItemProperties> GetGroupProperties(const QList<int>& ids,
                                                         const QStringList& propertyNames) {
        QList<DBusMenuItemProperties> answer;
        for (int id : ids) {
            // Unknown ids are left out of the answer rather than failing the whole call.
            if (known(id)) {
                answer << DBusMenuItemProperties{id, properties(id, propertyNames)};
            }
        }
        return answer;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        if (!known(id)) {
            refuse(id);
            return QDBusVariant(QVariant(QString()));
        }
        // A property the item does not have is answered with an empty string, since a D-Bus
        // variant cannot be empty.
        return QDBusVariant(properties(id, {}).value(name, QString()));
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        if (!known(id)) {
            refuse(id);
            return;
        }
        if (eventId == QLatin1String("clicked")) {
            click(id);
        } else if (id == 0 && eventId == QLatin1String("opened")) {
            Q_EMIT menu_->aboutToShow();
        }
    }

    // Known items are handled even when others in the group are not; the unknown ids are returned.
    QList<int> EventGroup(const QList<vk::DBusMenuEvent>& events) {
        QList<int> errors;
        for (const DBusMenuEvent& event : events) {
            if (!known(event.id)) {
                errors << event.id;
            } else if (event.eventId == QLatin1String("clicked")) {
                click(event.id);
            } else if (event.id == 0 && event.eventId == QLatin1String("opened")) {
                Q_EMIT menu_->aboutToShow();
            }
        }
        // The call fails as a whole only if no event had a known id: with three entries, events
        // for 7 and 9 give an error, events for 2 and 9 give the list [9]. An empty group is no
        // error.
        if (!events.isEmpty() && errors.size() == events.size()) {
            sendErrorReply(unknownIdError, QStringLiteral("no such menu items"));
        }
        return errors;
    }

    // The entries never change while a menu is open: nothing to update before showing. Hosts ask
    // this (or send "opened") as they open the menu, which the menu's owner may want to know.
    bool AboutToShow(int id) {
        if (!known(id)) {
            refuse(id);
        } else if (id == 0) {
            Q_EMIT menu_->aboutToShow();
        }
        return false;
    }

    // The reply carries two lists: the returned one, empty because no item needs an update, and
    // idErrors with the unknown ids.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        for (int id : ids) {
            if (!known(id)) {
                idErrors << id;
            }
        }
        if (ids.contains(0)) {
            Q_EMIT menu_->aboutToShow();
        }
        return {};
    }

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<vk::DBusMenuItemProperties>& updatedProps,
                                const QList<vk::DBusMenuItemKeys>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    int count() const { return static_cast<int>(menu_->entries_.size()); }
    // Both ends are included: 0 is the root, known even in an empty menu, and the last entry has
    // the id count().
    bool known(int id) const { return id >= 0 && id <= count(); }

    void refuse(int id) {
        // An error reply needs the message being answered, which QDBusContext has only during a
        // call from the bus.
        if (calledFromDBus()) {
            sendErrorReply(unknownIdError, QStringLiteral("no menu item %1").arg(id));
        }
    }

    // Deferring the action lets the D-Bus call return first, so a slow action or one that opens a
    // window does not hold up the panel. The timer has the menu as its context and is dropped if
    // the menu is destroyed. The id is checked again in trigger(), as the entries may have been
    // replaced meanwhile.
    void click(int id) {
        QPointer<DBusMenu> menu = menu_;
        QTimer::singleShot(0, menu_, [menu, id] {
            if (menu) {
                menu->trigger(id);
            }
        });
    }

    // Builds the full set of properties and then narrows it to the requested names. No names means
    // all of them; names the item lacks are skipped.
    QVariantMap properties(int id, const QStringList& names) const {
        QVariantMap all;
        if (id == 0) {
            all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        } else {
            // Ids start at 1 and the vector at 0, so id 3 reads entries_[2]. The caller must have
            // checked the id with known().
            const DBusMenu::Entry& entry = menu_->entries_[static_cast<size_t>(id - 1)];
            if (entry.label.isEmpty()) {
                all.insert(QStringLiteral("type"), QStringLiteral("separator"));
            } else {
                // An underscore marks a mnemonic in this protocol; ours are literal.
                QString label = entry.label;
                // Doubling makes the panel show one underscore: "a_b" is sent as "a__b".
                label.replace(QLatin1Char('_'), QStringLiteral("__"));
                all.insert(QStringLiteral("label"), label);
                all.insert(QStringLiteral("enabled"), true);
                all.insert(QStringLiteral("visible"), true);
            }
        }
        if (names.isEmpty()) {
            return all;
        }
        QVariantMap chosen;
        for (const QString& name : names) {
            if (all.contains(name)) {
                chosen.insert(name, all.value(name));
            }
        }
        return chosen;
    }

    // Leaves the children empty; GetLayout adds them for the root.
    DBusMenuLayoutItem node(int id, const QStringList& names) const {
        DBusMenuLayoutItem item;
        item.id = id;
        item.properties = properties(id, names);
        return item;
    }

    // Not owned: the menu is this object's QObject parent and deletes it.
    DBusMenu* menu_;
};

DBusMenu::DBusMenu(QObject* parent) : QObject(parent) {
    registerMenuTypes();
    object_ = new DBusMenuObject(this);
}

DBusMenu::~DBusMenu() = default;

// The entries and the revision are both in place before the signal goes out, so a panel that asks
// at once gets the new layout with its new number. The revision starts at 1, so the first call
// announces 2.
void DBusMenu::setEntries(std::vector<Entry> entries) {
    entries_ = std::move(entries);
    ++revision_;
    object_->announceLayout();
}

bool DBusMenu::exportAt(QDBusConnection bus, const QString& path) {
    return bus.registerObject(path, object_,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                  QDBusConnection::ExportAllProperties);
}

bool DBusMenu::trigger(int id) {
    // The root has no action, so the range starts at 1 here, unlike in known().
    if (id < 1 || id > static_cast<int>(entries_.size())) {
        return false;
    }
    const Entry& entry = entries_[static_cast<size_t>(id - 1)];
    if (entry.label.isEmpty() || !entry.action) {
        return false;
    }
    // A copy: the action may replace the entries.
    const std::function<void()> action = entry.action;
    action();
    return true;
}

}  // namespace vk

#include "DBusMenu.moc"
