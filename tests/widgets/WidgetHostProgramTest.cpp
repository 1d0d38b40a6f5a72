// The host program itself: its inspection options without a display, and, on a display, a
// record the application publishes reaching a widget on the desktop.
#include "widgets/IdleClients.h"
#include "widgets/WidgetTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "common/DescriptorLimit.h"
#include "common/TestCeiling.h"
#include "snapshot/VembaKroltWidgetSnapshotStore.h"
#include "widgets/host/DesktopWidgetWindow.h"
#include "widgets/host/PlacedWidgets.h"
#include "widgets/host/ReloadServer.h"
#include "widgets/host/WidgetGallery.h"
#include "widgets/host/WidgetHost.h"

#include <algorithm>
#include <cstdlib>

#include <xcb/xcb.h>

#include <sys/resource.h>

namespace vk::test {
namespace {

struct HostRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built host with this process's configuration and runtime directories and no display.
HostRun runHost(const QStringList& arguments) {
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(VK_WIDGET_HOST_PROGRAM), arguments);
    if (!host.waitForFinished(60000)) {
        host.kill();
        host.waitForFinished();
        return {};
    }
    return {host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1,
            QString::fromUtf8(host.readAllStandardOutput()),
            QString::fromUtf8(host.readAllStandardError())};
}

class WidgetHostProgramTest : public ::testing::Test {
protected:
    void SetUp() override { suite_->remove(snapshotKey); }
    std::shared_ptr<UserDefaults> suite_ = openAppGroupSuite();
};

TEST_F(WidgetHostProgramTest, ListsTheSixKindsWithTheirFamilies) {
    const HostRun run = runHost({QStringLiteral("--list")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList kindsAndFamilies;
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        kindsAndFamilies.append(fields.value(0) + QLatin1Char(' ') + fields.value(1));
    }
    EXPECT_EQ(kindsAndFamilies,
              (QStringList{
                  QStringLiteral("VembaKrolt.TotalRevenue small,medium,large"),
                  QStringLiteral("VembaKrolt.StripeRevenue small,medium,large"),
                  QStringLiteral("VembaKrolt.RevenueCatRevenue small,medium,large"),
                  QStringLiteral("VembaKrolt.LastActivity medium,large"),
                  QStringLiteral("VembaKrolt.Insights medium,large"),
                  QStringLiteral("VembaKrolt.StripeBalance small,medium,large"),
              }));
}

TEST_F(WidgetHostProgramTest, TheTimelineHasOneEntryAndReloadsAnHourLater) {
    const HostRun run =
        runHost({QStringLiteral("--timeline"), QStringLiteral("VembaKrolt.Insights")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QLatin1String("entries: 1\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("\nreloadAfterSeconds: 3600\n")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("  updatedAt: never\n")));
}

TEST_F(WidgetHostProgramTest, ASchemaTwoRecordIsRemovedAndTheNeverSyncedTextsShow) {
    VembaKroltWidgetSnapshot version2 = publishedSnapshot(QDateTime::currentDateTimeUtc());
    version2.schemaVersion = 2;
    suite_->setData(snapshotKey, *version2.encoded());
    const HostRun run =
        runHost({QStringLiteral("--dump-text"), QStringLiteral("VembaKrolt.StripeBalance"),
                 QStringLiteral("small")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("accessibleName: Available balance, —, This month, Open app "
                                      "to sync\n"
                                      "widget.title: Available balance\n"
                                      "widget.amount: —\n"
                                      "widget.period: This month\n"
                                      "widget.syncStatus: Open app to sync\n"));
    suite_->synchronize();
    EXPECT_FALSE(suite_->contains(snapshotKey));

    // A good record is shown as published; the gallery's sample is shown on request.
    suite_->setData(snapshotKey, *publishedSnapshot(QDateTime::currentDateTimeUtc()).encoded());
    const HostRun published =
        runHost({QStringLiteral("--dump-text"), QStringLiteral("VembaKrolt.TotalRevenue"),
                 QStringLiteral("large")});
    EXPECT_TRUE(published.out.contains(QStringLiteral("widget.amount: €9,876.54\n")))
        << published.out.toStdString();
    const HostRun preview =
        runHost({QStringLiteral("--dump-text"), QStringLiteral("VembaKrolt.TotalRevenue"),
                 QStringLiteral("large"), QStringLiteral("--preview")});
    EXPECT_TRUE(preview.out.contains(QStringLiteral("widget.amount: $12,480.00\n")))
        << preview.out.toStdString();
}

TEST_F(WidgetHostProgramTest, RendersAWidgetAtItsFamilysSize) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("widget.png"));
    const HostRun run =
        runHost({QStringLiteral("--render"), QStringLiteral("VembaKrolt.LastActivity"),
                 QStringLiteral("medium"), file, QStringLiteral("--preview")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QImage image(file);
    EXPECT_EQ(image.size(), QSize(364, 170));

    // Unknown kinds and families a kind does not come in are usage errors.
    EXPECT_EQ(runHost({QStringLiteral("--render"), QStringLiteral("VembaKrolt.LastActivity"),
                       QStringLiteral("small"), file})
                  .exitCode,
              2);
    EXPECT_EQ(runHost({QStringLiteral("--timeline"), QStringLiteral("Other")}).exitCode, 2);
    EXPECT_EQ(runHost({QStringLiteral("--dump-text"), QStringLiteral("VembaKrolt.Insights"),
                       QStringLiteral("huge")})
                  .exitCode,
              2);
}

// The host program as started at login, on the headless platform, allowed 512 open files;
// stopped when this goes.
class FewFilesHost {
public:
    explicit FewFilesHost(const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(environment);
        process_.setChildProcessModifier([] {
            rlimit few{};
            ::getrlimit(RLIMIT_NOFILE, &few);
            few.rlim_cur = std::min<rlim_t>(few.rlim_cur, 512);
            ::setrlimit(RLIMIT_NOFILE, &few);
        });
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            output_ += QString::fromUtf8(process_.readAllStandardOutput());
        });
        process_.start(QStringLiteral(VK_WIDGET_HOST_PROGRAM), arguments);
    }
    ~FewFilesHost() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    FewFilesHost(const FewFilesHost&) = delete;
    FewFilesHost& operator=(const FewFilesHost&) = delete;

    QProcess& process() { return process_; }
    const QString& output() const { return output_; }

private:
    QProcess process_;
    QString output_;
};

// The real host, started as at login, with a thousand idle clients held against its socket (more
// than the host may open files: it runs with a limit of 512): a second start leaves (hands its
// request over, or finds the running host's lock) rather than starting a second host that stays,
// and the running host still listens on its socket.
TEST_F(WidgetHostProgramTest, ASecondHostLeavesWhileAThousandIdleClientsAreHeld) {
    constexpr int idleClients = 1000;
    RaisedDescriptorLimit descriptors(idleClients + 512);
    if (!descriptors.raised()) {
        GTEST_SKIP() << "the descriptor limit allows " << descriptors.hardLimit() << " files";
    }
    FewFilesHost first({QStringLiteral("--verbose")});
    ASSERT_TRUE(first.process().waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.output().contains(QLatin1String("listening")); },
                                vk::test::waitCeiling()))
        << first.output().toStdString();
    const QString path = ReloadServer::socketPath();
    IdleClients idle;
    ASSERT_EQ(idle.hold(path, idleClients), idleClients);

    FewFilesHost second({});
    ASSERT_TRUE(second.process().waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.process().state() == QProcess::NotRunning; },
                                vk::test::waitCeiling()))
        << "a second host started and stayed";
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(first.process().state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo(path).exists());
    idle.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReloadServer::send(QByteArrayLiteral("reload\n")); },
                                vk::test::waitCeiling()));
}

