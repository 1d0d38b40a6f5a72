/*
 * Runs the widget host, its socket server and its gallery inside the test process and checks what
 * a user would see or a client would get. Most tests publish a record into the shared suite, or
 * leave it empty, start a host on a settings file in a temporary directory, and then read the
 * labels, tool tips or geometry of its windows. Reloads, socket traffic and redraws need a running
 * event loop, so results are awaited with a polling wait, and a surplus signal is ruled out by
 * waiting a little longer and counting again. The spot calculation is tested on plain rectangles,
 * with no host.
 */
#include "widgets/host/WidgetHost.h"

#include "widgets/IdleClients.h"
#include "widgets/WidgetTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include "common/DescriptorLimit.h"
#include "common/TestCeiling.h"
#include "snapshot/VembaKroltWidgetSnapshotStore.h"
#include "widgets/host/DesktopWidgetWindow.h"
#include "widgets/host/ReloadServer.h"
#include "widgets/host/WidgetGallery.h"

namespace vk::test {
namespace {

const QString total = QStringLiteral("VembaKrolt.TotalRevenue");
// This kind comes in medium and large only, while the total comes in all three sizes. The tests
// rely on that difference when they expect a small one to be refused or not offered.
const QString activityKind = QStringLiteral("VembaKrolt.LastActivity");

class WidgetHostTest : public ::testing::Test {
protected:
    // The suite is shared by all tests of the process, so a record left by an earlier test would
    // otherwise show up here. With the key gone, a host starts in the never-synced state, with
    // texts such as "Open app to sync".
    void SetUp() override { openAppGroupSuite()->remove(snapshotKey); }

    // Every call opens a new UserDefaults on the same host.conf. A second host in a test therefore
    // learns of earlier widgets through what was stored, not through an object it shares with the
    // first.
    PlacedWidgets settings() const {
        return PlacedWidgets(
            std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("host.conf"))));
    }

    // Waits until the window shows `text` in the label `objectName`.
    static bool waitForText(const WidgetHost& host, const QString& objectName,
                            const QString& text) {
        // Looks at the front window only, so it suits tests with a single widget. The window list
        // and the view are fetched again on every poll, because there may be no window or view
        // yet. It returns false when the ceiling passes, and callers must assert on the result.
        return QTest::qWaitFor(
            [&] {
                const QList<DesktopWidgetWindow*> windows = host.windows();
                return !windows.isEmpty() && windows.front()->view() != nullptr &&
                       labelText(windows.front()->view(), objectName) == text;
            },
            vk::test::waitCeiling());
    }

    // googletest builds a new fixture for each test, so each one gets an empty directory of its
    // own, deleted with the fixture.
    QTemporaryDir dir_;
};

TEST_F(WidgetHostTest, PlacedWidgetsAreShownAtTheirSizeAndRemembered) {
    // Declared outside the block: the first host is destroyed at the closing brace, and its id is
    // then compared with the one the second host loads.
    QString id;
    {
        WidgetHost host(builtPlugin(), settings());
        host.start();
        EXPECT_TRUE(host.windows().isEmpty());
        // Only what the plug-in offers can be placed.
        EXPECT_TRUE(host.addWidget(activityKind, WidgetFamily::systemSmall).isEmpty());
        // Medium is a size all the real kinds have, so the refusal here can only come from the
        // unknown kind.
        EXPECT_TRUE(host.addWidget(QStringLiteral("VembaKrolt.Other"), WidgetFamily::systemMedium)
                        .isEmpty());
        id = host.addWidget(activityKind, WidgetFamily::systemLarge);
        ASSERT_FALSE(id.isEmpty());
        ASSERT_EQ(host.windows().size(), 1);
        const DesktopWidgetWindow* window = host.windows().front();
        EXPECT_EQ(window->size(), widgetFamilySize(WidgetFamily::systemLarge));
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(waitForText(host, QStringLiteral("widget.activity.none"),
                                QStringLiteral("No recent activity")));
    }
    WidgetHost reopened(builtPlugin(), settings());
    reopened.start();
    ASSERT_EQ(reopened.placed().size(), 1);
    EXPECT_EQ(reopened.placed().front().id, id);
    EXPECT_EQ(reopened.placed().front().family, WidgetFamily::systemLarge);
    EXPECT_EQ(reopened.windows().size(), 1);
    reopened.removeWidget(id);
    EXPECT_TRUE(reopened.windows().isEmpty());
    // Read through a fresh settings object while the host still runs, which shows that the removal
    // was stored at once and not left for shutdown.
    EXPECT_TRUE(settings().load().isEmpty());
}

