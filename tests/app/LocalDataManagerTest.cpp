#include "app/LocalDataManager.h"

#include "app/LocalDataTestStores.h"
#include "common/BlockingKeychain.h"
#include "common/ReadOnlyFolder.h"
#include "common/TaskRunner.h"
#include "platform/InMemoryKeychain.h"
#include "storage/ArchiveTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <variant>
#include <vector>

namespace vk {

inline void PrintTo(const LocalDataManager::Error& error, std::ostream* os) {
    *os << error.description().toStdString();
}

}  // namespace vk

namespace vk::test {
namespace {

using Step = LocalDataManager::Error::Step;
using test::StoredJson;

const QString kStripeService = QStringLiteral("pellwynddarose.VembaKrolt");
const QString kAppService = QStringLiteral("pellwyndarose.VembaKrolt");
const QString kForeignService = QStringLiteral("org.example.neighbour");
const QString kAccountA = QStringLiteral("acct_1A");
const QString kAccountB = QStringLiteral("acct_2B");
const QString kSecretKeyA = QStringLiteral("rk_test_secretA123456");
const QString kSecretKeyB = QStringLiteral("rk_live_secretB123456");
const QString kLegacyKey = QStringLiteral("rk_test_legacy1234567");
constexpr KeychainStatus kLocked = keychain_status::interactionNotAllowed;
const QString kOtherStripeItem = QStringLiteral("stripe.somethingElse");
const QString kOtherAppItem = QStringLiteral("revenuecat.somethingElse");

QString historyAccount(const QString& id) {
    return QStringLiteral("stripe.balance-history.") + id;
}
QString keyAccount(const QString& id) {
    return QStringLiteral("stripe.restricted-key.") + id;
}

// Passes every call to an in-memory keychain, records the order of deletions and refuses the
// deletion of one chosen item, so a failure can be placed at any step of the erase.
class ScriptedKeychain final : public Keychain {
public:
    InMemoryKeychain items;
    std::vector<std::pair<QString, QString>> removals;
    std::optional<std::pair<QString, QString>> refusedItem;
    KeychainStatus refusal = kLocked;

    KeychainStatus add(const QString& service, const QString& account,
                       const QByteArray& value) override {
        return items.add(service, account, value);
    }
    std::expected<QByteArray, KeychainStatus> copy(const QString& service,
                                                   const QString& account) override {
        return items.copy(service, account);
    }
    KeychainStatus update(const QString& service, const QString& account,
                          const QByteArray& value) override {
        return items.update(service, account, value);
    }
    KeychainStatus remove(const QString& service, const QString& account) override {
        removals.emplace_back(service, account);
        if (refusedItem == std::pair(service, account)) {
            return refusal;
        }
        return items.remove(service, account);
    }
    std::expected<QStringList, KeychainStatus> accounts(const QString& service) override {
        return items.accounts(service);
    }
};

class LocalDataManagerTest : public ::testing::Test,
                             protected LocalDataTestStores<ScriptedKeychain> {
protected:
    LocalDataManagerTest()
        : LocalDataTestStores(QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc())) {}

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        openStores();
    }

    VembaKroltWidgetSnapshotStore widgetSnapshots() {
        return VembaKroltWidgetSnapshotStore(suite, [this] { ++timelineReloads; });
    }

    LocalDataManager manager() { return localDataManager(widgetSnapshots()); }

    // Runs the erase to its end; a time-out reads as an erase that stopped at the first step.
    std::expected<void, LocalDataManager::Error> forget() {
        auto result = test::runTask(manager().forgetThisMac());
        EXPECT_TRUE(result.has_value()) << "the erase did not finish";
        if (!result) {
            return std::unexpected(LocalDataManager::Error{});
        }
        return std::move(*result);
    }

