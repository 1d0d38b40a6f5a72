// Integration tests against the real Secret Service of the session bus. scripts/test runs them
// inside a private D-Bus session with its own unlocked keyring; elsewhere, with no service on the
// bus, they skip, unless VK_REQUIRE_SECRET_SERVICE=1 makes that a failure.
#include "platform/Crypto.h"
#include "platform/SecretServiceKeychain.h"

#include <QProcess>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "common/SecretServiceTestSupport.h"
#include "common/TestCeiling.h"

#include <iostream>
#include <optional>
#include <set>
#include <utility>

namespace vk::test {
namespace {

namespace status = keychain_status;

KeychainStatus statusOf(const std::expected<QByteArray, KeychainStatus>& result) {
    return result ? status::success : result.error();
}

std::optional<QByteArray> valueOf(const std::expected<QByteArray, KeychainStatus>& result) {
    return result ? std::optional(*result) : std::nullopt;
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        VK_SKIP_WITHOUT_SECRET_SERVICE(keychain_);
        static bool announced = false;
        if (!announced) {
            announced = true;
            std::cout << "Secret Service backend: "
                      << keychain_.describeService().value_or(QString()).toStdString() << std::endl;
        }
        const auto suffix = crypto::randomBytes(8);
        ASSERT_TRUE(suffix.has_value());
        service_ = QStringLiteral("vk-test.") + QString::fromLatin1(suffix->toHex());
    }

    void TearDown() override {
        for (const QString& account : accounts_) {
            keychain_.remove(service_, account);
        }
    }

    // Names an account of this run's service and remembers it for clean-up.
    QString account(const char* name) {
        const QString account = QString::fromLatin1(name);
        accounts_.insert(account);
        return account;
    }

