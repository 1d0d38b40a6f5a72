#include "platform/tray/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

// A panel's item watcher: remembers which services registered an item.
class FakeWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

public:
    QStringList registered;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) { registered << service; }
};

template <typename Condition>
bool spinEventsUntil(Condition done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

QVariant propertyOf(const QString& service, const char* name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
    // The item answers from this process's own event loop: call without blocking it.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    spinEventsUntil([&] { return pending.isFinished(); });
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().first().value<QDBusVariant>().variant();
}

class StatusNotifierItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            GTEST_SKIP() << "no session bus";
        }
    }
    void TearDown() override { stopWatcher(); }
    void stopWatcher() {
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    void startWatcher() {
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                       QDBusConnection::ExportAllSlots));
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeWatcher watcher;
};

TEST_F(StatusNotifierItemTest, RegistersWithEachWatcherThatAppears) {
    StatusNotifierItem item(bus, QStringLiteral("vembakrolt"));
    std::vector<bool> presence;
    QObject::connect(&item, &StatusNotifierItem::watcherPresenceChanged,
                     [&](bool present) { presence.push_back(present); });
    // No panel yet: the item waits on the bus.
    ASSERT_TRUE(item.show());
    EXPECT_FALSE(item.watcherPresent());
    EXPECT_FALSE(item.serviceName().isEmpty());

    // The panel starts later, restarts, and the item is registered each time.
    startWatcher();
    ASSERT_TRUE(spinEventsUntil([&] { return watcher.registered.size() == 1; }));
    EXPECT_EQ(watcher.registered.first(), item.serviceName());
    stopWatcher();
    ASSERT_TRUE(spinEventsUntil([&] { return !item.watcherPresent(); }));
    startWatcher();
    ASSERT_TRUE(spinEventsUntil([&] { return watcher.registered.size() == 2; }));
    EXPECT_EQ(presence, (std::vector<bool>{true, false, true}));
}

TEST_F(StatusNotifierItemTest, PublishesToolTipNameAndMenuAndPutsTheFigureInTheIcon) {
    startWatcher();
    StatusNotifierItem item(bus, QStringLiteral("vembakrolt"));
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::black);
    item.setContent({icon, QStringLiteral("$0.00"), QStringLiteral("This month · All: $0.00"),
                     QStringLiteral("VembaKrolt, All, $0.00")});
    ASSERT_TRUE(item.show());
    ASSERT_TRUE(spinEventsUntil([&] { return !watcher.registered.isEmpty(); }));

    EXPECT_EQ(propertyOf(item.serviceName(), "Title").toString(),
              QStringLiteral("VembaKrolt, All, $0.00"));
    EXPECT_EQ(propertyOf(item.serviceName(), "Id").toString(), QStringLiteral("vembakrolt"));
    EXPECT_EQ(propertyOf(item.serviceName(), "Menu").value<QDBusObjectPath>().path(),
              QStringLiteral("/MenuBar"));
    // This test's own process owns the watcher, a host not known to draw labels: the figure goes
    // into the icon, and neither a label nor a themed icon name would hide it.
    EXPECT_EQ(item.figureStyle(), StatusNotifierItem::FigureStyle::pixmap);
    EXPECT_EQ(propertyOf(item.serviceName(), "XAyatanaLabel").toString(), QString());
    EXPECT_EQ(propertyOf(item.serviceName(), "IconName").toString(), QString());
}

TEST(StatusNotifierItemHostTest, TheWatchersProgramDecidesWhereTheFigureGoes) {
    using Style = StatusNotifierItem::FigureStyle;
    const std::vector<std::pair<QString, Style>> cases = {
        {QStringLiteral("gnome-shell"), Style::label},
        {QStringLiteral("/usr/bin/gnome-shell"), Style::label},
        {QStringLiteral("/usr/libexec/indicator-application/indicator-application-service"),
         Style::label},
        {QStringLiteral("ayatana-indicator-application-service"), Style::label},
        // Xfce runs its tray in a plug-in wrapper, or in the panel itself; it squares every icon.
        {QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0"), Style::beside},
        {QStringLiteral("xfce4-panel"), Style::beside},
        // LXQt's panel squares them too, and runs an XEmbed tray beside its watcher.
        {QStringLiteral("lxqt-panel"), Style::beside},
        // Plasma's watcher lives in kded; unknown hosts get the wide icon.
        {QStringLiteral("kded6"), Style::pixmap},
        {QStringLiteral("plasmashell"), Style::pixmap},
        {QString(), Style::pixmap},
    };
    for (const auto& [program, style] : cases) {
        EXPECT_EQ(StatusNotifierItem::figureStyleForHost(program), style) << program.toStdString();
    }
}

TEST_F(StatusNotifierItemTest, ActivateReportsWhereThePanelWasClicked) {
    startWatcher();
    StatusNotifierItem item(bus, QStringLiteral("vembakrolt"));
    std::vector<std::optional<QPoint>> clicks;
    QObject::connect(&item, &TrayItem::activated,
                     [&](std::optional<QPoint> at) { clicks.push_back(at); });
    ASSERT_TRUE(item.show());

    for (const auto& [x, y] : {std::pair{120, 8}, std::pair{0, 0}}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item.serviceName(), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        call << x << y;
        bus.asyncCall(call);
    }
    ASSERT_TRUE(spinEventsUntil([&] { return clicks.size() == 2; }));
    EXPECT_EQ(clicks[0], QPoint(120, 8));
    EXPECT_EQ(clicks[1], std::nullopt) << "(0, 0) means the panel does not know";
}

}  // namespace
}  // namespace vk::test

#include "StatusNotifierItemTest.moc"