    // Everything a user who connected two Stripe accounts and RevenueCat would have stored, plus
    // the key item and history of the one-account design.
    void storeEverything(const std::vector<QString>& accountIDs = {kAccountA, kAccountB}) {
        std::vector<StripeConnectedAccount> registry;
        const std::vector<QString> secrets{kSecretKeyA, kSecretKeyB};
        for (std::size_t i = 0; i < accountIDs.size(); ++i) {
            StripeConnectedAccount entry;
            entry.id = accountIDs[i];
            entry.name = QStringLiteral("Shop");
            registry.push_back(entry);
            ASSERT_TRUE(stripeAccounts().keyStore(accountIDs[i]).save(secrets[i % 2]));
            keychain->items.seed(kStripeService, historyAccount(accountIDs[i]), "history");
        }
        ASSERT_TRUE(stripeAccounts().saveAccounts(registry));
        ASSERT_TRUE(stripeAccounts().legacyStore().save(kLegacyKey));
        keychain->items.seed(kStripeService, QStringLiteral("stripe.balance-history"), "history");
        keychain->items.seed(kAppService, QStringLiteral("revenuecat.oauth.tokens"), "tokens");
        // Items of our services that no store names (an older or newer version's).
        keychain->items.seed(kStripeService, kOtherStripeItem, "other");
        keychain->items.seed(kAppService, kOtherAppItem, "other");

        ASSERT_TRUE(archive().save(StoredJson{{{"total", 1200}}}, QStringLiteral("revenuecat.x")));
        ASSERT_TRUE(
            test::writeBytes(archiveRoot() + QStringLiteral("/index.archive.corrupt-X"), "x"));

        diagnostics->setSharingEnabled(true);
        diagnostics->recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
        widgetSnapshots().save(VembaKroltWidgetSnapshot::empty());
        defaults->setBool(QStringLiteral("notifications.purchaseAlertsEnabled"), true);
        defaults->setString(QStringLiteral("mainWindow.selectedSection"), QStringLiteral("sales"));
    }

    // Items of other applications, whose names happen to match ours, and the neighbours of the
    // archive directory and the snapshot.
    void storeForeignData() {
        keychain->items.seed(kForeignService, historyAccount(kAccountA), "theirs");
        keychain->items.seed(kForeignService, QStringLiteral("revenuecat.oauth.tokens"), "theirs");
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("data/Other"))));
        ASSERT_TRUE(test::writeBytes(dir.filePath(QStringLiteral("data/Other/keep")), "keep"));
        suite->setString(QStringLiteral("other.value"), QStringLiteral("keep"));
    }

    // What steps 7 to 9 remove, all still in place.
    void expectLaterStepsUndone() {
        EXPECT_FALSE(diagnostics->entries().isEmpty());
        EXPECT_TRUE(suite->contains(preference::widgetSnapshot.key()));
        EXPECT_TRUE(defaults->contains(QStringLiteral("notifications.purchaseAlertsEnabled")));
    }

    void expectEverythingErased() {
        EXPECT_EQ(keychain->items.itemCount(), 0);
        EXPECT_FALSE(QFileInfo::exists(archiveRoot()));
        EXPECT_TRUE(diagnostics->entries().isEmpty());
        EXPECT_FALSE(diagnostics->sharingEnabled());
        EXPECT_FALSE(suite->contains(preference::widgetSnapshot.key()));
        EXPECT_TRUE(defaults->keys().isEmpty()) << defaults->keys().join(',').toStdString();
        // Another handle on the same files sees the same: the removal reached the disk.
        UserDefaults reread(defaults->filePath());
        EXPECT_TRUE(reread.keys().isEmpty());
    }

    int timelineReloads = 0;
};

