// Start-up after the preferences were damaged: the store sets the file aside and starts empty,
// the connected accounts come back from their key items, and the next refresh names them again
// and shows the figure.
#include "common/ReadOnlyFolder.h"
#include "models/stripe/StripeModelFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <random>

namespace vk::test {
namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

struct DamagedPreferences {
    const char* name;
    // Damages the preferences `file` (inside `folder`), which holds `sound`; answers what was set
    // aside: the file or the folder.
    std::function<QString(const QString& folder, const QString& file, const QByteArray& sound)>
        damage;
    // Only one value was damaged: every other choice (the selected account here) stays.
    bool othersKept = false;
};

std::vector<DamagedPreferences> damagedPreferences() {
    return {
        {"RandomBytes",
         [](const QString&, const QString& file, const QByteArray& sound) {
             std::mt19937 random(11);
             QByteArray bytes(sound.size(), '\0');
             for (char& byte : bytes) {
                 byte = static_cast<char>(random() & 0xff);
             }
             EXPECT_TRUE(writeFile(file, bytes));
             return file;
         }},
        {"CutInHalf",
         [](const QString&, const QString& file, const QByteArray& sound) {
             EXPECT_TRUE(writeFile(file, sound.left(sound.size() / 2)));
             return file;
         }},
        {"NulBytes",
         [](const QString&, const QString& file, const QByteArray& sound) {
             QByteArray bytes = sound;
             bytes.replace(bytes.size() / 2, 8, QByteArray(8, '\0'));
             EXPECT_TRUE(writeFile(file, bytes));
             return file;
         }},
        {"BadTypeTag",
         [](const QString&, const QString& file, const QByteArray& sound) {
             QByteArray bytes = sound;
             bytes.replace("stripe.connectedAccounts=",
                           "stripe.connectedAccounts=@Variant(\\0\\x1");
             EXPECT_TRUE(writeFile(file, bytes));
             return file;
         },
         true},
        {"FolderInItsPlace",
         [](const QString&, const QString& file, const QByteArray&) {
             EXPECT_TRUE(QFile::remove(file));
             EXPECT_TRUE(QDir().mkpath(file));
             return file;
         }},
        {"SymlinkInItsPlace",
         [](const QString& folder, const QString& file, const QByteArray&) {
             const QString elsewhere = folder + QStringLiteral(".elsewhere");
             EXPECT_TRUE(QFile::rename(file, elsewhere));
             EXPECT_TRUE(QFile::link(elsewhere, file));
             return file;
         }},
        {"ConfigFolderIsAFile",
         [](const QString& folder, const QString&, const QByteArray& sound) {
             EXPECT_TRUE(QDir(folder).removeRecursively());
             EXPECT_TRUE(writeFile(folder, sound));
             return folder;
         }},
    };
}

class StripeModelPreferencesResetTest : public StripeModelTest,
                                        public ::testing::WithParamInterface<DamagedPreferences> {};

TEST_P(StripeModelPreferencesResetTest, AccountsComeBackFromTheKeyringAndTheFigureShows) {
    const QString folder = dir.filePath(QStringLiteral("config/VembaKrolt"));
    const QString file = folder + QStringLiteral("/VembaKrolt.conf");
    ASSERT_TRUE(QDir().mkpath(folder));

    // A user with two connected accounts, one of them chosen in the tray. As in the application,
    // the registry and the model's preferences share the standard store.
    standard = std::make_shared<UserDefaults>(file);
    preferences = standard;
    connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    connect(idB, keyB, {.name = "Beta", .saleAmount = 2500, .tag = "b"});
    ASSERT_TRUE(standard->setString(QStringLiteral("stripe.selectedAccountID"), idB));
    standard.reset();
    preferences.reset();
    const QByteArray sound = readAll(file);
    ASSERT_FALSE(sound.isEmpty());

    const QString damaged = GetParam().damage(folder, file, sound);
    const bool damagedIsFile = QFileInfo(damaged).isFile() && !QFileInfo(damaged).isSymLink();
    const QByteArray damagedBytes = damagedIsFile ? readAll(damaged) : QByteArray();

    // Start-up: the standard store opens on the damaged file.
    std::vector<QString> logged;
    standard = std::make_shared<UserDefaults>(
        file, SystemLog(QStringLiteral("preferences"),
                        [&logged](SystemLogLevel, const QString&, const QString& message) {
                            logged.push_back(message);
                        }));
    preferences = standard;
    ASSERT_TRUE(standard->damagedFileSetAside().has_value());
    EXPECT_TRUE(standard->damagedFileSetAside()->startsWith(damaged + QStringLiteral(".damaged-")));
    if (damagedIsFile) {
        EXPECT_EQ(readAll(*standard->damagedFileSetAside()), damagedBytes);
    }
    EXPECT_EQ(logged.size(), 1u);

    auto model = makeModel();
    load(*model);
    ASSERT_EQ(model->connectedAccounts().size(), 2u);
    EXPECT_EQ(model->connectedAccounts()[0].id, idA);
    EXPECT_EQ(model->connectedAccounts()[1].id, idB);
    EXPECT_TRUE(model->isConnected());
    // The choice of account was in the lost file (the first account is shown), or stayed.
    EXPECT_EQ(model->selectedAccountID(), GetParam().othersKept ? idB : idA);

    refresh(*model);
    settle(*model);
    EXPECT_FALSE(model->message().has_value()) << model->message()->toStdString();
    ASSERT_EQ(model->connectedAccounts().size(), 2u);
    EXPECT_EQ(model->connectedAccounts()[0].name, QStringLiteral("Acme"));
    EXPECT_EQ(model->connectedAccounts()[1].name, QStringLiteral("Beta"))
        << "an account that is not shown is named again too";
    EXPECT_EQ(model->includedSalesTotal(QStringLiteral("USD"), month), 3500);

    // The rebuilt registry, names included, is in the new file: a later start finds it as is.
    const auto stored = accountsStore().loadAccounts();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, model->connectedAccounts());
    if (damagedIsFile) {
        EXPECT_EQ(readAll(*standard->damagedFileSetAside()), damagedBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StripeModelPreferencesResetTest,
                         ::testing::ValuesIn(damagedPreferences()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

using StripeModelRegistryRestoreTest = StripeModelTest;

// A config folder that takes no file (read-only, a full disk) while the accounts live only in the
// keyring: the run rebuilds them in memory, names them and shows the figure, and the store says it
// cannot save.
TEST_F(StripeModelRegistryRestoreTest, AnUnwritableConfigFolderStillShowsTheKeyringsAccounts) {
    ASSERT_TRUE(accountsStore().keyStore(idA).save(QString::fromStdString(keyA)).has_value());
    ASSERT_TRUE(accountsStore().keyStore(idB).save(QString::fromStdString(keyB)).has_value());
    stripe.add(keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    stripe.add(keyB, {.name = "Beta", .saleAmount = 2500, .tag = "b"});
    // Not even the superuser can create a file under /proc.
    standard =
        std::make_shared<UserDefaults>(QStringLiteral("/proc/vembakrolt-test/standard.conf"));
    preferences = standard;
    ASSERT_FALSE(standard->canSave());

    auto model = makeModel();
    load(*model);
    ASSERT_EQ(model->connectedAccounts().size(), 2u);
    EXPECT_TRUE(model->isConnected());

    refresh(*model);
    settle(*model);
    ASSERT_EQ(model->connectedAccounts().size(), 2u);
    EXPECT_EQ(model->connectedAccounts()[0].name, QStringLiteral("Acme"));
    EXPECT_EQ(model->connectedAccounts()[1].name, QStringLiteral("Beta"));
    EXPECT_EQ(model->includedSalesTotal(QStringLiteral("USD"), month), 3500);
    EXPECT_TRUE(model->menuBarDisplayText().has_value());
    EXPECT_FALSE(standard->canSave());
}

// An account list of the right type whose content does not decode is damage like any other: it
// alone goes, the accounts come back from the keyring, the selection stays, and Refresh shows the
// figure (nothing is left loading).
TEST_F(StripeModelRegistryRestoreTest, AnUndecodableAccountListComesBackFromTheKeyring) {
    connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    connect(idB, keyB, {.name = "Beta", .saleAmount = 2500, .tag = "b"});
    // As in the application, the registry and the model's preferences share the standard store.
    preferences = standard;
    ASSERT_TRUE(standard->setString(QStringLiteral("stripe.selectedAccountID"), idB));
    ASSERT_TRUE(standard->setData(QStringLiteral("stripe.connectedAccounts"), "not json"));

    auto model = makeModel();
    load(*model);
    ASSERT_TRUE(model->hasLoadedConnectionStatus());
    ASSERT_EQ(model->connectedAccounts().size(), 2u);
    EXPECT_TRUE(model->isConnected());
    EXPECT_EQ(model->selectedAccountID(), idB);

    refresh(*model);
    settle(*model);
    EXPECT_FALSE(model->message().has_value()) << model->message()->toStdString();
    EXPECT_EQ(model->includedSalesTotal(QStringLiteral("USD"), month), 3500);
    EXPECT_TRUE(model->menuBarDisplayText().has_value());
    const auto stored = accountsStore().loadAccounts();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, model->connectedAccounts());
}

// A damaged preferences file in a folder that takes no writes: the run goes on from memory with
// the accounts from the keyring and the figure, says it cannot save, and once the folder takes
// writes the damaged file goes aside and the rebuilt list reaches a new one.
TEST_F(StripeModelRegistryRestoreTest, ADamagedFileInAReadOnlyFolderRunsFromMemory) {
    const QString folder = dir.filePath(QStringLiteral("config/VembaKrolt"));
    const QString file = folder + QStringLiteral("/VembaKrolt.conf");
    ASSERT_TRUE(QDir().mkpath(folder));
    standard = std::make_shared<UserDefaults>(file);
    preferences = standard;
    connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    connect(idB, keyB, {.name = "Beta", .saleAmount = 2500, .tag = "b"});
    standard.reset();
    preferences.reset();
    const QByteArray sound = readAll(file);
    const QByteArray damaged = sound.left(sound.size() / 2);
    ASSERT_TRUE(writeFile(file, damaged));
    ReadOnlyFolder readOnly(folder);
    if (!readOnly.refuses()) {
        GTEST_SKIP() << "no folder can be made read-only here";
    }

    standard = std::make_shared<UserDefaults>(file);
    preferences = standard;
    EXPECT_FALSE(standard->canSave());
    auto model = makeModel();
    load(*model);
    ASSERT_EQ(model->connectedAccounts().size(), 2u);
    EXPECT_TRUE(model->isConnected());
    refresh(*model);
    settle(*model);
    EXPECT_EQ(model->includedSalesTotal(QStringLiteral("USD"), month), 3500);
    EXPECT_TRUE(model->menuBarDisplayText().has_value());
    EXPECT_FALSE(standard->canSave());
    EXPECT_EQ(readAll(file), damaged);

    readOnly.writable();
    ASSERT_TRUE(standard->flush());
    EXPECT_TRUE(standard->canSave());
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("VembaKrolt.conf.damaged-*")}).size(), 1);
    const UserDefaults reread(file);
    EXPECT_FALSE(reread.damagedFileSetAside());
    const KeychainStripeAccountsStore stored = KeychainStripeAccountsStore::applicationStore(
        keychain, std::make_shared<UserDefaults>(file));
    const auto accounts = stored.loadAccounts();
    ASSERT_TRUE(accounts.has_value());
    EXPECT_EQ(*accounts, model->connectedAccounts());
}

// An empty registry stays empty: the user disconnected everything, and the keyring holds only
// what was left behind by something else.
TEST_F(StripeModelRegistryRestoreTest, AStoredEmptyRegistryIsNotRefilledFromTheKeyring) {
    ASSERT_TRUE(accountsStore().saveAccounts({}).has_value());
    ASSERT_TRUE(accountsStore().keyStore(idA).save(QString::fromStdString(keyA)).has_value());
    auto model = makeModel();
    load(*model);
    EXPECT_TRUE(model->connectedAccounts().empty());
    EXPECT_FALSE(model->isConnected());
}

// A keyring that cannot answer yet leaves the status unloaded; the next load brings the accounts.
TEST_F(StripeModelRegistryRestoreTest, AKeyringThatCannotListYetIsAskedAgain) {
    ASSERT_TRUE(accountsStore().keyStore(idA).save(QString::fromStdString(keyA)).has_value());
    keychain->failNext(InMemoryKeychain::Operation::accounts, keychain_status::notAvailable);
    auto model = makeModel();
    load(*model);
    EXPECT_FALSE(model->hasLoadedConnectionStatus());
    EXPECT_FALSE(standard->contains(QStringLiteral("stripe.connectedAccounts")));
    load(*model);
    ASSERT_EQ(model->connectedAccounts().size(), 1u);
    EXPECT_EQ(model->connectedAccounts()[0].id, idA);
}

}  // namespace
}  // namespace vk::test
