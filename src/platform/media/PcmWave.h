#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

namespace vk {

// Uncompressed PCM as a RIFF WAVE file holds it: the sample layout and the frames.
struct PcmWave {
    enum class Sample { uint8, int16, int32, float32 };

    Sample sample = Sample::int16;
    int channels = 0;
    int rate = 0;
    // Whole frames only, interleaved, little-endian.
    QByteArray frames;

    int bytesPerSample() const;
    int bytesPerFrame() const { return bytesPerSample() * channels; }
    std::chrono::microseconds duration() const;

    // The sound of a WAVE file of 8, 16 or 32-bit integer or 32-bit float PCM (the plain and the
    // extensible format header), or nothing when the data is no such sound.
    static std::optional<PcmWave> decode(const QByteArray& file);
};

}  // namespace vk