TEST_F(LocalDataManagerTest, ErasesEverythingInOrderAndLeavesOthersDataAlone) {
    storeEverything();
    storeForeignData();
    ASSERT_EQ(diagnostics->entries().size(), 1);

    const auto result = forget();

    ASSERT_TRUE(result) << result.error().description().toStdString();
    const std::vector<std::pair<QString, QString>> expectedOrder{
        {kStripeService, historyAccount(kAccountA)},
        {kStripeService, historyAccount(kAccountB)},
        {kStripeService, QStringLiteral("stripe.balance-history")},
        {kStripeService, keyAccount(kAccountA)},
        {kStripeService, keyAccount(kAccountB)},
        {kStripeService, QStringLiteral("stripe.sandbox.restricted-key")},
        {kStripeService, kOtherStripeItem},
        {kAppService, QStringLiteral("revenuecat.oauth.tokens")},
        {kAppService, kOtherAppItem},
        {kAppService, QStringLiteral("reporting.archive.key")},
    };
    EXPECT_EQ(keychain->removals, expectedOrder);

    // Only the two foreign items are left in the keychain.
    EXPECT_EQ(keychain->items.itemCount(), 2);
    EXPECT_TRUE(keychain->items.contains(kForeignService, historyAccount(kAccountA)));
    EXPECT_TRUE(
        keychain->items.contains(kForeignService, QStringLiteral("revenuecat.oauth.tokens")));
    keychain->items.remove(kForeignService, historyAccount(kAccountA));
    keychain->items.remove(kForeignService, QStringLiteral("revenuecat.oauth.tokens"));
    expectEverythingErased();
    EXPECT_EQ(test::readBytes(dir.filePath(QStringLiteral("data/Other/keep"))), "keep");
    EXPECT_EQ(suite->string(QStringLiteral("other.value")), QStringLiteral("keep"));
    EXPECT_EQ(timelineReloads, 2);  // the save above and the erase

    // The archive starts again from nothing: the next report creates a new key.
    EXPECT_EQ(archive().load<StoredJson>(QStringLiteral("revenuecat.x")),
              test::notFound<StoredJson>());
}

TEST_F(LocalDataManagerTest, WithoutRegisteredAccountsTheLegacyItemsAndTheRestStillGo) {
    storeEverything({});
    // Legacy key, legacy history, tokens, archive key and the two unnamed items.
    ASSERT_EQ(keychain->items.itemCount(), 6);

    ASSERT_TRUE(forget());

    expectEverythingErased();
}

// A connection whose registry write failed keeps the key it saved, and the refresh that follows
// may have read a balance history for it: no registry entry names either, and forgetting this
// computer removes them all the same.
TEST_F(LocalDataManagerTest, KeysAndHistoriesTheRegistryLostAreErasedToo) {
    storeEverything();
    const QString lost = QStringLiteral("6F1C2D3E-LOST");
    ASSERT_TRUE(stripeAccounts().keyStore(lost).save(kSecretKeyB));
    keychain->items.seed(kStripeService, historyAccount(lost), "history");

    const auto result = forget();

    ASSERT_TRUE(result) << result.error().description().toStdString();
    EXPECT_TRUE(
        std::ranges::find(keychain->removals, std::pair(kStripeService, keyAccount(lost))) !=
        keychain->removals.end());
    const auto left = keychain->items.accounts(kStripeService);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(*left, QStringList()) << left->join(',').toStdString();
    expectEverythingErased();
}

TEST_F(LocalDataManagerTest, NothingStoredIsSuccessAndRepeatable) {
    for (int run = 0; run < 2; ++run) {
        const auto result = forget();
        ASSERT_TRUE(result) << result.error().description().toStdString();
        expectEverythingErased();
    }
}

// A registry that cannot be read (or whose key item names no account) stops nothing: every item
// of our services goes, whatever its name, and so does everything else.
TEST_F(LocalDataManagerTest, AnUnreadableRegistryAndUnnamedItemsAreErasedToo) {
    storeEverything();
    defaults->setData(QStringLiteral("stripe.connectedAccounts"), "not a registry");
    keychain->items.seed(kStripeService, QStringLiteral("stripe.restricted-key."),
                         kSecretKeyA.toUtf8());

    const auto result = forget();

    ASSERT_TRUE(result) << result.error().description().toStdString();
    expectEverythingErased();
}

// A keychain refusal at each step: the step it is reported as, with which error, what the steps
// before it removed, and a second run that finishes the job once the keychain answers again.
struct RefusalCase {
    const char* name;
    QString service;
    QString account;
    Step step;
    LocalDataManager::Error::Cause cause;
    // Items removed before the refusal; every other item of ours is still there.
    std::vector<QString> removedBefore;
};

