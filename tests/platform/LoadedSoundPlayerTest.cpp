#include "platform/media/LoadedSoundPlayer.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

const QString modulePath = QStringLiteral(VK_SOUND_MODULE);

// The sound module is found where the program looks for it, loads, and hands over a player of
// the sound it is asked for; a sound it cannot find is refused by that player. (A missing sound
// keeps the test clear of the machine's audio output.)
TEST(LoadedSoundPlayer, LoadsTheModuleAndAsksItsPlayer) {
    ASSERT_TRUE(QFileInfo::exists(modulePath)) << qPrintable(modulePath);
    LoadedSoundPlayer player(
        {QStringLiteral("/nonexistent/") + LoadedSoundPlayer::moduleFileName(), modulePath},
        QStringLiteral("qrc:/vembakrolt/sounds/none.wav"));
    EXPECT_FALSE(player.hasModule());
    EXPECT_FALSE(player.load());
    EXPECT_TRUE(player.hasModule());
    EXPECT_FALSE(player.playFromStart());
}

// No module, or a file that is no module: silence, asked again as often as the caller likes.
TEST(LoadedSoundPlayer, WithoutAModuleStaysSilent) {
    const QString notAModule = QCoreApplication::applicationFilePath();
    for (const QStringList& paths :
         {QStringList{}, QStringList{QStringLiteral("/nonexistent/libvembakrolt-sound.so")},
          QStringList{notAModule}}) {
        LoadedSoundPlayer player(paths);
        EXPECT_FALSE(player.load());
        EXPECT_FALSE(player.playFromStart());
        EXPECT_FALSE(player.load());
        EXPECT_FALSE(player.hasModule());
    }
}

}  // namespace
}  // namespace vk::test