TEST_F(WidgetHostTest, ReloadRequestsCloseTogetherMakeOneReloadThatShowsTheNewRecord) {
    WidgetHost host(builtPlugin(), settings());
    host.start();
    host.addWidget(total, WidgetFamily::systemMedium);
    ASSERT_TRUE(
        waitForText(host, QStringLiteral("widget.syncStatus"), QStringLiteral("Open app to sync")));
    // The current timeline asks for the next one an hour on.
    const qint64 untilReload = QDateTime::currentDateTimeUtc().secsTo(host.nextReload(total));
    // Ten seconds of slack cover the time between making the timeline and this check. As secsTo
    // drops the fraction, 3599.8 seconds left gives 3599.
    EXPECT_GE(untilReload, 3590);
    EXPECT_LE(untilReload, 3600);

    const VembaKroltWidgetSnapshotStore publisher(openAppGroupSuite());
    publisher.save(publishedSnapshot(QDateTime::currentDateTimeUtc()));
    // The spy starts after the first text has appeared, so the initial drawing is not counted.
    QSignalSpy redraws(&host, &WidgetHost::viewUpdated);
    host.requestReload();
    host.requestReload();
    // No event loop has run since the two requests, so a reload still pending here means they were
    // deferred and not carried out on the spot.
    EXPECT_TRUE(host.reloadPending());
    ASSERT_TRUE(waitForText(host, QStringLiteral("widget.amount"), QStringLiteral("€9,876.54")));
    // Sent after the new amount has shown, so it cannot join the first reload: two requests made
    // one redraw, this one makes another, two in all.
    host.requestReload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return redraws.size() >= 2; }, vk::test::waitCeiling()));
    // The wait above ends as soon as the second redraw arrives. The extra 50 ms give a wrongly
    // separate third one time to be counted.
    QTest::qWait(50);
    EXPECT_EQ(redraws.size(), 2);
}

TEST_F(WidgetHostTest, TheSocketTakesOneShortLineFromTheUser) {
    ReloadServer server;
    ASSERT_EQ(server.listen(), ReloadServer::ListenResult::listening);
    EXPECT_TRUE(ReloadServer::socketPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    EXPECT_TRUE(ReloadServer::socketPath().endsWith(QLatin1String("/vembakrolt-widget-host")));
    // The first server is still alive, so a second one on the same path has to be turned away.
    ReloadServer second;
    EXPECT_EQ(second.listen(), ReloadServer::ListenResult::anotherHostRuns);

    QSignalSpy reloads(&server, &ReloadServer::reloadRequested);
    QSignalSpy galleries(&server, &ReloadServer::galleryRequested);
    // None of these is exactly "reload" and a newline: the first lacks the newline, the second has
    // an extra word, the third is in capitals, and the last has 4096 other bytes in front of an
    // ending that would be right by itself.
    for (const QByteArray& ignored : {QByteArray("reload"), QByteArray("reload now\n"),
                                      QByteArray("RELOAD\n"), QByteArray(4096, 'r') + "reload\n"}) {
        ReloadServer::send(ignored);
    }
    EXPECT_TRUE(ReloadServer::send("gallery\n"));
    EXPECT_TRUE(ReloadServer::send("reload\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloads.size() == 1; }, vk::test::waitCeiling()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return galleries.size() == 1; }, vk::test::waitCeiling()));
    // One of the ignored lines taken late would raise the count to two within this time.
    QTest::qWait(100);
    EXPECT_EQ(reloads.size(), 1);

    // A peer that does not run as this user is not heard.
    int checked = 0;
    // The callback refuses every connection, yet first confirms that the ordinary check would have
    // accepted this process. The missing reload is thus due to the refusal alone. It runs from the
    // event loop, inside the wait below.
    server.setPeerCheck([&checked](qintptr descriptor) {
        ++checked;
        EXPECT_TRUE(ReloadServer::peerIsThisUser(descriptor)) << "this process is its own user";
        return false;
    });
    ReloadServer::send("reload\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked == 1; }, 10000));
    EXPECT_EQ(reloads.size(), 1) << "the connection is closed before anything is read";
}

// A thousand idle clients held against the running host: it keeps listening on its socket
// (made again when the file goes), a second host leaves the desktop to it, and a reload still
// gets through, during the flood and after it.
TEST_F(WidgetHostTest, AThousandIdleClientsKeepOneHostListening) {
    constexpr int idleClients = 1000;
    // The server runs in this process too, so its own descriptors count against the same limit.
    // The test asks for 1000 + 512 = 1512 and is skipped where the system does not grant that.
    RaisedDescriptorLimit descriptors(idleClients + 512);
    if (!descriptors.raised()) {
        GTEST_SKIP() << "the descriptor limit allows " << descriptors.hardLimit() << " files";
    }
    const QString path = dir_.filePath(QStringLiteral("host.socket"));
    ReloadServer::Timing timing;
    // With 300 and 100 ms, the timed work of the server can come round many times within the waits
    // below.
    timing.lineTimeoutMs = 300;
    timing.watchIntervalMs = 100;
    ReloadServer server(path, timing);
    ASSERT_EQ(server.listen(), ReloadServer::ListenResult::listening);
    QSignalSpy reloads(&server, &ReloadServer::reloadRequested);

    IdleClients idle;
    ASSERT_EQ(idle.hold(path, idleClients), idleClients);
    EXPECT_TRUE(server.isListening());
    EXPECT_TRUE(QFileInfo(path).exists());
    ReloadServer second(path, timing);
    EXPECT_EQ(second.listen(), ReloadServer::ListenResult::anotherHostRuns);
    // A single request may be lost among the idle clients, so each poll sends another. The inner
    // wait runs the event loop, which the server needs to read the request, since both live in
    // this thread. Several may get through, hence the test for at least one.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            ReloadServer::send(path, "reload\n", 1000);
            QTest::qWait(50);
            return !reloads.isEmpty();
        },
        vk::test::waitCeiling()))
        << "no reload got through during the flood";

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(path).exists(); }, vk::test::waitCeiling()))
        << "the socket file was not made again";
    // Tried again because the file was gone for a moment: that must not have let a second host in.
    EXPECT_EQ(second.listen(), ReloadServer::ListenResult::anotherHostRuns);
    idle.release();
    // The repeated sends above may have produced any number of reloads, so the check is for growth
    // and not for a fixed count.
    const qsizetype before = reloads.size();
    EXPECT_TRUE(ReloadServer::send(path, "reload\n", 1000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reloads.size() > before; }, vk::test::waitCeiling()));
}

