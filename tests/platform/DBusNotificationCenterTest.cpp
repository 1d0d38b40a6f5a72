/*
 * Drives the notification centre against a fake server that owns the standard notification name on
 * the session bus, so requests and signals make the full trip over D-Bus. Calls from the centre
 * are recorded by the fake, and clicks travel back as signals that the tests send by hand; the
 * fixture collects the activations the centre then reports. Everything shares one thread, so
 * nothing arrives until a task or a wait runs the event loop. Without a session bus, or where
 * another server already holds the name, the tests skip instead of failing.
 */
#include "common/TaskRunner.h"
#include "platform/DBusNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <QCoroSignal>
#include <QCoroTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace vk::test {
namespace {

// A notification server of our own on the test's session bus, on a connection apart from the
// one the centre uses, so that calls and signals really cross the bus.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One recorded Notify call. The fields stand in the order of the method's parameters because
    // Notify fills them by position.
    struct NotifyCall {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    // Leaves out body-markup, so bodies are expected unescaped unless a test adds that capability
    // before posting.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    std::vector<NotifyCall> calls;
    std::vector<uint> closed;
    // The last id handed out. The first new notification gets 41, and tests read this after a post
    // to learn which id to send signals for.
    uint lastId = 40;

public Q_SLOTS:
    // The names and parameter types of these slots are the D-Bus interface itself, since the
    // object is registered with all its slots exported; renaming one or changing a type breaks the
    // calls.
    QStringList GetCapabilities() { return capabilities; }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        calls.push_back(
            NotifyCall{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        // A replacement keeps its id and leaves lastId alone; only a call with replacesId 0 takes
        // a new one.
        return replacesId != 0 ? replacesId : ++lastId;
    }

    void CloseNotification(uint id) { closed.push_back(id); }
};

QDBusMessage notificationSignal(const char* name, const QVariantList& arguments) {
    // Only builds the message. The connection that later sends it determines the sender the centre
    // sees, which is how the same signal can come from the real server or from a stranger.
    QDBusMessage message = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QString::fromLatin1(name));
    message.setArguments(arguments);
    return message;
}

// Waits (under the runner's hard time-out) until the condition holds.
QCoro::Task<bool> eventually(std::function<bool()> condition) {
    while (!condition()) {
        // Suspending hands control back to the event loop, which is what lets pending D-Bus
        // messages arrive; a plain blocking sleep would keep the condition from ever changing.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    co_return true;
}

class DBusNotificationCenterTest : public ::testing::Test {
protected:
    // Qt keeps connections by name, so these two names must differ from each other for the server
    // and the stranger to be separate senders on the bus.
    static constexpr auto serverConnectionName = "vk-test-notification-server";
    static constexpr auto strangerConnectionName = "vk-test-stranger";

    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) {
            GTEST_SKIP() << "no D-Bus session bus (run inside dbus-run-session)";
        }
        server_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                QString::fromLatin1(serverConnectionName));
        ASSERT_TRUE(server_.isConnected());
        // The object is registered before the service name, so whoever sees the name can already
        // call it.
        ASSERT_TRUE(server_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake_,
                                           QDBusConnection::ExportAllSlots));
        if (!server_.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
            GTEST_SKIP() << "another notification server owns the name on this bus";
        }
        // Set only once the name is ours, so that TearDown doesn't release it after a skip.
        registered_ = true;
        center_ = std::make_unique<DBusNotificationCenter>(QDBusConnection::sessionBus());
        // The centre is the sender, so this connection ends when TearDown destroys it and the
        // lambda can't outlive the fixture it points to.
        QObject::connect(
            center_.get(), &NotificationCenter::notificationActivated,
            [this](const NotificationResponse& response) { activations_.push_back(response); });
    }

    // GoogleTest also calls this after a skipped or failed SetUp, so each step must cope with a
    // setup that stopped halfway. The centre goes first, while the server it talks to is still
    // there.
    void TearDown() override {
        center_.reset();
        if (registered_) {
            server_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        }
        if (server_.isConnected()) {
            server_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        }
        QDBusConnection::disconnectFromBus(QString::fromLatin1(serverConnectionName));
        QDBusConnection::disconnectFromBus(QString::fromLatin1(strangerConnectionName));
    }

    bool post(const QString& identifier, const QString& body = QStringLiteral("body"),
              QMap<QString, QString> userInfo = {}) {
        NotificationRequest request{identifier,
                                    {QStringLiteral("Title"), body, std::move(userInfo), false}};
        const auto result = test::runTask(center_->add(std::move(request)));
        // The outer check covers a task that did not finish in time, the inner one an error the
        // centre returned; both count as a failed post.
        return result && result->has_value();
    }

    // The next activation the centre reports, or nothing within the time-out.
    std::optional<NotificationResponse> nextActivation() {
        // Only activations after this point count. One delivered by an earlier event loop run
        // would be missed, so call this straight after sending the signal.
        const std::size_t before = activations_.size();
        if (!test::runTask(eventually([&] { return activations_.size() > before; }),
                           vk::test::defaultTaskTimeout)) {
            return std::nullopt;
        }
        return activations_.back();
    }

    FakeNotificationServer fake_;
    // A placeholder that is not connected until SetUp assigns the real connection, which is why
    // TearDown asks isConnected first.
    QDBusConnection server_{QString()};
    bool registered_ = false;
    std::unique_ptr<DBusNotificationCenter> center_;
    std::vector<NotificationResponse> activations_;
};

