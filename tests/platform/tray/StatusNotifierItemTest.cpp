#include "platform/tray/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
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

// The icon images as a host reads them: (width, height) and whether any pixel shows.
struct HostImage {
    int width = 0;
    int height = 0;
    bool inked = false;
};

std::vector<HostImage> imagesOf(const QVariant& value) {
    std::vector<HostImage> images;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        HostImage image;
        QByteArray pixels;
        argument.beginStructure();
        argument >> image.width >> image.height >> pixels;
        argument.endStructure();
        // ARGB in network order: the first byte of each pixel is its alpha.
        for (qsizetype at = 0; at < pixels.size(); at += 4) {
            image.inked = image.inked || pixels[at] != 0;
        }
        images.push_back(image);
    }
    argument.endArray();
    return images;
}

// The tool tip's title as a host reads it.
QString toolTipTitleOf(const QVariant& value) {
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString iconName;
    QString title;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title;
    argument.endStructure();
    return title;
}

const QString longFigure = QStringLiteral("$1,234,567.89");

TrayItem::Content longFigureContent() {
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::black);
    return {icon, longFigure, QStringLiteral("This month \u00b7 All: ") + longFigure,
            QStringLiteral("VembaKrolt, All, ") + longFigure};
}

TEST_F(StatusNotifierItemTest, OnAnUnknownHostTheItemIsTheSquareIconWithTheFigureInItsToolTip) {
    startWatcher();
    StatusNotifierItem item(bus, QStringLiteral("vembakrolt"));
    item.setIconThemePath(QStringLiteral("/nonexistent/icons"));
    item.setContent(longFigureContent());
    item.setMenu({{QStringLiteral("Open dashboard"), [] {}}, {QStringLiteral("Quit"), [] {}}});
    ASSERT_TRUE(item.show());
    ASSERT_TRUE(spinEventsUntil([&] { return !watcher.registered.isEmpty(); }));

    EXPECT_EQ(propertyOf(item.serviceName(), "Title").toString(),
              QStringLiteral("VembaKrolt, All, ") + longFigure);
    EXPECT_EQ(propertyOf(item.serviceName(), "Id").toString(), QStringLiteral("vembakrolt"));
    EXPECT_EQ(propertyOf(item.serviceName(), "Menu").value<QDBusObjectPath>().path(),
              QStringLiteral("/MenuBar"));
    // This test's own process owns the watcher, a host not known to draw labels or wide icons
    // (as Plasma's, which draws every item in a square cell): the icon alone, square, in every
    // size hosts pick from, with the whole figure in the tool tip and nowhere else.
    EXPECT_EQ(item.figureStyle(), StatusNotifierItem::FigureStyle::toolTip);
    const std::vector<HostImage> images = imagesOf(propertyOf(item.serviceName(), "IconPixmap"));
    ASSERT_FALSE(images.empty());
    std::vector<int> sides;
    for (const HostImage& image : images) {
        EXPECT_EQ(image.width, image.height);
        EXPECT_TRUE(image.inked) << image.width;
        sides.push_back(image.height);
    }
    EXPECT_EQ(sides.front(), 16);
    EXPECT_EQ(sides.back(), 48);
    EXPECT_TRUE(toolTipTitleOf(propertyOf(item.serviceName(), "ToolTip")).contains(longFigure));
    EXPECT_EQ(propertyOf(item.serviceName(), "XAyatanaLabel").toString(), QString());
    EXPECT_EQ(propertyOf(item.serviceName(), "IconName").toString(), QString());
    // A click asks for the popover there: the menu is the application's own.
    ASSERT_EQ(item.menu().entries().size(), 2u);
    EXPECT_EQ(item.menu().entries().front().label, QStringLiteral("Open dashboard"));
}

// Calls the item's menu as a host does, without blocking this process's event loop, which answers.
QDBusMessage callMenu(const QString& service, const QString& method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), method);
    call.setArguments(args);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    spinEventsUntil([&] { return pending.isFinished(); });
    return pending.reply();
}