// Runs on a real X display only (see run-under-xvfb.sh): the host shows a placed widget; the
// application's publisher saves a record and asks for a reload; the widget redraws with it.
TEST(WidgetHostDisplayTest, APublishedRecordReachesThePlacedWidget) {
    if (qEnvironmentVariableIsEmpty("VK_REQUIRE_DISPLAY")) {
        GTEST_SKIP() << "runs on a virtual X display: ctest -R widgets.hostUnderVirtualDisplay";
    }
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    openAppGroupSuite()->remove(snapshotKey);
    PlacedWidgets(UserDefaults::suite(QStringLiteral("vembakrolt-widget-host")))
        .save({PlacedWidget{QStringLiteral("w1"), QStringLiteral("VembaKrolt.TotalRevenue"),
                            WidgetFamily::systemMedium, QPoint(40, 40)}});

    QProcess host;
    QString output;
    QObject::connect(&host, &QProcess::readyReadStandardOutput,
                     [&] { output += QString::fromUtf8(host.readAllStandardOutput()); });
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral(VK_WIDGET_HOST_PROGRAM), {QStringLiteral("--verbose")});
    ASSERT_TRUE(host.waitForStarted());
    const auto stop = qScopeGuard([&] {
        host.terminate();
        if (!host.waitForFinished(10000)) {
            host.kill();
            host.waitForFinished();
        }
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return output.contains(QLatin1String("listening")) &&
                   output.contains(QLatin1String("widget.syncStatus: Open app to sync"));
        },
        vk::test::waitCeiling()))
        << output.toStdString();

    const VembaKroltWidgetSnapshotStore publisher(openAppGroupSuite(), [] {
        // What the application sends: one line, and it does not wait for an answer.
        ReloadServer::send(QByteArrayLiteral("reload\n"));
    });
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    publisher.save(publishedSnapshot(QDateTime::currentDateTimeUtc()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return output.contains(QStringLiteral("widget.amount: €9,876.54")); },
                        vk::test::waitCeiling()))
        << output.toStdString();
    const qint64 latency = sinceRequest.elapsed();
    // The figure is reported, not judged: how long it takes is the debounce plus the machine.
    RecordProperty("reloadLatencyMs", static_cast<int>(latency));
    std::printf("published record shown %lld ms after the reload request\n",
                static_cast<long long>(latency));
    EXPECT_TRUE(output.contains(QLatin1String("widget.period: Last 7 days")));
}

