/*
 * Exports a four-entry tray menu on the session bus and questions it as a panel would, with one
 * process playing both sides. The fixture gives each test a fresh menu whose actions append a
 * number to a shared list, so the tests can see what ran and in which order. Requests go out
 * asynchronously and the event loop is spun until the answer is in, because the same thread has to
 * produce that answer. Layout replies are unpacked recursively into plain nodes before they are
 * compared.
 */
#include "platform/tray/DBusMenu.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace vk::test {

// One event of EventGroup, as a panel sends it.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

// The order and types of the streamed fields are the wire format: int, string, variant and
// unsigned give (isvu). Reordering them, or changing a field's type, changes the signature of the
// EventGroup argument.
QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

// Reads the fields in the order the writer streams them. The type's D-Bus registration requires
// both directions, even though these tests only send events.
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

}  // namespace vk::test

// The macro specializes a Qt template, so it has to stand outside any namespace; that is why
// vk::test is closed above and reopened below.
Q_DECLARE_METATYPE(vk::test::MenuEvent)

namespace vk::test {
namespace {

const QString menuPath = QStringLiteral("/TestMenu");

// A layout node as read off the wire: id, properties, children.
struct Node {
    int id = 0;
    QVariantMap properties;
    // A vector may be declared with the still incomplete Node, which is what lets the type contain
    // itself.
    std::vector<Node> children;
};

// The argument is a read cursor, so the calls must follow the wire order exactly: id, properties,
// then the children array. Each child arrives wrapped in a variant that holds another structure of
// the same shape, hence the recursion; a node with an empty array ends it.
Node readNode(const QDBusArgument& argument) {
    Node node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.push_back(readNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

class DBusMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isConnected()) {
            GTEST_SKIP() << "no session bus";
        }
        // The event type and its list are registered separately, since EventGroup takes the list
        // as one argument. Without this the list could not be marshalled into a message.
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<QList<MenuEvent>>();
        // Ids follow position, counting from 1, and the separator uses one up: it is 3 and Quit is
        // 4. Each action records its own entry's id. An empty label makes the separator.
        menu.setEntries({
            {QStringLiteral("Open dashboard"), [this] { ran.push_back(1); }},
            {QStringLiteral("Save_as"), [this] { ran.push_back(2); }},
            {QString(), {}},
            {QStringLiteral("Quit"), [this] { ran.push_back(4); }},
        });
        ASSERT_TRUE(menu.exportAt(bus, menuPath));
    }
    // The session connection is shared by the whole process and outlives the fixture, so the path
    // is freed for the next test's export.
    void TearDown() override { bus.unregisterObject(menuPath); }