TEST_F(LocalDataManagerTest, KeychainRefusalStopsTheEraseAtItsStep) {
    const auto tokenError = KeychainTokenStoreError::operationFailed(kLocked);
    const std::vector<RefusalCase> cases{
        {"second balance history",
         kStripeService,
         historyAccount(kAccountB),
         Step::deleteStripeBalanceHistory,
         tokenError,
         {historyAccount(kAccountA)}},
        {"legacy balance history",
         kStripeService,
         QStringLiteral("stripe.balance-history"),
         Step::deleteLegacyStripeBalanceHistory,
         tokenError,
         {historyAccount(kAccountA), historyAccount(kAccountB)}},
        {"first key",
         kStripeService,
         keyAccount(kAccountA),
         Step::deleteStripeAccounts,
         StripeStoreError::keychainFailure(kLocked),
         {historyAccount(kAccountA), historyAccount(kAccountB),
          QStringLiteral("stripe.balance-history")}},
        {"legacy key",
         kStripeService,
         QStringLiteral("stripe.sandbox.restricted-key"),
         Step::deleteStripeAccounts,
         StripeStoreError::keychainFailure(kLocked),
         {historyAccount(kAccountA), historyAccount(kAccountB),
          QStringLiteral("stripe.balance-history"), keyAccount(kAccountA), keyAccount(kAccountB)}},
        {"an unnamed Stripe item",
         kStripeService,
         kOtherStripeItem,
         Step::deleteOtherStripeItems,
         tokenError,
         {historyAccount(kAccountA), historyAccount(kAccountB),
          QStringLiteral("stripe.balance-history"), keyAccount(kAccountA), keyAccount(kAccountB),
          QStringLiteral("stripe.sandbox.restricted-key")}},
        {"RevenueCat tokens",
         kAppService,
         QStringLiteral("revenuecat.oauth.tokens"),
         Step::deleteRevenueCatTokens,
         tokenError,
         {historyAccount(kAccountA), historyAccount(kAccountB),
          QStringLiteral("stripe.balance-history"), keyAccount(kAccountA), keyAccount(kAccountB),
          QStringLiteral("stripe.sandbox.restricted-key"), kOtherStripeItem}},
        {"an unnamed application item",
         kAppService,
         kOtherAppItem,
         Step::deleteOtherApplicationItems,
         tokenError,
         {historyAccount(kAccountA), historyAccount(kAccountB),
          QStringLiteral("stripe.balance-history"), keyAccount(kAccountA), keyAccount(kAccountB),
          QStringLiteral("stripe.sandbox.restricted-key"), kOtherStripeItem,
          QStringLiteral("revenuecat.oauth.tokens")}},
        {"archive key",
         kAppService,
         QStringLiteral("reporting.archive.key"),
         Step::deleteArchive,
         ReportingArchiveError::keychain(kLocked),
         {historyAccount(kAccountA), historyAccount(kAccountB),
          QStringLiteral("stripe.balance-history"), keyAccount(kAccountA), keyAccount(kAccountB),
          QStringLiteral("stripe.sandbox.restricted-key"), kOtherStripeItem,
          QStringLiteral("revenuecat.oauth.tokens"), kOtherAppItem}},
    };
    const std::vector<std::pair<QString, QString>> ours{
        {kStripeService, historyAccount(kAccountA)},
        {kStripeService, historyAccount(kAccountB)},
        {kStripeService, QStringLiteral("stripe.balance-history")},
        {kStripeService, keyAccount(kAccountA)},
        {kStripeService, keyAccount(kAccountB)},
        {kStripeService, QStringLiteral("stripe.sandbox.restricted-key")},
        {kStripeService, kOtherStripeItem},
        {kAppService, QStringLiteral("revenuecat.oauth.tokens")},
        {kAppService, kOtherAppItem},
        {kAppService, QStringLiteral("reporting.archive.key")},
    };

    for (const RefusalCase& test : cases) {
        SCOPED_TRACE(test.name);
        keychain->items.clear();
        keychain->removals.clear();
        defaults->removeAll();
        storeEverything();
        keychain->refusedItem = std::pair(test.service, test.account);

        const auto result = forget();

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step, test.step);
        EXPECT_EQ(result.error().cause, test.cause);
        EXPECT_EQ(result.error().keychainStatus(), kLocked);
        const std::string text = result.error().description().toStdString();
        for (const QString& secret : {kSecretKeyA, kSecretKeyB, kLegacyKey, kAccountA, kAccountB}) {
            EXPECT_EQ(text.find(secret.toStdString()), std::string::npos) << text;
        }
        for (const auto& [service, account] : ours) {
            const bool removed =
                std::ranges::find(test.removedBefore, account) != test.removedBefore.end();
            EXPECT_EQ(keychain->items.contains(service, account), !removed)
                << account.toStdString();
        }
        // The registry is emptied only once every key item is gone.
        const auto registry = stripeAccounts().loadAccounts();
        ASSERT_TRUE(registry);
        EXPECT_EQ(registry->empty(), test.step > Step::deleteStripeAccounts);
        // The archive directory goes before its key, so only a refusal of the key finds it gone.
        EXPECT_EQ(QFileInfo::exists(archiveRoot()), test.step != Step::deleteArchive);
        expectLaterStepsUndone();

        keychain->refusedItem.reset();
        const auto again = forget();
        ASSERT_TRUE(again) << again.error().description().toStdString();
        expectEverythingErased();
    }
}

