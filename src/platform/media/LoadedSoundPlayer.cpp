/*
 * Puts off creating the real player until load() or playFromStart() first needs it, then forwards
 * both calls to it. Both go through ensurePlayer(), which tries the module at most once per object
 * and remembers success in player_ and failure in moduleFailed_, so later calls neither search nor
 * log again.
 */
#include "platform/media/LoadedSoundPlayer.h"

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
    // The bytes need a named variable because create() receives a bare pointer into them. Null is
    // passed when no source was given.
    const QByteArray source = source_ ? source_->toUtf8() : QByteArray();
    player_ = own_module::create<SoundPlayer, VkCreateSoundPlayer>(
        modulePaths_, vkCreateSoundPlayerSymbol,
        {QStringLiteral("sound module"), QStringLiteral("player"), QStringLiteral("sound"),
         SystemLogLevel::warning},
        source_ ? source.constData() : nullptr);
    if (player_) {
        // A handler set before the module was loaded has only been stored so far, so the new
        // player gets it here.
        player_->setPlaybackFailureHandler(failureHandler_);
        return true;
    }
    moduleFailed_ = true;
    return false;
}
bool LoadedSoundPlayer::load() {
    return ensurePlayer() && player_->load();
}

bool LoadedSoundPlayer::playFromStart() {
    return ensurePlayer() && player_->playFromStart();
}

void LoadedSoundPlayer::setPlaybackFailureHandler(PlaybackFailureHandler handler) {
    // Kept for a module loaded later, and handed to one loaded already.
    failureHandler_ = std::move(handler);
    if (player_) {
        player_->setPlaybackFailureHandler(failureHandler_);
    }
}

}  // namespace vk
