#include "platform/media/PulseSoundPlayer.h"

#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace vk {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How long a play may take, past the chime's own length, from the moment it was asked for until
// the server says it has played everything: connecting, opening the stream, and the output
// waking from idle (which can take a couple of seconds on some servers) all fit in it.
constexpr milliseconds startAllowance{4000};

std::optional<pa_sample_format_t> pulseSample(PcmWave::Sample sample) {
    switch (sample) {
        case PcmWave::Sample::uint8:
            return PA_SAMPLE_U8;
        case PcmWave::Sample::int16:
            return PA_SAMPLE_S16LE;
        case PcmWave::Sample::int32:
            return PA_SAMPLE_S32LE;
        case PcmWave::Sample::float32:
            return PA_SAMPLE_FLOAT32LE;
    }
    return std::nullopt;
}

// What the server shows of us (its volume mixers list the application and the event sound).
pa_proplist* applicationProperties() {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "VembaKrolt");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.vembakrolt");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "vembakrolt");
    return properties;
}

pa_proplist* chimeProperties() {
    pa_proplist* properties = pa_proplist_new();
    // An event sound: desktops give those their own volume and never hold them for a call.
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
    pa_proplist_sets(properties, PA_PROP_EVENT_ID, "app.vembakrolt.purchase");
    return properties;
}

}  // namespace

// The connection to the sound server and the plays under way on it. Its state is guarded by the
// client library's main-loop lock: the library's thread runs every callback with that lock held,
// and the player's thread takes it for each call it makes.
class PulseOutput {
public:
    using Ended = std::function<void(bool played)>;

