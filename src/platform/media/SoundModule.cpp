// The sound module: Qt Multimedia and the chime, loaded by LoadedSoundPlayer on the first sound.
#include "platform/media/QtSoundPlayer.h"
#include "platform/media/SoundModuleEntry.h"

#include <QString>
#include <QUrl>

extern "C" Q_DECL_EXPORT vk::SoundPlayer* vk_create_sound_player(const char* source) {
    if (source == nullptr) {
        return new vk::QtSoundPlayer();
    }
    return new vk::QtSoundPlayer(QUrl(QString::fromUtf8(source)));
}