// Holds a file so that it cannot be removed, the superuser included: a bind mount of the file
// onto itself where the process may mount (a mount point cannot be removed; its folder, the
// preferences' parent, stays writable), its folder made read-only otherwise. Whether it took is
// asked of the file system; a test that cannot have one skips.
class UnremovableFile {
public:
    explicit UnremovableFile(QString path) : path_(std::move(path)) {
        const QByteArray native = QFile::encodeName(path_);
        if (::geteuid() == 0) {
            mounted_ =
                ::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) == 0;
        } else {
            folder_.emplace(QFileInfo(path_).absolutePath());
        }
    }
    UnremovableFile(const UnremovableFile&) = delete;
    UnremovableFile& operator=(const UnremovableFile&) = delete;
    ~UnremovableFile() { release(); }

    bool held() const { return mounted_ || (folder_ && folder_->refuses()); }
    void release() {
        if (mounted_) {
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
            mounted_ = false;
        }
        folder_.reset();
    }

private:
    QString path_;
    bool mounted_ = false;
    std::optional<ReadOnlyFolder> folder_;
};

// A user whose preferences were found damaged: a file stood where the config folder belongs,
// and the preferences and the App Group suite each held one value QSettings cannot read. The
// stores, opening as at a start, set each aside: the folder beside itself, a copy of each file
// beside it. Every one of them holds the user's choices as they were, the accounts among them.
class LocalDataManagerSetAsideTest : public LocalDataManagerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(configRoot()));
        ASSERT_TRUE(test::writeBytes(folder(), "stripe.connectedAccounts=x:W10=\n"));
        const QString standardFile = folder() + QStringLiteral("/VembaKrolt.conf");
        const QString suiteFile = folder() + QStringLiteral("/group.conf");
        {
            UserDefaults earlier(standardFile);
            earlier.setString(QStringLiteral("stripe.selectedAccountID"), kAccountA);
            earlier.setString(QStringLiteral("stripe.menuBar.period"), QStringLiteral("thisMonth"));
            UserDefaults earlierSuite(suiteFile);
            earlierSuite.setData(preference::widgetSnapshot.key(), "{\"total\":1200}");
        }
        for (const QString& file : {standardFile, suiteFile}) {
            ASSERT_TRUE(test::writeBytes(
                file, test::readBytes(file) + "overview.revenueSource=\\x40Invalid()\n"));
        }
        // What is not the stores' own: other names, and a folder where a file was set aside.
        for (const QString& path : foreignFiles()) {
            ASSERT_TRUE(test::writeBytes(path, "keep"));
        }
        ASSERT_TRUE(
            QDir().mkpath(folder() + QStringLiteral("/group.conf.damaged-20260101T000000Z")));
        ASSERT_TRUE(test::writeBytes(
            folder() + QStringLiteral("/group.conf.damaged-20260101T000000Z/inside"), "keep"));

        openStores(folder());

        ASSERT_EQ(setAsideNames().size(), 3) << setAsideNames().join(',').toStdString();
        ASSERT_EQ(defaults->damagedValuesDropped(), 1);
        ASSERT_EQ(suite->damagedValuesDropped(), 1);
        ASSERT_EQ(defaults->string(QStringLiteral("stripe.selectedAccountID")), kAccountA);
        ASSERT_TRUE(suite->contains(preference::widgetSnapshot.key()));
    }

    QString configRoot() const { return dir.filePath(QStringLiteral("config")); }
    QString folder() const { return configRoot() + QStringLiteral("/VembaKrolt"); }
    QStringList foreignFiles() const {
        return {configRoot() + QStringLiteral("/Other.damaged-20260101T000000Z"),
                configRoot() + QStringLiteral("/VembaKrolt.damaged-notes"),
                folder() + QStringLiteral("/VembaKrolt.conf.damaged-20260101T000000Z.txt"),
                folder() + QStringLiteral("/neighbour.conf.damaged-20260101T000000Z"),
                folder() + QStringLiteral("/.preferences-check-notes.txt")};
    }

    // Every file in the two folders whose name marks it as set aside by the stores.
    QStringList setAsideNames() const {
        QStringList names;
        for (const QString& in : {configRoot(), folder()}) {
            const QStringList found =
                QDir(in).entryList({QStringLiteral("VembaKrolt.damaged-2*"),
                                    QStringLiteral("VembaKrolt.conf.damaged-2*"),
                                    QStringLiteral("group.conf.damaged-2*")},
                                   QDir::Files | QDir::System | QDir::Hidden);
            for (const QString& name : found) {
                if (!name.endsWith(QStringLiteral(".txt"))) {
                    names.append(name);
                }
            }
        }
        return names;
    }

    void expectForeignFilesKept() {
        for (const QString& path : foreignFiles()) {
            EXPECT_EQ(test::readBytes(path), "keep") << path.toStdString();
        }
        EXPECT_EQ(test::readBytes(folder() +
                                  QStringLiteral("/group.conf.damaged-20260101T000000Z/inside")),
                  "keep");
    }

    // What a start after the erase finds: sound preferences, nothing set aside or dropped.
    void expectACleanStart() {
        const UserDefaults standard(defaults->filePath());
        const UserDefaults group(suite->filePath());
        for (const UserDefaults* store : {&standard, &group}) {
            EXPECT_FALSE(store->damagedFileSetAside());
            EXPECT_EQ(store->damagedValuesDropped(), 0);
            EXPECT_TRUE(store->setAsideFiles().isEmpty());
        }
        EXPECT_TRUE(standard.keys().isEmpty()) << standard.keys().join(',').toStdString();
        EXPECT_FALSE(group.contains(preference::widgetSnapshot.key()));
        EXPECT_TRUE(setAsideNames().isEmpty()) << setAsideNames().join(',').toStdString();
    }
};