    PulseOutput(const PcmWave& sound, std::optional<QByteArray> server, QObject* receiver,
                Ended ended)
        : frames_(sound.frames),
          server_(std::move(server)),
          receiver_(receiver),
          ended_(std::move(ended)),
          limit_(std::chrono::duration_cast<milliseconds>(sound.duration()) + startAllowance) {
        spec_.format = pulseSample(sound.sample).value_or(PA_SAMPLE_INVALID);
        spec_.rate = static_cast<uint32_t>(sound.rate);
        spec_.channels = static_cast<uint8_t>(sound.channels);
        loop_ = pa_threaded_mainloop_new();
        if (loop_ != nullptr && pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    ~PulseOutput() {
        if (loop_ == nullptr) {
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        for (auto& [id, play] : plays_) {
            close(play);
        }
        plays_.clear();
        dropContext();
        pa_threaded_mainloop_unlock(loop_);
        // Joins the library's thread: no callback runs after this.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // False when the play could not even be asked for (no server to try); otherwise its outcome
    // reaches `ended` later, exactly once.
    bool play() {
        if (loop_ == nullptr || pa_sample_spec_valid(&spec_) == 0) {
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        std::optional<quint64> id;
        if (ensureContext()) {
            id = nextId_++;
            plays_.emplace(*id, Play{});
            if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
                open(*id);
            }
        }
        pa_threaded_mainloop_unlock(loop_);
        if (!id) {
            return false;
        }
        QTimer::singleShot(limit_, receiver_, [this, play = *id] { expire(play); });
        return true;
    }

    int underWay() const {
        if (loop_ == nullptr) {
            return 0;
        }
        pa_threaded_mainloop_lock(loop_);
        const auto count = static_cast<int>(plays_.size());
        pa_threaded_mainloop_unlock(loop_);
        return count;
    }

private:
    struct Play {
        pa_stream* stream = nullptr;
        pa_operation* drain = nullptr;
    };

    // A connection that is up or on its way is kept; one that failed or ended (the server went
    // away), or that has been on its way for longer than a play may take, is replaced by a new
    // one. The library never connects again by itself.
    bool ensureContext() {
        if (context_ != nullptr) {
            const pa_context_state_t state = pa_context_get_state(context_);
            const bool stuck =
                state != PA_CONTEXT_READY && steady_clock::now() - connectedAt_ > limit_;
            if (PA_CONTEXT_IS_GOOD(state) && !stuck) {
                return true;
            }
            failAll();
            dropContext();
        }
        pa_proplist* properties = applicationProperties();
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "VembaKrolt",
                                                properties);
        pa_proplist_free(properties);
        if (context_ == nullptr) {
            return false;
        }
        connectedAt_ = steady_clock::now();
        pa_context_set_state_callback(context_, &PulseOutput::contextChanged, this);
        // A chime never starts a sound server of its own: the desktop starts its server, and
        // starting one here would hold up the caller.
        if (pa_context_connect(context_, server_ ? server_->constData() : nullptr,
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dropContext();
            return false;
        }
        return true;
    }

    void dropContext() {
        if (context_ == nullptr) {
            return;
        }
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    // A stream of its own for the play, asked to hold back until the whole chime is with the
    // server: the prebuffer is the whole chime, which is written in one piece once it is ready.
    void open(quint64 id) {
        Play& play = plays_.at(id);
        pa_proplist* properties = chimeProperties();
        play.stream =
            pa_stream_new_with_proplist(context_, "Purchase chime", &spec_, nullptr, properties);
        pa_proplist_free(properties);
        if (play.stream == nullptr) {
            finish(id, false);
            return;
        }
        pa_stream_set_state_callback(play.stream, &PulseOutput::streamChanged, this);
        const auto whole = static_cast<uint32_t>(frames_.size());
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<uint32_t>(-1);
        buffer.tlength = whole;
        buffer.prebuf = whole;
        buffer.minreq = static_cast<uint32_t>(-1);
        buffer.fragsize = static_cast<uint32_t>(-1);
        if (pa_stream_connect_playback(play.stream, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr,
                                       nullptr) < 0) {
            finish(id, false);
        }
    }

    // The stream is ready: all of the chime at once (the library copies it), then the drain,
    // which also starts playback should the server have set a smaller prebuffer.
    void write(quint64 id) {
        Play& play = plays_.at(id);
        if (pa_stream_write(play.stream, frames_.constData(), static_cast<size_t>(frames_.size()),
                            nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            finish(id, false);
            return;
        }
        play.drain = pa_stream_drain(play.stream, &PulseOutput::drained, this);
        if (play.drain == nullptr) {
            finish(id, false);
        }
    }

    // The play is over: its stream closed, and its outcome sent to the player's thread.
    void finish(quint64 id, bool played) {
        const auto found = plays_.find(id);
        if (found == plays_.end()) {
            return;
        }
        close(found->second);
        plays_.erase(found);
        QMetaObject::invokeMethod(
            receiver_, [ended = ended_, played] { ended(played); }, Qt::QueuedConnection);
    }

    void failAll() {
        while (!plays_.empty()) {
            finish(plays_.begin()->first, false);
        }
    }

    static void close(Play& play) {
        if (play.drain != nullptr) {
            pa_operation_cancel(play.drain);
            pa_operation_unref(play.drain);
            play.drain = nullptr;
        }
        if (play.stream != nullptr) {
            pa_stream_set_state_callback(play.stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(play.stream))) {
                pa_stream_disconnect(play.stream);
            }
            pa_stream_unref(play.stream);
            play.stream = nullptr;
        }
    }

    // A play still under way when its time is up did not reach the speakers.
    void expire(quint64 id) {
        pa_threaded_mainloop_lock(loop_);
        finish(id, false);
        pa_threaded_mainloop_unlock(loop_);
    }

    std::optional<quint64> playOf(const pa_stream* stream) const {
        for (const auto& [id, play] : plays_) {
            if (play.stream == stream) {
                return id;
            }
        }
        return std::nullopt;
    }

    static void contextChanged(pa_context* context, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        if (context != output->context_) {
            return;
        }
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY: {
                // Opening a play can end it (and take it out of the list): the waiting ones are
                // listed first.
                std::vector<quint64> waiting;
                for (const auto& [id, play] : output->plays_) {
                    if (play.stream == nullptr) {
                        waiting.push_back(id);
                    }
                }
                for (const quint64 id : waiting) {
                    output->open(id);
                }
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                // The server is gone, or was never there: the next play connects afresh.
                output->failAll();
                break;
            default:
                break;
        }
    }

    static void streamChanged(pa_stream* stream, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        const std::optional<quint64> id = output->playOf(stream);
        if (!id) {
            return;
        }
        switch (pa_stream_get_state(stream)) {
            case PA_STREAM_READY:
                output->write(*id);
                break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                output->finish(*id, false);
                break;
            default:
                break;
        }
    }

    static void drained(pa_stream* stream, int success, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        const std::optional<quint64> id = output->playOf(stream);
        if (!id) {
            return;
        }
        // The operation is finishing: it is let go here rather than cancelled.
        Play& play = output->plays_.at(*id);
        pa_operation_unref(play.drain);
        play.drain = nullptr;
        output->finish(*id, success != 0);
    }

    QByteArray frames_;
    std::optional<QByteArray> server_;
    QObject* receiver_;
    Ended ended_;
    milliseconds limit_;
    pa_sample_spec spec_{};
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    steady_clock::time_point connectedAt_;
    std::map<quint64, Play> plays_;
    quint64 nextId_ = 1;
};

QUrl PulseSoundPlayer::moneySoundUrl() {
    return QUrl(QStringLiteral("qrc:/vembakrolt/sounds/moneySFX1.wav"));
}

PulseSoundPlayer::PulseSoundPlayer(QUrl source, std::optional<QByteArray> server)
    : source_(std::move(source)), server_(std::move(server)) {}

PulseSoundPlayer::~PulseSoundPlayer() {
    // Every stream and the connection close, and the library's thread ends, before the samples
    // and the receiver go.
    output_.reset();
}

bool PulseSoundPlayer::load() {
    if (sound_ || loadFailed_) {
        return sound_.has_value();
    }
    const QString path = source_.scheme() == QLatin1String("qrc")
                             ? QLatin1Char(':') + source_.path()
                             : source_.toLocalFile();
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
        sound_ = PcmWave::decode(file.readAll());
    }
    loadFailed_ = !sound_;
    return sound_.has_value();
}

std::chrono::microseconds PulseSoundPlayer::duration() const {
    return sound_ ? sound_->duration() : std::chrono::microseconds(0);
}

int PulseSoundPlayer::playsUnderWay() const {
    return output_ ? output_->underWay() : 0;
}

bool PulseSoundPlayer::playFromStart() {
    if (!load()) {
        return false;
    }
    if (!output_) {
        output_ = std::make_unique<PulseOutput>(*sound_, server_, &receiver_,
                                                [this](bool played) { playEnded(played); });
    }
    return output_->play();
}

void PulseSoundPlayer::setPlaybackFailureHandler(PlaybackFailureHandler handler) {
    failureHandler_ = std::move(handler);
}

void PulseSoundPlayer::playEnded(bool played) {
    if (played) {
        ++finished_;
    } else if (failureHandler_) {
        failureHandler_();
    }
}

}  // namespace vk