TEST_F(WidgetHostTest, TheGalleryAddsAndRemovesWidgets) {
    WidgetHost host(builtPlugin(), settings());
    host.start();
    // Declared after the host it works on, and so destroyed before it.
    WidgetGallery gallery(host);
    gallery.show();
    EXPECT_TRUE(saveScreenshot(&gallery, QStringLiteral("gallery-empty")));
    // Activity and insights have no small size to offer.
    EXPECT_EQ(gallery.findChild<QPushButton*>(QStringLiteral("widgetHost.gallery.add.") +
                                              activityKind + QStringLiteral(".small")),
              nullptr);
    // Button names are a prefix, the kind and the size, here
    // "widgetHost.gallery.add.VembaKrolt.TotalRevenue.large". Changing the scheme in the gallery
    // breaks these lookups.
    auto* add = gallery.findChild<QPushButton*>(QStringLiteral("widgetHost.gallery.add.") + total +
                                                QStringLiteral(".large"));
    ASSERT_NE(add, nullptr);
    add->click();
    ASSERT_EQ(host.placed().size(), 1);
    EXPECT_EQ(host.placed().front().family, WidgetFamily::systemLarge);
    // The remove button is named after the id the click has just created, so events queued by the
    // click are run before the gallery is searched for it.
    QApplication::processEvents();
    auto* remove = gallery.findChild<QPushButton*>(QStringLiteral("widgetHost.gallery.remove.") +
                                                   host.placed().front().id);
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(saveScreenshot(&gallery, QStringLiteral("gallery-one-placed")));
    remove->click();
    EXPECT_TRUE(host.placed().isEmpty());
    EXPECT_TRUE(host.windows().isEmpty());
}