TEST_F(StatusNotifierItemTest, WhereAClickShowsTheMenuItBeginsWithTheEntryThatOpensThePopover) {
    startWatcher();
    StatusNotifierItem item(bus, QStringLiteral("vembakrolt"));
    QString host = QStringLiteral("/usr/bin/gnome-shell");
    item.setWatcherProgramLookup([&](const QDBusConnection&) { return host; });
    item.setIconThemePath(QStringLiteral("/nonexistent/icons"));
    item.setContent(longFigureContent());
    std::vector<QString> ran;
    item.setMenu(
        {{QStringLiteral("Open dashboard"), [&] { ran.push_back(QStringLiteral("dashboard")); }},
         {QString(), {}},
         {QStringLiteral("Quit"), [&] { ran.push_back(QStringLiteral("quit")); }}});
    std::vector<std::optional<QPoint>> clicks;
    QObject::connect(&item, &TrayItem::activated,
                     [&](std::optional<QPoint> at) { clicks.push_back(at); });
    ASSERT_TRUE(item.show());
    ASSERT_TRUE(spinEventsUntil([&] { return !watcher.registered.isEmpty(); }));

    // GNOME Shell's indicator extension: the figure whole in the label, beside the themed icon.
    EXPECT_EQ(item.hostStyle(),
              (StatusNotifierItem::HostStyle{StatusNotifierItem::FigureStyle::label, true}));
    EXPECT_EQ(propertyOf(item.serviceName(), "XAyatanaLabel").toString(), longFigure);
    EXPECT_EQ(propertyOf(item.serviceName(), "IconName").toString(),
              QString::fromLatin1(StatusNotifierItem::symbolicIconName));
    // A click opens the menu there, so its first entry is the popover's; the rest as given.
    const std::vector<DBusMenu::Entry>& entries = item.menu().entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].label, QStringLiteral("Open VembaKrolt"));
    EXPECT_EQ(entries[1].label, QStringLiteral("Open dashboard"));
    EXPECT_TRUE(entries[2].label.isEmpty());
    EXPECT_EQ(entries[3].label, QStringLiteral("Quit"));

    // The host opens the menu and the user picks the entries: the popover is asked for once
    // (where the display does not say where the pointer was, at the pointer), and the
    // application's entries still run their own actions.
    const QVariant data = QVariant::fromValue(QDBusVariant(0));
    EXPECT_EQ(callMenu(item.serviceName(), QStringLiteral("AboutToShow"), {0}).type(),
              QDBusMessage::ReplyMessage);
    callMenu(item.serviceName(), QStringLiteral("Event"), {1, QStringLiteral("clicked"), data, 0u});
    callMenu(item.serviceName(), QStringLiteral("Event"), {2, QStringLiteral("clicked"), data, 0u});
    ASSERT_TRUE(spinEventsUntil([&] { return clicks.size() == 1 && ran.size() == 1; }));
    EXPECT_EQ(clicks[0], std::nullopt);
    EXPECT_EQ(ran, std::vector<QString>{QStringLiteral("dashboard")});

    // Another host takes over (the shell replaced by Plasma): the entry goes, the label empties.
    stopWatcher();
    ASSERT_TRUE(spinEventsUntil([&] { return !item.watcherPresent(); }));
    host = QStringLiteral("kded5");
    startWatcher();
    ASSERT_TRUE(spinEventsUntil([&] { return item.watcherPresent(); }));
    EXPECT_EQ(item.figureStyle(), StatusNotifierItem::FigureStyle::toolTip);
    ASSERT_EQ(item.menu().entries().size(), 3u);
    EXPECT_EQ(item.menu().entries().front().label, QStringLiteral("Open dashboard"));
    EXPECT_EQ(propertyOf(item.serviceName(), "XAyatanaLabel").toString(), QString());
}

TEST(StatusNotifierItemHostTest, TheWatchersProgramDecidesHowTheItemIsShown) {
    using Style = StatusNotifierItem::FigureStyle;
    using Host = StatusNotifierItem::HostStyle;
    const Host label{Style::label, true};
    const Host beside{Style::beside, false};
    const Host toolTip{Style::toolTip, false};
    const std::vector<std::pair<QString, Host>> cases = {
        // Label drawers, which open the menu on a click: GNOME Shell's indicator extension
        // (inside the shell's process) and the indicator services (Xfce's indicator plug-in,
        // MATE, Budgie).
        {QStringLiteral("gnome-shell"), label},
        {QStringLiteral("/usr/bin/gnome-shell"), label},
        {QStringLiteral("/usr/libexec/indicator-application/indicator-application-service"), label},
        {QStringLiteral("/usr/libexec/ayatana-indicator-application/"
                        "ayatana-indicator-application-service"),
         label},
        // Xfce runs its tray in a plug-in wrapper, or in the panel itself; it squares every icon.
        {QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0"), beside},
        {QStringLiteral("xfce4-panel"), beside},
        // LXQt's panel squares them too, and runs an XEmbed tray beside its watcher.
        {QStringLiteral("lxqt-panel"), beside},
        // Plasma's watcher lives in kded, its tray in plasmashell: square cells, no label. Any
        // other host, or one the bus does not name, is taken as such.
        {QStringLiteral("kded5"), toolTip},
        {QStringLiteral("/usr/bin/kded6"), toolTip},
        {QStringLiteral("plasmashell"), toolTip},
        {QStringLiteral("some-other-panel"), toolTip},
        {QString(), toolTip},
    };
    for (const auto& [program, style] : cases) {
        const Host got = StatusNotifierItem::hostStyleFor(program);
        EXPECT_EQ(got.figure, style.figure) << program.toStdString();
        EXPECT_EQ(got.clickShowsMenu, style.clickShowsMenu) << program.toStdString();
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
