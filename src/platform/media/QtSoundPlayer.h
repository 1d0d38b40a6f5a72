#pragma once

#include "platform/SoundPlayer.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <chrono>

namespace vk {

// The bundled money chime through Qt Multimedia. The WAV is compiled into the program as a Qt
// resource, so no file has to be found at run time. It is decoded once, on first use, into raw
// samples that every play reads from.
//
// Each play gets an audio stream of its own, opened for it and closed once its last sample has
// been handed over. Restarting one long-lived stream (stop, then start again) is what a reused
// sound effect does, and on PulseAudio (and PipeWire's Pulse server) a stream that opens while the
// output is idle may wait a while before it is fed: stopped for the next chime, it is never heard
// while everything claims it played. So no play is cut short; a chime that does not play to its
// end in time is reported to the failure handler.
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
    void setPlaybackFailureHandler(PlaybackFailureHandler handler) override;

    // The decoded sound, after a load() that succeeded.
    const QAudioFormat& format() const { return format_; }
    std::chrono::microseconds duration() const;
    // Plays started and not yet over (finished or failed).
    int playsUnderWay() const;

private:
    void reportFailure() const;

    QUrl source_;
    QAudioFormat format_;
    // The decoded sound followed by a moment of silence; soundBytes_ of it are the sound.
    QByteArray samples_;
    qsizetype soundBytes_ = 0;
    bool loaded_ = false;
    bool loadFailed_ = false;
    PlaybackFailureHandler failureHandler_;
    // Parent of the plays under way: they end with the player.
    QObject plays_;
};

}  // namespace vk
