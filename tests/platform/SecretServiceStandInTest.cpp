// The keychain against a small stand-in Secret Service on the session bus, for what the real
// daemon will not do on request: refuse the encrypted session, keep an item locked, and show a
// prompt that the user dismisses or accepts. The keychain runs on a worker thread, as in the
// application, while the stand-in answers on the main thread's connection.
#include "platform/Crypto.h"
#include "platform/SecretServiceKeychain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QMap>
#include <QTimer>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include "common/SecretServiceTestSupport.h"
#include "common/TestCeiling.h"

#include <functional>
#include <optional>
#include <vector>

// The secret struct as it travels over D-Bus, for both directions: the keychain sends one with
// CreateItem and SetSecret, and GetSecrets hands one back per readable item. The field order is
// the wire order used by the two operators below.
struct StandInSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
// Stands at global scope because the macro specialises a Qt template. It lets the struct go into a
// QVariant and be registered with QtDBus.
Q_DECLARE_METATYPE(StandInSecret)

QDBusArgument& operator<<(QDBusArgument& argument, const StandInSecret& secret) {
    // The structure brackets make the four fields one D-Bus struct; without them they would be
    // marshalled as four separate arguments.
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// Must read the fields in exactly the order the writer above streams them, or the types no longer
// line up.
const QDBusArgument& operator>>(const QDBusArgument& argument, StandInSecret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

namespace vk::test {
namespace {

namespace status = keychain_status;
using Paths = QList<QDBusObjectPath>;
using Attributes = QMap<QString, QString>;

// Initialised first, since the three paths below are built from it. As they all lie under this
// root, one registration with SubPath receives the calls to the service, collection, items and
// prompt alike.
const QString root = QStringLiteral("/org/freedesktop/secrets");
const QString collectionPath = root + QStringLiteral("/collection/standin");
const QString sessionPath = root + QStringLiteral("/session/plain");
const QString promptPath = root + QStringLiteral("/prompt/unlock");

// A Secret Service that knows only the "plain" algorithm and one collection.
class StandInService : public QDBusVirtualObject {
public:
    // One stored entry. Items made through CreateItem start unlocked; a locked one has to be put
    // in by the test itself, and it stays locked until a prompt is accepted.
    struct Item {
        QString path;
        Attributes attributes;
        QByteArray value;
        bool locked = false;
    };

    std::vector<Item> items;
    // The path of the one session this instance opens; a restarted service has another.
    QString session = sessionPath;
    // Algorithms in the order OpenSession was called with them, refused ones included, so a test
    // can check both the fallback and how often a session was opened.
    QStringList algorithmsAsked;
    // What arrived through CreateItem and SetSecret, kept whole so that the session path,
    // parameters and content type can be checked as well as the value.
    QList<StandInSecret> secretsReceived;
    // Chosen by the test before the call that leads to a prompt: true completes the prompt as
    // dismissed and leaves the items locked, false unlocks them.
    bool dismissPrompt = false;

    QString introspect(const QString&) const override { return {}; }

    // Entry point for each call below the root path. Dispatch goes by member name alone, without
    // looking at the interface. Returning true tells QtDBus the message was dealt with, so it
    // sends no error reply of its own.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus(connection);
        const QString member = message.member();
        if (member == QLatin1String("Prompt")) {
            // The method reply goes out before the Completed signal, so the caller sees its Prompt
            // call succeed first and then learns the outcome from the signal.
            bus.send(message.createReply());
            completePrompt(bus);
            return true;
        }
        bus.send(answer(message));
        return true;
    }

private:
    // Builds the reply for all calls but Prompt, and leaves the sending to handleMessage. Unknown
    // members get an error, so a caller is answered at once instead of waiting for a timeout.
    QDBusMessage answer(const QDBusMessage& message) {
        const QString member = message.member();
        const QVariantList in = message.arguments();
        if (member == QLatin1String("OpenSession")) {
            // Recorded before the check, so that a refused algorithm shows up in the list too.
            algorithmsAsked.append(in.value(0).toString());
            if (in.value(0).toString() != QLatin1String("plain")) {
                return message.createErrorReply(QDBusError::NotSupported,
                                                QStringLiteral("plain only"));
            }
            return message.createReply({QVariant::fromValue(QDBusVariant(QString())),
                                        QVariant::fromValue(QDBusObjectPath(session))});
        }
        if (member == QLatin1String("ReadAlias")) {
            return message.createReply({QVariant::fromValue(QDBusObjectPath(collectionPath))});
        }
        if (member == QLatin1String("SearchItems")) {
            return search(message, qdbus_cast<Attributes>(in.value(0)));
        }
        if (member == QLatin1String("CreateItem")) {
            return create(message);
        }
        if (member == QLatin1String("GetSecrets")) {
            // A session path from before a restart does not match this instance's `session` and is
            // answered with NoSession, which forces the client to open a new one.
            if (qdbus_cast<QDBusObjectPath>(in.value(1)).path() != session) {
                return message.createErrorReply(
                    QStringLiteral("org.freedesktop.Secret.Error.NoSession"), QString());
            }
            return secrets(message, qdbus_cast<Paths>(in.value(0)));
        }
        if (member == QLatin1String("SetSecret")) {
            const auto secret = qdbus_cast<StandInSecret>(in.value(0));
            secretsReceived.append(secret);
            find(message.path())->value = secret.value;
            return message.createReply();
        }
        if (member == QLatin1String("Unlock")) {
            // Nothing is reported as unlocked straight away; the prompt path sends the client
            // through Prompt and its Completed signal.
            return message.createReply(
                {QVariant::fromValue(Paths()), QVariant::fromValue(QDBusObjectPath(promptPath))});
        }
        return message.createErrorReply(QDBusError::UnknownMethod, member);
    }

    // An item matches when all wanted attributes equal its own; extra attributes on the item do
    // not matter, and an empty request matches each item. Matches are split into unlocked and
    // locked lists, in the order of the reply.
    QDBusMessage search(const QDBusMessage& message, const Attributes& wanted) {
        Paths unlocked;
        Paths locked;
        for (const Item& item : items) {
            bool matches = true;
            for (auto it = wanted.begin(); it != wanted.end(); ++it) {
                matches = matches && item.attributes.value(it.key()) == it.value();
            }
            if (matches) {
                (item.locked ? locked : unlocked).append(QDBusObjectPath(item.path));
            }
        }
        return message.createReply({QVariant::fromValue(unlocked), QVariant::fromValue(locked)});
    }

    QDBusMessage create(const QDBusMessage& message) {
        const auto properties = qdbus_cast<QVariantMap>(message.arguments().value(0));
        const auto secret = qdbus_cast<StandInSecret>(message.arguments().value(1));
        secretsReceived.append(secret);
        // Paths are numbered by position: with no items yet the first becomes
        // /org/freedesktop/secrets/collection/standin/1.
        Item item{.path = collectionPath + QStringLiteral("/%1").arg(items.size() + 1),
                  .attributes = qdbus_cast<Attributes>(
                      properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes"))),
                  .value = secret.value};
        items.push_back(item);
        // The second value is the prompt path; "/" is the protocol's way of saying that no prompt
        // is needed.
        return message.createReply({QVariant::fromValue(QDBusObjectPath(item.path)),
                                    QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
    }

    QDBusMessage secrets(const QDBusMessage& message, const Paths& wanted) {
        QMap<QDBusObjectPath, StandInSecret> out;
        for (const QDBusObjectPath& path : wanted) {
            // Unknown and locked items are left out of the map rather than turned into an error,
            // so the reply may hold fewer entries than were asked for.
            if (const Item* item = find(path.path()); item != nullptr && !item->locked) {
                out.insert(path, StandInSecret{QDBusObjectPath(sessionPath),
                                               {},
                                               item->value,
                                               QStringLiteral("application/octet-stream")});
            }
        }
        return message.createReply({QVariant::fromValue(out)});
    }

    // Ends the prompt without any user: accepting unlocks all items, whichever were asked for, and
    // lists their paths; dismissing changes nothing and sends an empty list. The signal carries
    // the dismissed flag first, then the list wrapped in a variant.
    void completePrompt(QDBusConnection& bus) {
        Paths unlocked;
        if (!dismissPrompt) {
            for (Item& item : items) {
                item.locked = false;
                unlocked.append(QDBusObjectPath(item.path));
            }
        }
        QDBusMessage completed =
            QDBusMessage::createSignal(promptPath, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                       QStringLiteral("Completed"));
        completed.setArguments(
            {dismissPrompt, QVariant::fromValue(QDBusVariant(QVariant::fromValue(unlocked)))});
        bus.send(completed);
    }

    // The pointer goes into the vector and holds only until `items` next grows; null when no item
    // has the path.
    Item* find(const QString& path) {
        for (Item& item : items) {
            if (item.path == path) {
                return &item;
            }
        }
        return nullptr;
    }
};

// Runs `work` on a pool thread while the main thread serves the stand-in; nullopt when it does
// not finish within the ceiling.
template <typename Work>
auto offMainThread(Work work) -> std::optional<decltype(work())> {
    QFutureWatcher<decltype(work())> watcher;
    QEventLoop loop;
    // Connected before the future is set, so that the end of a very short job is not missed.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    // The ceiling quits the same loop as the finished job, which is why the state is checked again
    // after exec.
    QTimer::singleShot(waitCeiling(), &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(std::move(work)));
    if (!watcher.isFinished()) {
        loop.exec();
    }
    if (!watcher.isFinished()) {
        return std::nullopt;
    }
    return watcher.result();
}

class SecretServiceStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QtDBus can marshal these types only once they are registered, so this comes before any
        // call. The map from path to secret is the reply type of GetSecrets.
        qDBusRegisterMetaType<StandInSecret>();
        qDBusRegisterMetaType<QMap<QDBusObjectPath, StandInSecret>>();
        qDBusRegisterMetaType<Attributes>();
        if (!QDBusConnection::sessionBus().isConnected()) {
            if (secretServiceRequired()) {
                FAIL() << "no session bus and VK_REQUIRE_SECRET_SERVICE=1";
            }
            GTEST_SKIP() << "no session bus";
        }
        // Six bytes give twelve hex digits, which keeps runs sharing a bus from claiming the same
        // name.
        const auto suffix = crypto::randomBytes(6);
        ASSERT_TRUE(suffix.has_value());
        busName_ = QStringLiteral("app.vembakrolt.test.SecretsStandIn_") +
                   QString::fromLatin1(suffix->toHex());
        ASSERT_TRUE(serve(standIn_, busName_));
    }

    void TearDown() override {
        // Empty when SetUp skipped or failed before serving; stopServing dereferences it.
        if (connection_) {
            stopServing();
        }
    }

    // Puts `service` on the bus under the stand-in's name, on a connection of its own.
    bool serve(StandInService& standIn, const QString& connectionName) {
        // Remembered because disconnecting later goes by this name, not by the handle.
        connectionName_ = connectionName;
        connection_.emplace(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName));
        // The object is registered before the name is claimed, so whoever sees the name already
        // finds something answering behind it.
        return connection_->registerVirtualObject(root, &standIn, QDBusConnection::SubPath) &&
               connection_->registerService(busName_);
    }

    // Undoes serve in reverse. The handle is dropped before the disconnect, as QtDBus keeps a
    // connection open while handles to it remain.
    void stopServing() {
        connection_->unregisterService(busName_);
        connection_->unregisterObject(root, QDBusConnection::UnregisterTree);
        connection_.reset();
        QDBusConnection::disconnectFromBus(connectionName_);
    }

    // Carries the same three attributes the keychain gives its own items, so its search finds this
    // one. The path ends in a word and cannot clash with the numbered paths of created items.
    void addLockedItem(const QByteArray& value) {
        standIn_.items.push_back({.path = collectionPath + QStringLiteral("/locked"),
                                  .attributes = {{QStringLiteral("xdg:schema"),
                                                  QStringLiteral("app.vembakrolt.GenericPassword")},
                                                 {QStringLiteral("service"), service_},
                                                 {QStringLiteral("account"), account_}},
                                  .value = value,
                                  .locked = true});
    }

    const QString service_ = QStringLiteral("vk-test.standin");
    const QString account_ = QStringLiteral("archive.key");
    StandInService standIn_;
    QString busName_;
    QString connectionName_;
    std::optional<QDBusConnection> connection_;
};

TEST_F(SecretServiceStandInTest, ServiceWithoutTheEncryptedSessionGetsPlainSecrets) {
    SecretServiceKeychain keychain(busName_);
    // The length is given because of the NUL inside: 8 characters, the NUL and 5 more make 14.
    // Without it the value would end at "rk_live_".
    const QByteArray value("rk_live_\x00plain", 14);
    const auto added = offMainThread([&] { return keychain.add(service_, account_, value); });
    ASSERT_EQ(added, status::success);
    ASSERT_EQ(standIn_.items.size(), 1U);
    EXPECT_EQ(standIn_.items.front().attributes,
              Attributes(
                  {{QStringLiteral("xdg:schema"), QStringLiteral("app.vembakrolt.GenericPassword")},
                   {QStringLiteral("service"), service_},
                   {QStringLiteral("account"), account_}}));

    const auto read = offMainThread([&] { return keychain.copy(service_, account_); });
    // Two layers: the outer optional is empty when the work ran past the ceiling, the inner
    // expected holds the value or the keychain's status.
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ(**read, value);
    EXPECT_EQ(offMainThread([&] { return keychain.update(service_, account_, "second"); }),
              status::success);
    EXPECT_EQ(standIn_.items.front().value, QByteArray("second"));

    // The encrypted session was asked for first, then plain, once for the process.
    EXPECT_EQ(standIn_.algorithmsAsked,
              QStringList({QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7"),
                           QStringLiteral("plain")}));
    // Covers the add and the update: both must name the plain session and, with nothing encrypted,
    // carry no parameters.
    for (const StandInSecret& secret : standIn_.secretsReceived) {
        EXPECT_EQ(secret.session.path(), sessionPath);
        EXPECT_TRUE(secret.parameters.isEmpty());
        EXPECT_EQ(secret.contentType, QStringLiteral("application/octet-stream"));
    }
}

TEST_F(SecretServiceStandInTest, LockedItemIsReadThroughThePromptOrReportsItsDismissal) {
    SecretServiceKeychain keychain(busName_);
    addLockedItem("locked value");

    standIn_.dismissPrompt = true;
    const auto dismissed = offMainThread([&] { return keychain.copy(service_, account_); });
    ASSERT_TRUE(dismissed.has_value()) << "the prompt wait must end on the worker thread";
    EXPECT_EQ(*dismissed, std::unexpected(status::userCanceled));
    EXPECT_EQ(offMainThread([&] { return keychain.remove(service_, account_); }),
              status::userCanceled);
    // A dismissed removal must leave the item in place.
    EXPECT_EQ(standIn_.items.size(), 1U);

    // The same keychain tries again, so an earlier dismissal must not stick.
    standIn_.dismissPrompt = false;
    const auto accepted = offMainThread([&] { return keychain.copy(service_, account_); });
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(*accepted, QByteArray("locked value"));
}

TEST_F(SecretServiceStandInTest, RestartedServiceGetsANewSession) {
    SecretServiceKeychain keychain(busName_);
    ASSERT_EQ(offMainThread([&] { return keychain.add(service_, account_, "kept"); }),
              status::success);

    // The service goes and comes back under the same name, with the stored items but none of
    // the sessions.
    StandInService restarted;
    restarted.items = standIn_.items;
    // A different path makes the session the keychain still holds invalid here, so reading has to
    // recover from NoSession.
    restarted.session = sessionPath + QStringLiteral("2");
    // Must come before serve, which replaces the connection and claims the same bus name again.
    stopServing();
    // The connection name differs from the first one while the bus name stays, so the keychain
    // finds the new instance where the old one was.
    ASSERT_TRUE(serve(restarted, busName_ + QStringLiteral("_restarted")));

    const auto read = offMainThread([&] { return keychain.copy(service_, account_); });
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, QByteArray("kept"));
    // Two requests make one new session: the encrypted algorithm is refused, then plain is
    // accepted.
    EXPECT_EQ(restarted.algorithmsAsked.size(), 2) << "a session opened with the new service";
}

}  // namespace
}  // namespace vk::test
