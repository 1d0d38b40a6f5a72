#include "app/tray/TrayAppearance.h"
#include "app/tray/TrayItemSwitch.h"
#include "platform/tray/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

// A panel's item watcher on this process's connection.
class FakeWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

public:
    QStringList registered;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) { registered << service; }
};

// The stand-in tray icon: what it was given and whether it could show.
class FakeTrayIcon final : public TrayItem {
public:
    explicit FakeTrayIcon(QObject* parent) : TrayItem(parent) {}
    bool show() override { return true; }
    void setContent(const Content& content) override { content_ = content; }
    const Content& content() const override { return content_; }
    void setMenu(std::vector<MenuEntry> entries) override { menu = std::move(entries); }

    Content content_;
    std::vector<MenuEntry> menu;
};

template <typename Condition>
bool spinUntil(Condition done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

class TrayItemSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isConnected()) {
            GTEST_SKIP() << "no session bus";
        }
    }
    void TearDown() override { stopWatcher(); }
    void startWatcher() {
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                       QDBusConnection::ExportAllSlots));
    }
    void stopWatcher() {
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeWatcher watcher;
    QPointer<FakeTrayIcon> trayIcon;
    int trayIconsMade = 0;
};

TEST_F(TrayItemSwitchTest, TheTrayIconStandsInOnlyWhileNoWatcherRuns) {
    TrayItemSwitch item(new StatusNotifierItem(bus, QStringLiteral("vembakrolt")),
                        [this](QObject* parent) -> TrayItem* {
                            ++trayIconsMade;
                            trayIcon = new FakeTrayIcon(parent);
                            return trayIcon;
                        });
    item.setContent(
        {QImage(), QStringLiteral("$0.00"), QStringLiteral("tip"), QStringLiteral("name")});
    item.setMenu({{QStringLiteral("Quit"), [] {}}});
    int clicks = 0;
    QObject::connect(&item, &TrayItem::activated, [&] { ++clicks; });

    // No watcher: the tray icon shows, with what the item holds, and its clicks count.
    ASSERT_TRUE(item.show());
    ASSERT_NE(trayIcon, nullptr);
    EXPECT_EQ(trayIcon->content().label, QStringLiteral("$0.00"));
    ASSERT_EQ(trayIcon->menu.size(), 1u);
    Q_EMIT trayIcon->activated(std::nullopt);
    EXPECT_EQ(clicks, 1);

    // A panel's watcher appears: the item registers and the tray icon goes.
    startWatcher();
    ASSERT_TRUE(spinUntil([&] { return !watcher.registered.isEmpty() && trayIcon.isNull(); }));
    EXPECT_EQ(item.fallbackItem(), nullptr);
    item.setContent(
        {QImage(), QStringLiteral("$1.00"), QStringLiteral("tip"), QStringLiteral("name")});

    // It leaves: the tray icon comes back with the latest figure.
    stopWatcher();
    ASSERT_TRUE(spinUntil([&] { return !trayIcon.isNull(); }));
    EXPECT_EQ(trayIconsMade, 2);
    EXPECT_EQ(trayIcon->content().label, QStringLiteral("$1.00"));
}

TEST_F(TrayItemSwitchTest, TheStandInGetsTheFigureBesideIt) {
    QPointer<FakeTrayIcon> beside;
    TrayItemSwitch item(
        new StatusNotifierItem(bus, QStringLiteral("vembakrolt")),
        [](QObject* parent) -> TrayItem* { return new FakeTrayIcon(parent); },
        [&beside](QObject* parent) -> TrayItem* { return beside = new FakeTrayIcon(parent); });
    item.setContent(
        {QImage(), QStringLiteral("$0.00"), QStringLiteral("tip"), QStringLiteral("name")});
    ASSERT_TRUE(item.show());
    ASSERT_NE(item.fallbackItem(), nullptr);
    ASSERT_NE(beside, nullptr);
    EXPECT_EQ(item.besideItem(), beside);
    EXPECT_EQ(beside->content().label, QStringLiteral("$0.00"));

    // A panel that shows the icon alone, the figure in its tool tip (as Plasma's), takes over:
    // both go, and no docked figure stays beside the item.
    startWatcher();
    ASSERT_TRUE(spinUntil([&] { return item.fallbackItem() == nullptr; }));
    EXPECT_TRUE(beside.isNull());
    EXPECT_EQ(item.besideItem(), nullptr);
}

