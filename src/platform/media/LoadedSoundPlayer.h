#pragma once

#include "platform/SoundPlayer.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vk {

// The chime through the sound module, loaded when a sound is first wanted. The sound server's
// client library brings its own libraries and a thread; a program linked against them loads and
// relocates all of them before its first line runs, and a tray application that may never chime
// would pay for that at every start. Until the first load() nothing of it is in the process.
//
// A module that cannot be found or loaded is a silent computer, as a missing audio device is:
// load() and playFromStart() answer false, and the reason is logged once.
class LoadedSoundPlayer final : public SoundPlayer {
public:
    // The module's file name without its directory.
    static QString moduleFileName();
    // Where the module is looked for: beside the program (the build tree) and in the program's
    // library folder of an installation.
    static QStringList defaultModulePaths();

    // `source`: the sound's URL, none for the bundled chime.
    explicit LoadedSoundPlayer(QStringList modulePaths = defaultModulePaths(),
                               std::optional<QString> source = std::nullopt);
    ~LoadedSoundPlayer() override;

    LoadedSoundPlayer(const LoadedSoundPlayer&) = delete;
    LoadedSoundPlayer& operator=(const LoadedSoundPlayer&) = delete;

    bool load() override;
    bool playFromStart() override;
    void setPlaybackFailureHandler(PlaybackFailureHandler handler) override;

    // Whether the module is loaded and gave a player (after the first load()).
    bool hasModule() const { return player_ != nullptr; }

private:
    bool ensurePlayer();

    QStringList modulePaths_;
    std::optional<QString> source_;
    std::unique_ptr<SoundPlayer> player_;
    PlaybackFailureHandler failureHandler_;
    bool moduleFailed_ = false;
};

}  // namespace vk