TEST_F(LocalDataManagerSetAsideTest, ForgetRemovesWhatThePreferencesSetAsideAndAStartFindsNone) {
    storeEverything();
    // A copy a check made of the preferences, left by a crash while the stores ran.
    const QString checkCopy = folder() + QStringLiteral("/.preferences-check-Qw3Er5");
    ASSERT_TRUE(test::writeBytes(checkCopy, "v1=@@x:W10=\n"));

    const auto result = forget();

    ASSERT_TRUE(result) << result.error().description().toStdString();
    expectEverythingErased();
    EXPECT_TRUE(setAsideNames().isEmpty()) << setAsideNames().join(',').toStdString();
    EXPECT_FALSE(QFile::exists(checkCopy));
    expectForeignFilesKept();
    expectACleanStart();
}

TEST_F(LocalDataManagerSetAsideTest, ACopyThatCannotBeRemovedStopsTheEraseAtItsStep) {
    storeEverything();
    const QStringList folderCopies =
        QDir(configRoot()).entryList({QStringLiteral("VembaKrolt.damaged-2*")});
    ASSERT_EQ(folderCopies.size(), 1);
    UnremovableFile pinned(configRoot() + QLatin1Char('/') + folderCopies[0]);
    if (!pinned.held()) {
        GTEST_SKIP() << "no file can be held in place here";
    }

    const auto result = forget();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, Step::deleteSetAsideFiles);
    const auto* failure = std::get_if<LocalDataManager::Error::FileFailure>(&result.error().cause);
    ASSERT_NE(failure, nullptr) << result.error().description().toStdString();
    EXPECT_EQ(failure->fileName, folderCopies[0]);
    EXPECT_NE(failure->code, 0);
    EXPECT_FALSE(result.error().keychainStatus());
    EXPECT_FALSE(result.error().description().contains(dir.path()));
    // Everything before the step is gone, on the disk too; the held copy is still there.
    expectEverythingErased();
    EXPECT_TRUE(setAsideNames().contains(folderCopies[0]));

    pinned.release();
    const auto again = forget();
    ASSERT_TRUE(again) << again.error().description().toStdString();
    expectForeignFilesKept();
    expectACleanStart();
}