TEST_F(TrayItemSwitchTest, WithNoTrayAtAllTheItemSaysSoAndWaitsForAPanel) {
    TrayItemSwitch item(new StatusNotifierItem(bus, QStringLiteral("vembakrolt")),
                        [](QObject*) -> TrayItem* { return nullptr; });
    int missing = 0;
    QObject::connect(&item, &TrayItemSwitch::hostMissing, [&] { ++missing; });
    EXPECT_FALSE(item.show());
    EXPECT_FALSE(item.hostPresent());
    ASSERT_TRUE(spinUntil([&] { return missing == 1; }));
    startWatcher();
    ASSERT_TRUE(spinUntil([&] { return watcher.registered.size() == 1; }));
    EXPECT_EQ(watcher.registered.first(), item.notifierItem()->serviceName());
}

struct StripCase {
    const char* name;
    QRect available;
    QRect strip;
};

class ReservedPanelStripTest : public ::testing::TestWithParam<StripCase> {};

// A 1600 x 1000 screen and the free area its panels leave.
TEST_P(ReservedPanelStripTest, FindsTheThickestPanel) {
    EXPECT_EQ(reservedPanelStrip(QRect(0, 0, 1600, 1000), GetParam().available), GetParam().strip);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReservedPanelStripTest,
    ::testing::Values(StripCase{"top", QRect(0, 27, 1600, 973), QRect(0, 0, 1600, 27)},
                      StripCase{"bottom", QRect(0, 0, 1600, 956), QRect(0, 956, 1600, 44)},
                      StripCase{"thickerOfTwo", QRect(0, 26, 1600, 926), QRect(0, 952, 1600, 48)},
                      StripCase{"left", QRect(64, 0, 1536, 1000), QRect(0, 0, 64, 1000)},
                      StripCase{"none", QRect(0, 0, 1600, 1000), QRect()}),
    [](const ::testing::TestParamInfo<StripCase>& testCase) {
        return std::string(testCase.param.name);
    });

struct AroundCase {
    const char* name;
    QRect strip;
    QRect item;
    QRect around;
};

class AreaAroundItemTest : public ::testing::TestWithParam<AroundCase> {};

// A 1600 x 1000 screen: where the panel's colour is read for an item at a place.
TEST_P(AreaAroundItemTest, ReadsBesideTheItemOnlyOnThePanel) {
    EXPECT_EQ(areaAroundItem(QRect(0, 0, 1600, 1000), GetParam().strip, GetParam().item),
              GetParam().around);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AreaAroundItemTest,
    ::testing::Values(
        AroundCase{"inTopPanel", QRect(0, 0, 1600, 27), QRect(1400, 2, 40, 22),
                   QRect(1394, 0, 52, 27)},
        // trayer reserves no strip and is no taller than its icons: the desktop lies above.
        AroundCase{"panelWithoutStrip", QRect(), QRect(1, 975, 42, 24), QRect(0, 975, 49, 24)},
        // LXQt keeps the docked window in a hidden corner and paints its picture into the panel.
        AroundCase{"offThePanel", QRect(0, 969, 1600, 31), QRect(0, 0, 24, 24), QRect()},
        AroundCase{"notPlaced", QRect(0, 0, 1600, 27), QRect(), QRect()}),
    [](const ::testing::TestParamInfo<AroundCase>& testCase) {
        return std::string(testCase.param.name);
    });

TEST(PanelLookTest, ReadsDarknessAndIconHeightOffTheStrip) {
    QImage dark(1600, 26, QImage::Format_RGB32);
    dark.fill(QColor(0x3a, 0x3a, 0x3a));
    // Light icons on it do not make it light.
    for (int x = 1500; x < 1560; ++x) {
        for (int y = 5; y < 21; ++y) {
            dark.setPixelColor(x, y, Qt::white);
        }
    }
    const StatusNotifierItem::PanelLook darkLook = panelLookOf(dark);
    EXPECT_TRUE(darkLook.dark);
    EXPECT_EQ(darkLook.iconHeight, 17);

    QImage light(48, 1000, QImage::Format_RGB32);
    light.fill(QColor(0xe8, 0xe8, 0xe7));
    const StatusNotifierItem::PanelLook lightLook = panelLookOf(light);
    EXPECT_FALSE(lightLook.dark);
    EXPECT_EQ(lightLook.iconHeight, 32);
}

}  // namespace
}  // namespace vk::test

#include "TrayItemSwitchTest.moc"