// A widget on the desktop is hardly ever the active window: a figure shown in a shorter form
// still gives the whole figure in its tool tip when the pointer rests on it, and not only on its
// digits: anywhere on the widget.
TEST_F(WidgetHostTest, AShortenedFigureShowsTheWholeFigureOnHoverWhileItsWindowIsInactive) {
    VembaKroltWidgetSnapshot record = publishedSnapshot(QDateTime::currentDateTimeUtc());
    record.currency = QStringLiteral("USD");
    // In cents: the whole figure is $1,234,567.89, which the small widget shortens to $1,234,567.
    // The record is saved before the host starts, so no reload has to be asked for.
    record.totalRevenueMinorUnits = 123456789;
    VembaKroltWidgetSnapshotStore(openAppGroupSuite()).save(record);
    WidgetHost host(builtPlugin(), settings());
    host.start();
    host.addWidget(total, WidgetFamily::systemSmall);
    ASSERT_TRUE(waitForText(host, QStringLiteral("widget.amount"), QStringLiteral("$1,234,567")));
    DesktopWidgetWindow* window = host.windows().front();
    // Gives a label's centre in window coordinates, which the simulated mouse move expects.
    const auto centreOf = [window](const char* name) {
        const auto* label = window->view()->findChild<QLabel*>(QLatin1String(name));
        EXPECT_NE(label, nullptr) << name;
        return label != nullptr ? label->mapTo(window, label->rect().center()) : QPoint();
    };

    // A second window takes the activation, so the widget is inactive before any hovering begins.
    // The same is checked again after the loop, as hovering must not activate it.
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, vk::test::waitCeiling()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, vk::test::waitCeiling()));
    ASSERT_FALSE(window->isActiveWindow());

    const struct {
        const char* where;
        QPoint at;
    } places[] = {
        {"the figure's digits", centreOf("widget.amount")},
        {"the period line", centreOf("widget.period")},
        {"the frame's margin", QPoint(6, window->height() / 2)},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.where);
        // Gone for good (a hidden tip lingers a moment), so the tip seen next is this place's.
        QToolTip::hideText();
        ASSERT_TRUE(
            QTest::qWaitFor([] { return !QToolTip::isVisible(); }, vk::test::waitCeiling()));
        // Sent to the native window and not to a chosen label, so Qt itself finds the widget under
        // the pointer, as it does for a real mouse.
        QTest::mouseMove(window->windowHandle(), place.at);
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("$1,234,567.89");
            },
            vk::test::waitCeiling()))
            << "tool tip: " << QToolTip::text().toStdString();
    }
    EXPECT_FALSE(window->isActiveWindow());
    QToolTip::hideText();
}

TEST_F(WidgetHostTest, WidgetsAddedOneAfterAnotherEachGetASpotOfTheirOwn) {
    WidgetHost host(builtPlugin(), settings());
    host.start();
    host.addWidget(total, WidgetFamily::systemSmall);
    host.addWidget(total, WidgetFamily::systemSmall);
    host.addWidget(total, WidgetFamily::systemMedium);
    host.addWidget(activityKind, WidgetFamily::systemMedium);
    const QList<DesktopWidgetWindow*> windows = host.windows();
    ASSERT_EQ(windows.size(), 4);
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    for (qsizetype a = 0; a < windows.size(); ++a) {
        EXPECT_TRUE(desktop.contains(windows[a]->geometry())) << a;
        // Asserted, not just expected, because the next line dereferences the optional.
        ASSERT_TRUE(host.placed()[a].position.has_value()) << a;
        EXPECT_EQ(*host.placed()[a].position, windows[a]->pos()) << a;
        // Starting at a + 1 compares each pair once: six pairs for four widgets.
        for (qsizetype b = a + 1; b < windows.size(); ++b) {
            EXPECT_FALSE(windows[a]->geometry().intersects(windows[b]->geometry())) << a << b;
        }
    }
    // The spots are remembered: the next start opens each widget where it was.
    WidgetHost reopened(builtPlugin(), settings());
    // The first host is still running, so the spots must have been stored when the widgets were
    // placed, not when a host closes.
    reopened.start();
    ASSERT_EQ(reopened.windows().size(), 4);
    EXPECT_EQ(reopened.windows()[2]->pos(), windows[2]->pos());
}

TEST(WidgetHostSpotTest, ANewWidgetGoesToTheFirstFreeSpotFromTheTopRight) {
    const QRect desktop(0, 0, 800, 600);
    const QSize small(170, 170);
    // The empty desktop: the top-right corner, a gap in.
    EXPECT_EQ(WidgetHost::freeSpot(desktop, {}, small), QPoint(800 - 16 - 170, 16));
    // Below a widget there.
    const QRect first(QPoint(614, 16), small);
    // One widget height and one more gap further down: 16 + 170 + 16 = 202, in the same column.
    EXPECT_EQ(WidgetHost::freeSpot(desktop, {first}, small), QPoint(614, 16 + 170 + 16));
    // A widget the user dragged elsewhere leaves the corner free.
    EXPECT_EQ(WidgetHost::freeSpot(desktop, {QRect(QPoint(10, 300), small)}, small),
              QPoint(614, 16));
    // A full desktop: a step off the last one, never exactly on top of it.
    const QList<QRect> everywhere{QRect(0, 0, 800, 600)};
    // The single rectangle covers the whole desktop, so no spot is free. Only the difference from
    // its corner is checked, which leaves the size of the step open.
    const QPoint cascaded = WidgetHost::freeSpot(QRect(0, 0, 800, 600), everywhere, small);
    EXPECT_NE(cascaded, QPoint(0, 0));
}

}  // namespace
}  // namespace vk::test
