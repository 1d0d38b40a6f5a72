#include "platform/media/LoadedSoundPlayer.h"

#include "platform/SystemLog.h"
#include "platform/media/SoundModuleEntry.h"
#include "platform/modules/OwnModule.h"

namespace vk {

QString LoadedSoundPlayer::moduleFileName() {
    return own_module::fileName(QStringLiteral("sound"));
}

QStringList LoadedSoundPlayer::defaultModulePaths() {
    return own_module::defaultPaths(QStringLiteral("sound"));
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
    const own_module::Entry entry = own_module::resolve(modulePaths_, vkCreateSoundPlayerSymbol);
    QString failure = QStringLiteral("sound module ") + entry.failure;
    if (entry.function != nullptr) {
        const auto create = reinterpret_cast<VkCreateSoundPlayer>(entry.function);
        const QByteArray source = source_ ? source_->toUtf8() : QByteArray();
        player_.reset(create(source_ ? source.constData() : nullptr));
        if (player_) {
            return true;
        }
        failure = QStringLiteral("sound module gave no player");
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