// Preferences that cannot be written keep on the disk what the erase removed: the erase stops
// there rather than say that everything is gone, and removes nothing set aside beside them yet.
TEST_F(LocalDataManagerSetAsideTest, PreferencesThatCannotBeWrittenStopTheErase) {
    storeEverything();
    ASSERT_TRUE(defaults->flush());
    ReadOnlyFolder readOnly(folder());
    if (!readOnly.refuses()) {
        GTEST_SKIP() << "no folder can be made read-only here";
    }

    const auto result = forget();

    readOnly.writable();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, Step::deletePreferences);
    EXPECT_EQ(result.error().cause,
              LocalDataManager::Error::Cause(
                  LocalDataManager::Error::FileFailure{QStringLiteral("VembaKrolt.conf")}));
    EXPECT_EQ(setAsideNames().size(), 3);
    const auto again = forget();
    ASSERT_TRUE(again) << again.error().description().toStdString();
    expectEverythingErased();
    expectACleanStart();
}

TEST_F(LocalDataManagerTest, ExportForwardsToTheArchive) {
    ASSERT_TRUE(archive().save(StoredJson{{{"total", 1200}}}, QStringLiteral("revenuecat.x")));
    const QString target = dir.filePath(QStringLiteral("export.json"));

    ASSERT_TRUE(manager().exportTo(target));
    const auto document = nlohmann::json::parse(test::readBytes(target).toStdString());
    EXPECT_EQ(document["reports"]["revenuecat.x"]["total"], 1200);

    const auto failed = manager().exportTo(dir.filePath(QStringLiteral("missing/dir/export.json")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ReportingArchiveError::Kind::fileSystem);
}

QCoro::Task<> eraseInto(LocalDataManager manager,
                        std::optional<std::expected<void, LocalDataManager::Error>>& result) {
    result = co_await manager.forgetThisMac();
}

TEST_F(LocalDataManagerTest, TheUiThreadKeepsProcessingEventsWhileTheKeyringWaits) {
    storeEverything();
    const auto gated = std::make_shared<test::BlockingKeychain>(keychain);
    const LocalDataManager gatedManager(
        gated, worker,
        EncryptedReportingArchive(archiveRoot(), ReportingArchiveKeyStore::standard(gated)),
        KeychainStripeAccountsStore::applicationStore(gated, defaults),
        KeychainRevenueCatTokenStore::applicationStore(gated, worker), defaults, widgetSnapshots(),
        diagnostics.get());
    gated->hold();
    std::optional<std::expected<void, LocalDataManager::Error>> result;
    QCoro::Task<> erase = eraseInto(gatedManager, result);

    ASSERT_TRUE(test::runEventsUntil([&gated] { return gated->waitingCalls() == 1; }));
    EXPECT_TRUE(test::postedEventArrives());
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(defaults->contains(QStringLiteral("stripe.connectedAccounts")));

    gated->stopHolding();
    ASSERT_TRUE(test::runEventsUntil([&result] { return result.has_value(); }));
    ASSERT_TRUE(*result) << result->error().description().toStdString();
    EXPECT_FALSE(gated->calledOnMainThread());
    expectEverythingErased();
}

}  // namespace
}  // namespace vk::test