TEST_F(DBusNotificationCenterTest, NotifyCarriesTheApplicationAndItsDesktopEntry) {
    ASSERT_TRUE(post(QStringLiteral("purchase-1"),
                     QStringLiteral("Stripe · 1 purchase · <b>$5</b> & more")));
    ASSERT_EQ(fake_.calls.size(), 1u);
    const auto& call = fake_.calls.front();
    EXPECT_EQ(call.appName, QStringLiteral("VembaKrolt"));
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.summary, QStringLiteral("Title"));
    // This server renders no markup: the body goes as it is.
    EXPECT_EQ(call.body, QStringLiteral("Stripe · 1 purchase · <b>$5</b> & more"));
    EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("vembakrolt"));
    // The application plays its own chime, so the server is asked to stay silent.
    EXPECT_EQ(call.hints.value(QStringLiteral("suppress-sound")).toBool(), true);
    EXPECT_TRUE(call.actions.contains(QStringLiteral("default")));
    // In the notification protocol, -1 leaves the display time to the server.
    EXPECT_EQ(call.expireTimeout, -1);
}

TEST_F(DBusNotificationCenterTest, BodyIsEscapedWhereTheServerRendersMarkup) {
    fake_.capabilities << QStringLiteral("body-markup");
    // Quotes stay as they are even inside a tag; only the ampersand and the angle brackets change.
    ASSERT_TRUE(
        post(QStringLiteral("purchase-1"), QStringLiteral("<a href=\"x\">A & B</a> > 'c'")));
    ASSERT_EQ(fake_.calls.size(), 1u);
    EXPECT_EQ(fake_.calls.front().body,
              QStringLiteral("&lt;a href=\"x\"&gt;A &amp; B&lt;/a&gt; &gt; 'c'"));
}

TEST_F(DBusNotificationCenterTest, AuthorisedWhileAServerAnswersDeniedWithoutOne) {
    const auto present = test::runTask(center_->notificationSettings());
    ASSERT_TRUE(present);
    EXPECT_EQ(*present,
              (NotificationSettings{NotificationAuthorizationStatus::authorized,
                                    NotificationSetting::enabled, NotificationSetting::enabled,
                                    NotificationAlertStyle::banner}));
    const auto granted = test::runTask(center_->requestAuthorization({true, true}));
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->value_or(false), true);

    // Giving up the name looks to the centre as if the server had quit, though the connection and
    // the object remain.
    ASSERT_TRUE(server_.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
    // The name is already released, so TearDown must not do it again.
    registered_ = false;
    const auto absent = test::runTask(center_->notificationSettings());
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->authorizationStatus, NotificationAuthorizationStatus::denied);
    EXPECT_EQ(absent->alertStyle, NotificationAlertStyle::none);
    const auto refused = test::runTask(center_->requestAuthorization({true, true}));
    ASSERT_TRUE(refused);
    // The fallback is the opposite of the expected answer, so an error can't pass for a refusal:
    // the call must succeed and say no.
    EXPECT_EQ(refused->value_or(true), false);
    const auto failed = test::runTask(center_->add({QStringLiteral("x"), {}}));
    ASSERT_TRUE(failed);
    ASSERT_FALSE(failed->has_value());
    EXPECT_FALSE(failed->error().description.isEmpty());
}