    SecretServiceKeychain keychain_;
    QString service_;
    std::set<QString> accounts_;
};

TEST_F(SecretServiceKeychainTest, ItemLifecycleAnswersTheKeychainStatuses) {
    const QString key = account("reporting.archive.key");
    const QByteArray first("first value");
    const QByteArray second("second value");

    EXPECT_EQ(statusOf(keychain_.copy(service_, key)), status::itemNotFound);
    EXPECT_EQ(keychain_.update(service_, key, first), status::itemNotFound);
    EXPECT_EQ(statusOf(keychain_.copy(service_, key)), status::itemNotFound)
        << "update of a missing item must not create it";

    ASSERT_EQ(keychain_.add(service_, key, first), status::success);
    EXPECT_EQ(keychain_.add(service_, key, second), status::duplicateItem);
    EXPECT_EQ(valueOf(keychain_.copy(service_, key)), first) << "a refused add must not overwrite";

    ASSERT_EQ(keychain_.update(service_, key, second), status::success);
    EXPECT_EQ(valueOf(keychain_.copy(service_, key)), second);

    ASSERT_EQ(keychain_.remove(service_, key), status::success);
    EXPECT_EQ(statusOf(keychain_.copy(service_, key)), status::itemNotFound);
    EXPECT_EQ(keychain_.remove(service_, key), status::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, ValuesAreBytesNotCStrings) {
    QByteArray binary;
    for (int byte = 0x00; byte <= 0x1f; ++byte) {
        binary.append(static_cast<char>(byte));
    }
    ASSERT_EQ(binary.size(), 32);
    const QString key = account("binary");
    ASSERT_EQ(keychain_.add(service_, key, binary), status::success);
    EXPECT_EQ(valueOf(keychain_.copy(service_, key)), binary);

    const QByteArray zeroTail("\xff\x00\x00", 3);
    ASSERT_EQ(keychain_.update(service_, key, zeroTail), status::success);
    EXPECT_EQ(valueOf(keychain_.copy(service_, key)), zeroTail);
}

TEST_F(SecretServiceKeychainTest, AccountsUnderOneServiceAreKeptApart) {
    const QString one = account("stripe.restricted-key.acct_1");
    const QString two = account("stripe.restricted-key.acct_2");
    ASSERT_EQ(keychain_.add(service_, one, "rk_one"), status::success);
    ASSERT_EQ(keychain_.add(service_, two, "rk_two"), status::success);
    EXPECT_EQ(valueOf(keychain_.copy(service_, one)), QByteArray("rk_one"));
    EXPECT_EQ(valueOf(keychain_.copy(service_, two)), QByteArray("rk_two"));
    // The listing names both accounts of the service and nothing of another service.
    auto listed = keychain_.accounts(service_);
    ASSERT_TRUE(listed.has_value());
    listed->sort();
    EXPECT_EQ(*listed, QStringList({one, two}));
    EXPECT_EQ(keychain_.accounts(service_ + QStringLiteral(".other")), QStringList());

    ASSERT_EQ(keychain_.update(service_, two, "rk_two_new"), status::success);
    EXPECT_EQ(valueOf(keychain_.copy(service_, one)), QByteArray("rk_one"));

    ASSERT_EQ(keychain_.remove(service_, one), status::success);
    EXPECT_EQ(statusOf(keychain_.copy(service_, one)), status::itemNotFound);
    EXPECT_EQ(valueOf(keychain_.copy(service_, two)), QByteArray("rk_two_new"));
    // The same account under another service is another item.
    EXPECT_EQ(statusOf(keychain_.copy(service_ + QStringLiteral(".other"), two)),
              status::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, SecretsCrossTheBusInAnEncryptedSession) {
    // The values of the tests above went through this session.
    const auto described = keychain_.describeService();
    ASSERT_TRUE(described.has_value());
    EXPECT_TRUE(described->endsWith(QStringLiteral("session dh-ietf1024-sha256-aes128-cbc-pkcs7")))
        << described->toStdString();
    EXPECT_TRUE(keychain_.reachService());
    // A name nobody owns on the bus is no service, for the check as for the description.
    const SecretServiceKeychain nobody(QStringLiteral("org.vembakrolt.test.NoSecretService"));
    EXPECT_FALSE(nobody.reachService());
    const auto undescribed = nobody.describeService();
    ASSERT_FALSE(undescribed.has_value());
    EXPECT_EQ(undescribed.error(), status::notAvailable);
}

// secret-tool, libsecret's command-line client, writes and reads items the way earlier versions
// of this application did.
struct SecretTool {
    int exitCode = -1;
    QByteArray output;
};

SecretTool secretTool(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("secret-tool"), arguments);
    if (!process.waitForStarted()) {
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(static_cast<int>(ceiling(std::chrono::seconds(60)).count()));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput()};
}

QStringList toolAttributes(const QString& service, const QString& account, bool withSchema) {
    QStringList attributes{QStringLiteral("service"), service, QStringLiteral("account"), account};
    if (withSchema) {
        attributes = QStringList{QStringLiteral("xdg:schema"),
                                 QStringLiteral("app.vembakrolt.GenericPassword")} +
                     attributes;
    }
    return attributes;
}

TEST_F(SecretServiceKeychainTest, ItemsOfTheEarlierClientAreTheSameItems) {
    const QString old = account("written.before");
    const QStringList oldItem = toolAttributes(service_, old, true);
    ASSERT_EQ(secretTool(
                  QStringList{QStringLiteral("store"), QStringLiteral("--label=Earlier")} + oldItem,
                  "earlier value")
                  .exitCode,
              0)
        << "secret-tool (libsecret-tools) is needed";

    EXPECT_EQ(valueOf(keychain_.copy(service_, old)), QByteArray("earlier value"));
    EXPECT_EQ(keychain_.accounts(service_), QStringList({old}));
    EXPECT_EQ(keychain_.add(service_, old, "other"), status::duplicateItem);
    ASSERT_EQ(keychain_.update(service_, old, "updated value"), status::success);
    EXPECT_EQ(secretTool(QStringList{QStringLiteral("lookup")} + oldItem).output,
              QByteArray("updated value"));
    ASSERT_EQ(keychain_.remove(service_, old), status::success);
    EXPECT_NE(secretTool(QStringList{QStringLiteral("lookup")} + oldItem).exitCode, 0)
        << "removed for the earlier client too";

    // Written now, read by the earlier client, bytes and all.
    const QString fresh = account("written.now");
    const QByteArray bytes("new\x01value", 9);
    ASSERT_EQ(keychain_.add(service_, fresh, bytes), status::success);
    EXPECT_EQ(
        secretTool(QStringList{QStringLiteral("lookup")} + toolAttributes(service_, fresh, true))
            .output,
        bytes);
}

TEST_F(SecretServiceKeychainTest, ItemsOfAnotherSchemaAreLeftAlone) {
    const QString name = QStringLiteral("same.names");
    const QStringList foreign = toolAttributes(service_, name, false);
    ASSERT_EQ(secretTool(
                  QStringList{QStringLiteral("store"), QStringLiteral("--label=Foreign")} + foreign,
                  "not ours")
                  .exitCode,
              0)
        << "secret-tool (libsecret-tools) is needed";

    EXPECT_EQ(statusOf(keychain_.copy(service_, name)), status::itemNotFound);
    EXPECT_EQ(keychain_.accounts(service_), QStringList());
    EXPECT_EQ(keychain_.remove(service_, name), status::itemNotFound);
    EXPECT_EQ(secretTool(QStringList{QStringLiteral("lookup")} + foreign).output,
              QByteArray("not ours"));
    secretTool(QStringList{QStringLiteral("clear")} + foreign);
}

// Every item of the service goes, whatever its account name, even one no other call can address
// (an empty name, none at all); the kept names, other services and other schemas stay.
TEST_F(SecretServiceKeychainTest, RemoveEveryReachesItemsOfAnyName) {
    const QStringList emptyName = toolAttributes(service_, QString(), true);
    const QStringList noName{QStringLiteral("xdg:schema"),
                             QStringLiteral("app.vembakrolt.GenericPassword"),
                             QStringLiteral("service"), service_};
    const QStringList foreign = toolAttributes(service_, QStringLiteral("same.names"), false);
    // Stored first: secret-tool replaces an item its attributes match, and the nameless item's
    // attributes would match every item of the service.
    for (const QStringList& attributes : {emptyName, noName, foreign}) {
        ASSERT_EQ(secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=x")} +
                                 attributes,
                             "value")
                      .exitCode,
                  0)
            << "secret-tool (libsecret-tools) is needed";
    }
    ASSERT_EQ(keychain_.add(service_, account("stripe.restricted-key."), "secret"),
              status::success);
    ASSERT_EQ(keychain_.add(service_, account("kept"), "kept"), status::success);

    EXPECT_EQ(keychain_.removeEvery(service_, {QStringLiteral("kept")}), status::success);

    EXPECT_EQ(keychain_.accounts(service_), QStringList{QStringLiteral("kept")});
    EXPECT_NE(secretTool(QStringList{QStringLiteral("lookup")} + emptyName).exitCode, 0);
    // Only the kept item is left to match the service alone.
    EXPECT_EQ(secretTool(QStringList{QStringLiteral("lookup")} + noName).output,
              QByteArray("kept"));
    EXPECT_EQ(secretTool(QStringList{QStringLiteral("lookup")} + foreign).output,
              QByteArray("value"));
    secretTool(QStringList{QStringLiteral("clear")} + foreign);
    EXPECT_EQ(keychain_.removeEvery(service_, {}), status::success);
    EXPECT_EQ(keychain_.accounts(service_), QStringList());
}

TEST_F(SecretServiceKeychainTest, EmptyNamesAreInvalidParameters) {
    EXPECT_EQ(keychain_.add(QString(), QStringLiteral("a"), "v"), status::invalidParameter);
    EXPECT_EQ(keychain_.add(service_, QString(), "v"), status::invalidParameter);
    EXPECT_EQ(statusOf(keychain_.copy(QString(), QStringLiteral("a"))), status::invalidParameter);
    EXPECT_EQ(keychain_.update(service_, QString(), "v"), status::invalidParameter);
    EXPECT_EQ(keychain_.remove(QString(), QStringLiteral("a")), status::invalidParameter);
}

// A process that quits while its keychain worker is in bus calls (the saves a late purchase
// started) ends cleanly: the work ends first, and work held past the bound is cut off with the
// process instead of racing the teardown of the bus. Before, about one such end in eight crashed.
TEST_F(SecretServiceKeychainTest, AProcessQuittingDuringKeychainWorkEndsCleanly) {
    const auto run = [](const QString& mode, int delayMs) {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(VK_KEYCHAIN_EXIT_PROGRAM), {mode, QString::number(delayMs)});
        const bool ended = program.waitForFinished(waitCeiling());
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        return std::pair(ended && program.exitStatus() == QProcess::NormalExit, program.exitCode());
    };
    // Quitting during the first reads, amid them and after most; many rounds, as the race is
    // narrow.
    int round = 0;
    for (const int delayMs : {0, 1, 2, 5}) {
        for (int i = 0; i < 10; ++i, ++round) {
            const auto [clean, code] = run(QStringLiteral("reads"), delayMs);
            ASSERT_TRUE(clean) << "round " << round << ", quitting after " << delayMs << " ms";
            ASSERT_EQ(code, 3) << "round " << round;
        }
    }
    const auto [clean, code] = run(QStringLiteral("held"), 0);
    EXPECT_TRUE(clean);
    EXPECT_EQ(code, 3);
}

}  // namespace
}  // namespace vk::test
