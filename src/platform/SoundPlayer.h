#pragma once

namespace vk {

// One short bundled sound (the money chime), decoded once and played on request. Failures are
// answers, never dialogs: a computer without an audio device simply stays silent.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    // Prepares the sound on first use; false when the bundled sound is missing or is no sound.
    virtual bool load() = 0;
    // Stops the sound if it is still playing and plays it again from its start; false when
    // playback cannot start (no sound loaded, no audio output).
    virtual bool playFromStart() = 0;
};

}  // namespace vk