TEST_F(DBusNotificationCenterTest, ClickOnOurNotificationReportsItsIdentifierAndUserInfo) {
    ASSERT_TRUE(
        post(QStringLiteral("vembakrolt.update.2.0"), QStringLiteral("Version 2.0"),
             {{QStringLiteral("appUpdateDownloadURL"), QStringLiteral("https://example.com/d")}}));
    const uint id = fake_.lastId;
    // The signal carries just the server's id and the action key; the identifier and user info
    // checked below must come from what the centre remembered when posting.
    ASSERT_TRUE(server_.send(notificationSignal("ActionInvoked", {id, QStringLiteral("default")})));
    const auto response = nextActivation();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->notificationIdentifier, QStringLiteral("vembakrolt.update.2.0"));
    EXPECT_EQ(response->actionIdentifier, QStringLiteral("default"));
    EXPECT_EQ(response->userInfo.value(QStringLiteral("appUpdateDownloadURL")),
              QStringLiteral("https://example.com/d"));
}

TEST_F(DBusNotificationCenterTest, ClicksFromOtherSendersOrForOtherIdsAreIgnored) {
    ASSERT_TRUE(post(QStringLiteral("first")));
    const uint first = fake_.lastId;

    // Another client on the bus forges a click on our notification.
    QDBusConnection stranger = QDBusConnection::connectToBus(
        QDBusConnection::SessionBus, QString::fromLatin1(strangerConnectionName));
    ASSERT_TRUE(stranger.isConnected());
    ASSERT_TRUE(
        stranger.send(notificationSignal("ActionInvoked", {first, QStringLiteral("default")})));
    // A round trip on the stranger's connection: the bus has routed its signal before answering.
    EXPECT_TRUE(stranger.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));

    // The real server, for an id we never posted and with arguments of the wrong types.
    ASSERT_TRUE(server_.send(
        notificationSignal("ActionInvoked", {first + 100, QStringLiteral("default")})));
    // An int travels as a signed 32-bit D-Bus value while the protocol's ids are unsigned, so the
    // message has another signature although the number is the same.
    ASSERT_TRUE(
        server_.send(notificationSignal("ActionInvoked", {int(first), QStringLiteral("default")})));
    // Closed notifications are forgotten: a late click on one counts no more.
    ASSERT_TRUE(server_.send(notificationSignal("NotificationClosed", {first, 2u})));
    ASSERT_TRUE(
        server_.send(notificationSignal("ActionInvoked", {first, QStringLiteral("default")})));

    // Only this one counts; signals from one sender arrive in order, so the others were seen.
    ASSERT_TRUE(post(QStringLiteral("second")));
    ASSERT_TRUE(
        server_.send(notificationSignal("ActionInvoked", {fake_.lastId, QStringLiteral("open")})));
    const auto response = nextActivation();
    ASSERT_TRUE(response);
    // Were one of the four earlier clicks accepted, there would be more than one activation here,
    // even if the last one looked right.
    ASSERT_EQ(activations_.size(), 1u);
    EXPECT_EQ(response->notificationIdentifier, QStringLiteral("second"));
    // The action key is passed on as sent, not reduced to the default one.
    EXPECT_EQ(response->actionIdentifier, QStringLiteral("open"));
}

TEST_F(DBusNotificationCenterTest, SameIdentifierReplacesAndRemovalClosesIt) {
    ASSERT_TRUE(post(QStringLiteral("vembakrolt.update.2.0")));
    const uint id = fake_.lastId;
    ASSERT_TRUE(post(QStringLiteral("vembakrolt.update.2.0")));
    ASSERT_EQ(fake_.calls.size(), 2u);
    EXPECT_EQ(fake_.calls[1].replacesId, id);

    // The unknown identifier has no server id, so it must not cause a close call; the list below
    // holds exactly one id.
    center_->removeDeliveredNotifications(
        {QStringLiteral("unknown"), QStringLiteral("vembakrolt.update.2.0")});
    // Removal returns nothing to await, so the test polls until the close request has crossed the
    // bus.
    ASSERT_TRUE(test::runTask(eventually([&] { return !fake_.closed.empty(); })));
    EXPECT_EQ(fake_.closed, std::vector<uint>{id});
    // Removed means forgotten: the next post under it is a new notification.
    ASSERT_TRUE(post(QStringLiteral("vembakrolt.update.2.0")));
    EXPECT_EQ(fake_.calls[2].replacesId, 0u);
}

TEST(DBusNotificationMarkup, EscapesOnlyWhatMarkupReads) {
    // Text that already looks escaped is escaped again, so the reader sees the characters as they
    // were written: &amp; becomes &amp;amp;.
    EXPECT_EQ(DBusNotificationCenter::escapedForMarkup(QStringLiteral("a&b<c>d\"e'f &amp;")),
              QStringLiteral("a&amp;b&lt;c&gt;d\"e'f &amp;amp;"));
}

}  // namespace
}  // namespace vk::test

#include "DBusNotificationCenterTest.moc"
