#pragma once

#include "platform/SoundPlayer.h"
#include "platform/media/PcmWave.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace vk {

class PulseOutput;

// The bundled money chime, played through the desktop's sound server over the PulseAudio
// protocol (PulseAudio itself, or PipeWire's Pulse server). The WAV is compiled into the program
// as a Qt resource and decoded once, on first use.
//
// Each play is a stream of its own that is handed the whole chime in one write and is told to
// start only once all of it is with the server, so a busy main thread or a loaded machine cannot
// break it up; a later play never cuts an earlier one short. The connection to the server is
// made on the first play and made afresh by the first play after it was lost or never came up:
// a sound server that restarts, or starts after the application, is used again at the next
// chime. Everything that talks to the server runs on a thread of the client library's own; the
// outcome of a play comes back to the thread that made the player.
class PulseSoundPlayer final : public SoundPlayer {
public:
    // The chime shipped with the application.
    static QUrl moneySoundUrl();

    // `server`: the sound server's address in the client library's notation ("unix:/path");
    // none for the desktop's own.
    explicit PulseSoundPlayer(QUrl source = moneySoundUrl(),
                              std::optional<QByteArray> server = std::nullopt);
    // Stops and closes every stream still sounding and the connection before anything they read
    // goes.
    ~PulseSoundPlayer() override;

    PulseSoundPlayer(const PulseSoundPlayer&) = delete;
    PulseSoundPlayer& operator=(const PulseSoundPlayer&) = delete;

    bool load() override;
    bool playFromStart() override;
    void setPlaybackFailureHandler(PlaybackFailureHandler handler) override;

    // The decoded sound, after a load() that succeeded.
    const std::optional<PcmWave>& sound() const { return sound_; }
    std::chrono::microseconds duration() const;
    // Plays started and not yet over (played to their end or failed).
    int playsUnderWay() const;
    // Plays that were heard to their end since the player was made.
    int playsFinished() const { return finished_; }

private:
    void playEnded(bool played);

    QUrl source_;
    std::optional<QByteArray> server_;
    std::optional<PcmWave> sound_;
    bool loadFailed_ = false;
    int finished_ = 0;
    PlaybackFailureHandler failureHandler_;
    // Lives on the player's thread: the outcomes of plays and their deadlines are delivered
    // through it, and whatever was still on its way goes with it.
    QObject receiver_;
    // Declared after the receiver, so it goes first: no outcome is sent once it is gone.
    std::unique_ptr<PulseOutput> output_;
};

}  // namespace vk
