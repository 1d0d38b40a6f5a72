#include "platform/media/QtSoundPlayer.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <optional>

namespace vk {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Silence played after the chime. The sound server keeps what it was sent last in its buffer: the
// silence carries the chime through it, so that the stream can be closed as soon as everything
// was handed over.
constexpr milliseconds trailingSilence{500};
// How long a stream may take to play the chime to its end. On PulseAudio (and PipeWire's Pulse
// server) a stream that opens while the output is idle may wait for the output's next period,
// up to two seconds, before it plays: a play is given that and more before it counts as failed.
constexpr milliseconds startAllowance{4000};
constexpr milliseconds progressPoll{100};

milliseconds finishLimit(std::chrono::microseconds duration) {
    return std::chrono::duration_cast<milliseconds>(duration + trailingSilence) + startAllowance;
}

struct DecodedWave {
    QAudioFormat format;
    QByteArray samples;
};

quint16 read16(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 read32(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint32>(data.constData() + at);
}

std::optional<QAudioFormat::SampleFormat> sampleFormat(quint16 encoding, quint16 bits) {
    constexpr quint16 integerPcm = 1;
    constexpr quint16 floatingPoint = 3;
    if (encoding == integerPcm) {
        switch (bits) {
            case 8:
                return QAudioFormat::UInt8;
            case 16:
                return QAudioFormat::Int16;
            case 32:
                return QAudioFormat::Int32;
            default:
                return std::nullopt;
        }
    }
    if (encoding == floatingPoint && bits == 32) {
        return QAudioFormat::Float;
    }
    return std::nullopt;
}

// The samples of a RIFF WAVE file of uncompressed PCM (8, 16 or 32-bit integer, or 32-bit float),
// or nothing when the data is no such sound.
std::optional<DecodedWave> decodeWave(const QByteArray& file) {
    constexpr qsizetype headerSize = 12;
    constexpr qsizetype chunkHeaderSize = 8;
    constexpr qsizetype formatSize = 16;
    constexpr quint16 extensible = 0xFFFE;
    constexpr qsizetype extensibleFormatSize = 26;
    if (file.size() < headerSize || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE") {
        return std::nullopt;
    }
    std::optional<QAudioFormat> format;
    qsizetype at = headerSize;
    while (at + chunkHeaderSize <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const qsizetype size = read32(file, at + 4);
        const qsizetype body = at + chunkHeaderSize;
        if (size > file.size() - body) {
            return std::nullopt;
        }
        if (id == "fmt ") {
            if (size < formatSize) {
                return std::nullopt;
            }
            quint16 encoding = read16(file, body);
            const quint16 channels = read16(file, body + 2);
            const quint32 rate = read32(file, body + 4);
            const quint16 bits = read16(file, body + 14);
            if (encoding == extensible && size >= extensibleFormatSize) {
                // The first two bytes of the sub-format GUID are the plain encoding.
                encoding = read16(file, body + 24);
            }
            const auto sample = sampleFormat(encoding, bits);
            if (!sample || channels == 0 || rate == 0) {
                return std::nullopt;
            }
            QAudioFormat wanted;
            wanted.setSampleFormat(*sample);
            wanted.setChannelCount(channels);
            wanted.setSampleRate(static_cast<int>(rate));
            format = wanted;
        } else if (id == "data") {
            if (!format) {
                return std::nullopt;
            }
            const qsizetype frame = format->bytesPerFrame();
            const qsizetype whole = size - size % frame;
            if (whole == 0) {
                return std::nullopt;
            }
            return DecodedWave{*format, file.mid(body, whole)};
        }
        at = body + size + size % 2;
    }
    return std::nullopt;
}

// One play of the chime, on a stream of its own, opened for it and closed once everything was
// handed over (or once it failed); it deletes itself then. A play is never cut short by a later
// one: the later one opens a stream of its own, and the two may sound together.
class ChimePlay final : public QObject {
public:
    enum class Outcome { played, failed };

    ChimePlay(const QByteArray& samples, const QAudioFormat& format, microseconds duration,
              std::function<void(Outcome)> onEnd, QObject* parent)
        : QObject(parent), duration_(duration), onEnd_(std::move(onEnd)) {
        // Shares the decoded samples; nothing is copied or decoded again.
        buffer_.setData(samples);
        buffer_.open(QIODevice::ReadOnly);
        sink_ = new QAudioSink(QMediaDevices::defaultAudioOutput(), format, this);
        connect(sink_, &QAudioSink::stateChanged, this, &ChimePlay::onStateChanged);
        progress_.setInterval(progressPoll);
        connect(&progress_, &QTimer::timeout, this, &ChimePlay::checkProgress);
    }

    // False when the stream could not be opened at all.
    bool start() {
        sink_->start(&buffer_);
        if (sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
            ended_ = true;
            sink_->stop();
            return false;
        }
        sinceStart_.start();
        progress_.start();
        return true;
    }

private:
    void checkProgress() {
        if (milliseconds(sinceStart_.elapsed()) >= finishLimit(duration_)) {
            end(Outcome::failed);
        }
    }

    void onStateChanged(QAudio::State state) {
        if (state == QAudio::IdleState && buffer_.atEnd()) {
            // Everything was handed over; what the server still buffers is the trailing silence.
            end(Outcome::played);
        } else if (state == QAudio::StoppedState && sink_->error() != QAudio::NoError) {
            end(Outcome::failed);
        }
    }

    void end(Outcome outcome) {
        if (ended_) {
            return;
        }
        ended_ = true;
        progress_.stop();
        sink_->stop();
        deleteLater();
        onEnd_(outcome);
    }

    microseconds duration_;
    std::function<void(Outcome)> onEnd_;
    QBuffer buffer_;
    QAudioSink* sink_ = nullptr;
    QTimer progress_;
    QElapsedTimer sinceStart_;
    bool ended_ = false;
};

}  // namespace

QUrl QtSoundPlayer::moneySoundUrl() {
    return QUrl(QStringLiteral("qrc:/vembakrolt/sounds/moneySFX1.wav"));
}

QtSoundPlayer::QtSoundPlayer(QUrl source) : source_(std::move(source)) {}

QtSoundPlayer::~QtSoundPlayer() = default;

bool QtSoundPlayer::load() {
    if (loaded_ || loadFailed_) {
        return loaded_;
    }
    const QString path = source_.scheme() == QLatin1String("qrc")
                             ? QLatin1Char(':') + source_.path()
                             : source_.toLocalFile();
    QFile file(path);
    std::optional<DecodedWave> wave;
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
        wave = decodeWave(file.readAll());
    }
    if (!wave) {
        loadFailed_ = true;
        return false;
    }
    format_ = wave->format;
    samples_ = std::move(wave->samples);
    soundBytes_ = samples_.size();
    // Silence is zero for signed and float samples, the middle value for unsigned bytes.
    const char silent = format_.sampleFormat() == QAudioFormat::UInt8 ? char(0x80) : char(0);
    samples_.append(
        QByteArray(format_.bytesForDuration(microseconds(trailingSilence).count()), silent));
    loaded_ = true;
    return true;
}

std::chrono::microseconds QtSoundPlayer::duration() const {
    return loaded_ ? microseconds(format_.durationForBytes(static_cast<qint32>(soundBytes_)))
                   : microseconds(0);
}

int QtSoundPlayer::playsUnderWay() const {
    return static_cast<int>(plays_.children().size());
}

bool QtSoundPlayer::playFromStart() {
    if (!load()) {
        return false;
    }
    // Without an audio output there is nothing to play on; that is silence, not an error.
    if (QMediaDevices::audioOutputs().isEmpty()) {
        return false;
    }
    auto* play = new ChimePlay(
        samples_, format_, duration(),
        [this](ChimePlay::Outcome outcome) {
            if (outcome != ChimePlay::Outcome::played) {
                reportFailure();
            }
        },
        &plays_);
    if (!play->start()) {
        delete play;
        return false;
    }
    return true;
}

void QtSoundPlayer::setPlaybackFailureHandler(PlaybackFailureHandler handler) {
    failureHandler_ = std::move(handler);
}

void QtSoundPlayer::reportFailure() const {
    if (failureHandler_) {
        failureHandler_();
    }
}

}  // namespace vk