    // Calls the menu on this process's own connection, answered by this process's event loop.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(bus.baseService(), menuPath, interface, method);
        message.setArguments(args);
        // A blocking call would stop the event loop that has to answer it. If the wait runs out,
        // the reply is no ReplyMessage, so a check of its type fails instead of hanging.
        QDBusPendingCall pending = bus.asyncCall(message);
        spinUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }
    QDBusMessage callMenu(const QString& method, const QVariantList& args) {
        return call(QStringLiteral("com.canonical.dbusmenu"), method, args);
    }
    template <typename Condition>
    static bool spinUntil(Condition done) {
        // Ten seconds bound the whole wait, while each pass handles events for at most about 10 ms
        // before the condition is tested again. The last test after the loop counts a condition
        // met in the final pass.
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    DBusMenu menu;
    std::vector<int> ran;
};

TEST_F(DBusMenuTest, GetLayoutListsTheEntriesInOrder) {
    const QDBusMessage reply = callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // The layout is the second value, after an unsigned number. The signature is asserted first
    // because readNode relies on this exact shape.
    ASSERT_EQ(reply.signature(), QStringLiteral("u(ia{sv}av)"));
    const Node root = readNode(reply.arguments().at(1).value<QDBusArgument>());
    EXPECT_EQ(root.id, 0);
    EXPECT_EQ(root.properties.value(QStringLiteral("children-display")).toString(),
              QStringLiteral("submenu"));
    ASSERT_EQ(root.children.size(), 4u);
    EXPECT_EQ(root.children[0].id, 1);
    EXPECT_EQ(root.children[0].properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("Open dashboard"));
    // An underscore would mark a mnemonic: it is doubled to stay a letter.
    EXPECT_EQ(root.children[1].properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("Save__as"));
    EXPECT_EQ(root.children[2].properties.value(QStringLiteral("type")).toString(),
              QStringLiteral("separator"));
    EXPECT_EQ(root.children[3].id, 4);

    // Depth 0 gives the node alone; a property filter keeps only the named ones.
    const QDBusMessage shallow =
        callMenu(QStringLiteral("GetLayout"), {4, 0, QStringList{QStringLiteral("label")}});
    const Node quit = readNode(shallow.arguments().at(1).value<QDBusArgument>());
    EXPECT_TRUE(quit.children.empty());
    EXPECT_EQ(quit.properties.keys(), QStringList{QStringLiteral("label")});
}

TEST_F(DBusMenuTest, ClicksRunTheirEntryAndUnknownIdsAreRefused) {
    const QVariant data = QVariant::fromValue(QDBusVariant(0));
    EXPECT_EQ(callMenu(QStringLiteral("Event"), {4, QStringLiteral("clicked"), data, 0u}).type(),
              QDBusMessage::ReplyMessage);
    // Hovering runs nothing; a separator or a missing item cannot be clicked.
    callMenu(QStringLiteral("Event"), {1, QStringLiteral("hovered"), data, 0u});
    callMenu(QStringLiteral("Event"), {3, QStringLiteral("clicked"), data, 0u});
    const QDBusMessage unknown =
        callMenu(QStringLiteral("Event"), {9, QStringLiteral("clicked"), data, 0u});
    EXPECT_EQ(unknown.errorName(), QStringLiteral("com.canonical.dbusmenu.UnknownId"));

    // One known and one unknown id travel together: entry 1 must still run, and 42 comes back in
    // the reply's list. A lone Event with an unknown id gets an error instead.
    const QList<MenuEvent> events = {{1, QStringLiteral("clicked"), QDBusVariant(0), 0},
                                     {42, QStringLiteral("clicked"), QDBusVariant(0), 0}};
    const QDBusMessage group =
        callMenu(QStringLiteral("EventGroup"), {QVariant::fromValue(events)});
    ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<int>>(group.arguments().at(0)), QList<int>{42});

    // The wait allows actions to run after their replies. The expected 4, 1 is the order of the
    // clicks; the hover on 1 and the click on separator 3 add nothing.
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{4, 1}));
}

TEST_F(DBusMenuTest, AnswersWhatPanelsAskBeforeShowing) {
    int openings = 0;
    QObject::connect(&menu, &DBusMenu::aboutToShow, [&] { ++openings; });
    const QDBusMessage show = callMenu(QStringLiteral("AboutToShow"), {0});
    ASSERT_EQ(show.type(), QDBusMessage::ReplyMessage);
    // False tells the panel that it need not fetch the layout again before showing the menu.
    EXPECT_FALSE(show.arguments().at(0).toBool());

    const QDBusMessage showGroup =
        callMenu(QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int>{0, 7})});
    ASSERT_EQ(showGroup.type(), QDBusMessage::ReplyMessage);
    // The second list names the ids that were not found: 0 is the root, 7 lies beyond the four
    // entries.
    EXPECT_EQ(qdbus_cast<QList<int>>(showGroup.arguments().at(1)), QList<int>{7});
    // The root opening, however the host says it: asked about, or reported as opened. An entry's
    // own question or another event is no opening of the menu.
    const QVariant data = QVariant::fromValue(QDBusVariant(0));
    callMenu(QStringLiteral("Event"), {0, QStringLiteral("opened"), data, 0u});
    callMenu(QStringLiteral("AboutToShow"), {4});
    callMenu(QStringLiteral("Event"), {0, QStringLiteral("closed"), data, 0u});
    // The three are AboutToShow for 0, the group that includes 0, and the "opened" event on 0.
    EXPECT_EQ(openings, 3);

    const QDBusMessage props =
        callMenu(QStringLiteral("GetGroupProperties"),
                 {QVariant::fromValue(QList<int>{1, 99}), QStringList{QStringLiteral("label")}});
    ASSERT_EQ(props.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(props.signature(), QStringLiteral("a(ia{sv})"));

    for (const auto& [name, value] : std::vector<std::pair<QString, QVariant>>{
             {QStringLiteral("Version"), 3u},
             {QStringLiteral("Status"), QStringLiteral("normal")},
             {QStringLiteral("TextDirection"), QStringLiteral("ltr")}}) {
        const QDBusMessage reply =
            call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("com.canonical.dbusmenu"), name});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name.toStdString();
        EXPECT_EQ(reply.arguments().at(0).value<QDBusVariant>().variant(), value)
            << name.toStdString();
    }
}

}  // namespace
}  // namespace vk::test
