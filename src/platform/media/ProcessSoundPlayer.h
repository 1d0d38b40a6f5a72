#pragma once

#include "platform/SoundPlayer.h"
#include "platform/media/PcmWave.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

class QProcess;

namespace vk {

// The bundled money chime, played through the desktop's sound server (PulseAudio, or PipeWire's
// Pulse server) by a short-lived program of our own, `vembakrolt-chime`, started for each chime.
// The WAV is compiled into the application as a Qt resource and decoded once, on first use; each
// chime's program gets the decoded frames on its standard input.
//
// The application never waits on the sound server or its client library: the library runs only
// in the chime's own process, which is ended (killed) at the chime's deadline. A server that
// stalls, goes or restarts mid-chime costs that chime, reported once to the failure handler, and
// the server drops a killed client's stream by itself. Every chime connects afresh, so a server
// that restarts, or starts after the application, is used at the next chime. Starting a chime,
// counting the chimes under way and the player going never block.
class ProcessSoundPlayer final : public SoundPlayer {
public:
    struct Options {
        // The chime program; by default the first of programPaths() that exists.
        QString program;
        // The sound server's address in the client library's notation ("unix:/path"); none for
        // the desktop's own.
        std::optional<QByteArray> server;
        // How long a chime may take past its own length, from the moment it was asked for until
        // its program says it has played everything: starting the program, connecting, opening
        // the stream, and the output waking from idle (a couple of seconds on some servers).
        std::chrono::milliseconds startAllowance{4000};
        // Chimes sounding at once; one asked for beyond that is not played.
        int mostAtOnce = 4;
        // Where the one line about a missing chime program goes; the system log when none.
        std::function<void(const QString&)> log;
    };

    // The chime shipped with the application.
    static QUrl moneySoundUrl();
    // The chime program's file name without its directory.
    static QString programFileName();
    // Where the chime program is looked for: beside the application (the build tree), then in
    // the application's library folder of an installation.
    static QStringList programPaths();

    explicit ProcessSoundPlayer(QUrl source = moneySoundUrl());
    ProcessSoundPlayer(QUrl source, Options options);
    // Ends every chime still sounding; returns without waiting on any server, and within a short
    // bound whatever a killed chime program is doing.
    ~ProcessSoundPlayer() override;

    ProcessSoundPlayer(const ProcessSoundPlayer&) = delete;
    ProcessSoundPlayer& operator=(const ProcessSoundPlayer&) = delete;

    bool load() override;
    bool playFromStart() override;
    void setPlaybackFailureHandler(PlaybackFailureHandler handler) override;

    // The decoded sound, after a load() that succeeded.
    const std::optional<PcmWave>& sound() const { return sound_; }
    std::chrono::microseconds duration() const;
    // The time from a play's start after which it counts as failed and its program is ended.
    std::chrono::milliseconds deadline() const;
    // Plays started and not yet over (played to their end, failed, or past their deadline).
    int playsUnderWay() const;
    // Plays that were heard to their end since the player was made.
    int playsFinished() const { return finished_; }

private:
    void ended(quint64 id, bool played);
    QString program() const;
    // A chime program that is missing or does not start is named once, not at every chime.
    void reportProgramOnce(const QString& line);

    QUrl source_;
    Options options_;
    std::optional<PcmWave> sound_;
    bool loadFailed_ = false;
    bool programReported_ = false;
    int finished_ = 0;
    PlaybackFailureHandler failureHandler_;
    // The plays under way, by number: an outcome that comes after its play was told is let go.
    std::map<quint64, QProcess*> plays_;
    quint64 nextPlay_ = 1;
    // Parent of the chime processes and of their deadlines: whatever is still on its way goes
    // with it.
    QObject owner_;
};

}  // namespace vk