// The X connection of this process, and a property of one of its windows (empty when unset).
xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t atomNamed(const QByteArray& name) {
    xcb_connection_t* connection = x11Connection();
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

QList<quint32> propertyOf(xcb_window_t window, xcb_atom_t property) {
    xcb_connection_t* connection = x11Connection();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
        nullptr);
    QList<quint32> values;
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
        values = QList<quint32>(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// Runs on a real X display only: a desktop widget is nobody's transient window (window managers
// minimise a window's transients, and those of its group, with it, so the widgets would leave the
// desktop with the gallery) and stays off the taskbar and the pager.
TEST(WidgetHostDisplayTest, WidgetsAreNotMinimisedWithTheGallery) {
    if (qEnvironmentVariableIsEmpty("VK_REQUIRE_DISPLAY")) {
        GTEST_SKIP() << "runs on a virtual X display: ctest -R widgets.hostUnderVirtualDisplay";
    }
    ASSERT_NE(x11Connection(), nullptr);
    QTemporaryDir dir;
    WidgetHost host(
        builtPlugin(),
        PlacedWidgets(std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("host.conf")))));
    host.start();
    WidgetGallery gallery(host);
    gallery.show();
    // Added from the gallery, as the user does.
    ASSERT_FALSE(
        host.addWidget(QStringLiteral("VembaKrolt.TotalRevenue"), WidgetFamily::systemMedium)
            .isEmpty());
    DesktopWidgetWindow* widget = host.windows().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget, vk::test::waitCeiling()));
    const auto native = static_cast<xcb_window_t>(widget->winId());
    EXPECT_TRUE(propertyOf(native, XCB_ATOM_WM_TRANSIENT_FOR).isEmpty())
        << "the widget is a transient window";
    const QList<quint32> states = propertyOf(native, atomNamed("_NET_WM_STATE"));
    EXPECT_TRUE(states.contains(atomNamed("_NET_WM_STATE_SKIP_TASKBAR")));
    EXPECT_TRUE(states.contains(atomNamed("_NET_WM_STATE_SKIP_PAGER")));
    EXPECT_TRUE(states.contains(atomNamed("_NET_WM_STATE_BELOW")));
}

}  // namespace
}  // namespace vk::test
