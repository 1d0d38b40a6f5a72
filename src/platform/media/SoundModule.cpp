// The sound module: the sound server's client library and the chime, loaded by LoadedSoundPlayer
// on the first sound.
#include "platform/media/PulseSoundPlayer.h"
#include "platform/media/SoundModuleEntry.h"

#include <QString>
#include <QUrl>

extern "C" Q_DECL_EXPORT vk::SoundPlayer* vk_create_sound_player(const char* source) {
    if (source == nullptr) {
        return new vk::PulseSoundPlayer();
    }
    return new vk::PulseSoundPlayer(QUrl(QString::fromUtf8(source)));
}
