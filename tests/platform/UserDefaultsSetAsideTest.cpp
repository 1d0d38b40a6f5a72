// A preferences file that a reader finds damaged after opening (a value of another type than its
// key ever holds) is set aside like one found damaged on opening.
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace vk::test {
namespace {

TEST(UserDefaultsSetAsideTest, TheFileGoesAsideWithEveryValueAndTheStoreStartsEmpty) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("prefs.conf"));
    std::vector<QString> logged;
    UserDefaults defaults(
        path, SystemLog(QStringLiteral("preferences"),
                        [&logged](SystemLogLevel, const QString&, const QString& message) {
                            logged.push_back(message);
                        }));
    ASSERT_TRUE(defaults.setString(QStringLiteral("registry"), QStringLiteral("[]")));
    ASSERT_TRUE(defaults.setBool(QStringLiteral("other"), true));
    std::vector<QString> announced;
    QObject::connect(defaults.changes(), &UserDefaultsChanges::changed,
                     [&announced](const QString& key) { announced.push_back(key); });

    const std::optional<QString> aside = defaults.setAsideAsDamaged(QStringLiteral("registry"));

    ASSERT_TRUE(aside.has_value());
    EXPECT_TRUE(QFileInfo(*aside).fileName().startsWith(QStringLiteral("prefs.conf.damaged-")));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("prefs.conf.damaged-*")}),
              QStringList{QFileInfo(*aside).fileName()});
    // Nothing is lost: the file set aside holds every value, readable as it was.
    const UserDefaults kept(*aside);
    EXPECT_EQ(kept.string(QStringLiteral("registry")), QStringLiteral("[]"));
    EXPECT_EQ(kept.boolean(QStringLiteral("other")), true);

    EXPECT_TRUE(defaults.keys().isEmpty());
    std::ranges::sort(announced);
    EXPECT_EQ(announced,
              (std::vector<QString>{QStringLiteral("other"), QStringLiteral("registry")}));
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_TRUE(logged[0].contains(QStringLiteral("\"registry\""))) << logged[0].toStdString();

    // The store goes on in a fresh file of the same name.
    ASSERT_TRUE(defaults.setInteger(QStringLiteral("after"), 1));
    ASSERT_TRUE(defaults.flush());
    const UserDefaults reread(path);
    EXPECT_EQ(reread.keys(), QStringList{QStringLiteral("after")});
}

}  // namespace
}  // namespace vk::test
