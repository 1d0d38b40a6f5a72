// A value that a reader finds damaged after opening (another type than its key ever holds,
// content that does not decode) costs that value only: the file is copied aside whole, the key is
// dropped, every other value stays. A folder that cannot take the copy yet gets it before the file
// is next written.
#include "common/ReadOnlyFolder.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace vk::test {
namespace {

// The returned log keeps a reference to `logged`, not a copy, so the vector must outlive every
// store that logs through it. Both tests declare the vector before the store, which therefore is
// destroyed first.
SystemLog capture(std::vector<QString>& logged) {
    return SystemLog(QStringLiteral("preferences"),
                     [&logged](SystemLogLevel, const QString& category, const QString& message) {
                         // The category leads the line already.
                         EXPECT_FALSE(message.startsWith(category)) << message.toStdString();
                         logged.push_back(message);
                     });
}

TEST(UserDefaultsSetAsideTest, TheFileIsCopiedWithEveryValueAndOnlyTheDamagedOneGoes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("prefs.conf"));
    std::vector<QString> logged;
    UserDefaults defaults(path, capture(logged));
    ASSERT_TRUE(defaults.setString(QStringLiteral("registry"), QStringLiteral("[]")));
    ASSERT_TRUE(defaults.setBool(QStringLiteral("onboarding.completed"), true));
    std::vector<QString> announced;
    // Connected after the two setup writes, so `announced` records only what the set-aside itself
    // changes: one entry, "registry".
    QObject::connect(defaults.changes(), &UserDefaultsChanges::changed,
                     [&announced](const QString& key) { announced.push_back(key); });

    const std::optional<QString> aside =
        defaults.setAsideDamagedValue(QStringLiteral("registry"), QStringLiteral("another-type"));

    ASSERT_TRUE(aside.has_value());
    EXPECT_TRUE(QFileInfo(*aside).fileName().startsWith(QStringLiteral("prefs.conf.damaged-")));
    // Comparing the whole listing, not just looking for the returned name, also proves that a
    // single copy was made.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("prefs.conf.damaged-*")}),
              QStringList{QFileInfo(*aside).fileName()});
    // Nothing is lost: the copy holds every value, readable as it was.
    const UserDefaults kept(*aside);
    // The copy is opened as a store of its own, so it has to be a complete preferences file, with
    // the value called damaged still in it.
    EXPECT_EQ(kept.string(QStringLiteral("registry")), QStringLiteral("[]"));
    EXPECT_EQ(kept.boolean(QStringLiteral("onboarding.completed")), true);

    EXPECT_EQ(defaults.keys(), QStringList{QStringLiteral("onboarding.completed")});
    EXPECT_EQ(announced, std::vector<QString>{QStringLiteral("registry")});
    // The count covers the store's whole life so far: opening it and the two setup writes must
    // have logged nothing.
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_TRUE(logged[0].contains(QStringLiteral("\"registry\"")) &&
                logged[0].contains(QStringLiteral("another-type")))
        << logged[0].toStdString();
    // No flush is called before this second store opens the same path, so the drop has to show
    // there without one.
    const UserDefaults reread(path);
    EXPECT_EQ(reread.keys(), QStringList{QStringLiteral("onboarding.completed")});
}

TEST(UserDefaultsSetAsideTest, AFolderThatTakesNoCopyGetsItBeforeTheFileIsWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("VembaKrolt"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/prefs.conf");
    {
        // The inner scope ends this store before the file's bytes are read and the folder is made
        // read-only, so both values are in the file by then.
        UserDefaults seed(path);
        seed.setString(QStringLiteral("registry"), QStringLiteral("[]"));
        seed.setBool(QStringLiteral("onboarding.completed"), true);
    }
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();
    ReadOnlyFolder readOnly(folder);
    // Permissions do not bind every user, root for one; the folder would then take the copy at
    // once and the case could not arise.
    if (!readOnly.refuses()) {
        GTEST_SKIP() << "no folder can be made read-only here";
    }
    std::vector<QString> logged;
    UserDefaults defaults(path, capture(logged));

    // An empty optional counts as false: no copy was made. The key is gone for readers all the
    // same, and the other value stays.
    EXPECT_FALSE(
        defaults.setAsideDamagedValue(QStringLiteral("registry"), QStringLiteral("undecodable")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("registry")));
    EXPECT_EQ(defaults.boolean(QStringLiteral("onboarding.completed")), true);
    EXPECT_FALSE(defaults.canSave());

    readOnly.writable();
    // This one flush has to make the copy first and write the file second. In the other order the
    // copy would already lack "registry" and differ from `bytes`.
    ASSERT_TRUE(defaults.flush());
    const QStringList copies = QDir(folder).entryList({QStringLiteral("prefs.conf.damaged-*")});
    ASSERT_EQ(copies.size(), 1);
    QFile copy(folder + QLatin1Char('/') + copies[0]);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    const UserDefaults reread(path);
    EXPECT_EQ(reread.keys(), QStringList{QStringLiteral("onboarding.completed")});
}

}  // namespace
}  // namespace vk::test
