#pragma once

#include "platform/SoundPlayer.h"

#include <QUrl>

#include <memory>

class QSoundEffect;

namespace vk {

// The bundled money chime through Qt Multimedia. The WAV is compiled into the program as a Qt
// resource, so no file has to be found at run time. Decoding happens once, on first use.
class QtSoundPlayer final : public SoundPlayer {
public:
    // The chime shipped with the application.
    static QUrl moneySoundUrl();

    explicit QtSoundPlayer(QUrl source = moneySoundUrl());
    ~QtSoundPlayer() override;

    QtSoundPlayer(const QtSoundPlayer&) = delete;
    QtSoundPlayer& operator=(const QtSoundPlayer&) = delete;

    bool load() override;
    bool playFromStart() override;
    // True while the sound is still being decoded in the background.
    bool isDecoding() const;

private:
    QUrl source_;
    std::unique_ptr<QSoundEffect> effect_;
    bool loadFailed_ = false;
};

}  // namespace vk
