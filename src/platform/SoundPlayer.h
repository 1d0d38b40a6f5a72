#pragma once

#include <functional>

namespace vk {

// One short bundled sound (the money chime), decoded once and played on request. Failures are
// answers, never dialogs: a computer without an audio device simply stays silent.
class SoundPlayer {
public:
    // Called on the main thread when a play that had started did not reach the speakers after all
    // (the sound server stalled or dropped the stream, or playback never got under way).
    using PlaybackFailureHandler = std::function<void()>;

    virtual ~SoundPlayer() = default;

    // Prepares the sound on first use; false when the bundled sound is missing or is no sound.
    virtual bool load() = 0;
    // Plays the sound from its start (beside an earlier play that is still sounding); false when
    // playback cannot start (no sound loaded, no audio output). True means that it started:
    // whether it plays to its end is only known later, and a play that does not is reported to
    // the failure handler.
    virtual bool playFromStart() = 0;
    // Where later failures of started plays go; replaces the handler set before.
    virtual void setPlaybackFailureHandler(PlaybackFailureHandler handler) = 0;
};

}  // namespace vk
