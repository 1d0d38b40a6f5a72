// What the diagnostics note of preferences found damaged at a start: a reset only where the whole
// file was set aside; where single values were dropped, that number of values.
#include "app/VembaKrolt_AppApp.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vk::test {
namespace {

// Each row writes one sound value through a first store, damages the file by appending raw bytes,
// and reopens it with a second store. noteResetPreferences then carries what that second store
// found into a diagnostics store, and the checks read it back from there.
TEST(NoteResetPreferencesTest, OneDroppedValueIsNotedAsOneDroppedValue) {
    const struct {
        const char* name;
        // Appended to the sound preferences file.
        QByteArray damage;
        // The count inside the single entry, not the number of entries: two damaged values give
        // one entry with count 2.
        int droppedValues;
        int resets;
    } cases[] = {
        {"sound", "", 0, 0},
        {"one damaged value", "k=@Invalid()\n", 1, 0},
        {"one damaged value spelt with an escape", "k=\\x40Invalid()\n", 1, 0},
        {"two damaged values", "k=@Invalid()\nl=\"@Invalid()\"\n", 2, 0},
        {"a line that is no INI", "just some words\n", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("VembaKrolt.conf"));
        {
            UserDefaults earlier(file);
            earlier.setBool(QStringLiteral("onboarding.completed"), true);
        }
        {
            // The file object closes at the end of this block, so its buffered bytes are on disk
            // before the store under test opens the file.
            QFile appended(file);
            ASSERT_TRUE(appended.open(QIODevice::Append));
            appended.write(c.damage);
        }
        const auto quiet = [](SystemLogLevel, const QString&, const QString&) {};
        const auto opened = std::make_shared<UserDefaults>(file, SystemLog(QString(), quiet));
        // A file of its own keeps the diagnostics' records out of the preferences being examined.
        UserDefaults diagnosticsDefaults(dir.filePath(QStringLiteral("diagnostics.conf")));
        const FakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc()));
        ProviderFailureDiagnosticsStore diagnostics(diagnosticsDefaults, clock, nullptr,
                                                    SystemLog(QString(), quiet),
                                                    QStringLiteral("1.0"));

        // The null entry checks that an absent store in the list is passed over.
        noteResetPreferences(diagnostics, {opened, nullptr});

        const auto dropped = diagnostics.droppedPreferenceValues();
        if (c.droppedValues == 0) {
            // The reset row lands here too: a file set aside as a whole reports no single dropped
            // values.
            EXPECT_TRUE(dropped.isEmpty());
        } else {
            ASSERT_EQ(dropped.size(), 1);
            EXPECT_EQ(dropped[0].count, c.droppedValues);
            // The sound value beside the damaged ones has to survive the drop.
            EXPECT_EQ(opened->boolean(QStringLiteral("onboarding.completed")), true);
        }
        EXPECT_EQ(diagnostics.preferencesResets().size(), c.resets);
    }
}

}  // namespace
}  // namespace vk::test
