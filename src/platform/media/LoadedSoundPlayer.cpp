#include "platform/media/LoadedSoundPlayer.h"

#include "platform/SystemLog.h"
#include "platform/media/SoundModuleEntry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#ifndef VK_SOUND_MODULE_INSTALL_DIR
#define VK_SOUND_MODULE_INSTALL_DIR "../lib/vembakrolt"
#endif

namespace vk {

QString LoadedSoundPlayer::moduleFileName() {
    return QStringLiteral("libvembakrolt-sound.so");
}

QStringList LoadedSoundPlayer::defaultModulePaths() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {programFolder + QLatin1Char('/') + moduleFileName(),
            programFolder + QLatin1Char('/') + QLatin1String(VK_SOUND_MODULE_INSTALL_DIR) +
                QLatin1Char('/') + moduleFileName()};
}

LoadedSoundPlayer::LoadedSoundPlayer(QStringList modulePaths, std::optional<QString> source)
    : modulePaths_(std::move(modulePaths)), source_(std::move(source)) {}

LoadedSoundPlayer::~LoadedSoundPlayer() = default;

bool LoadedSoundPlayer::ensurePlayer() {
    if (player_) {
        return true;
    }
    if (moduleFailed_) {
        return false;
    }
    QString failure = QStringLiteral("sound module not found");
    for (const QString& path : modulePaths_) {
        if (!QFileInfo::exists(path)) {
            continue;
        }
        // Never unloaded: the player's code lives in the module.
        QLibrary module(path);
        module.setLoadHints(QLibrary::PreventUnloadHint);
        const auto create =
            reinterpret_cast<VkCreateSoundPlayer>(module.resolve(vkCreateSoundPlayerSymbol));
        if (create == nullptr) {
            failure = QStringLiteral("sound module not loadable: ") + module.errorString();
            continue;
        }
        const QByteArray source = source_ ? source_->toUtf8() : QByteArray();
        player_.reset(create(source_ ? source.constData() : nullptr));
        if (player_) {
            return true;
        }
    }
    moduleFailed_ = true;
    SystemLog(QStringLiteral("sound")).write(SystemLogLevel::warning, failure);
    return false;
}

bool LoadedSoundPlayer::load() {
    return ensurePlayer() && player_->load();
}

bool LoadedSoundPlayer::playFromStart() {
    return ensurePlayer() && player_->playFromStart();
}

}  // namespace vk
