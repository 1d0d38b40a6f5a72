#include "platform/media/QtSoundPlayer.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>

namespace vk {

QUrl QtSoundPlayer::moneySoundUrl() {
    return QUrl(QStringLiteral("qrc:/vembakrolt/sounds/moneySFX1.wav"));
}

QtSoundPlayer::QtSoundPlayer(QUrl source) : source_(std::move(source)) {}

QtSoundPlayer::~QtSoundPlayer() = default;

bool QtSoundPlayer::load() {
    if (effect_) {
        return effect_->status() != QSoundEffect::Error;
    }
    if (loadFailed_) {
        return false;
    }
    // A missing resource or file is known at once; the effect itself decodes asynchronously and
    // reports a file that is no sound through its status.
    const QString path = source_.scheme() == QLatin1String("qrc")
                             ? QLatin1Char(':') + source_.path()
                             : source_.toLocalFile();
    if (path.isEmpty() || !QFile::exists(path)) {
        loadFailed_ = true;
        return false;
    }
    effect_ = std::make_unique<QSoundEffect>();
    effect_->setSource(source_);
    return effect_->status() != QSoundEffect::Error;
}

bool QtSoundPlayer::isDecoding() const {
    return effect_ && effect_->status() == QSoundEffect::Loading;
}

bool QtSoundPlayer::playFromStart() {
    if (!load()) {
        return false;
    }
    // Without an audio output there is nothing to play on; that is silence, not an error.
    if (QMediaDevices::audioOutputs().isEmpty()) {
        return false;
    }
    effect_->stop();
    // play() queues itself until decoding has finished, so a first use plays too.
    effect_->play();
    return effect_->status() != QSoundEffect::Error;
}

}  // namespace vk
