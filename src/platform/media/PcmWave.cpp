/*
 * Turns the bytes of a WAVE file into a sample layout plus whole frames, and derives frame sizes
 * and playing time from them. decode() walks the chunks in file order, takes the layout from "fmt
 * " and returns at the first "data" chunk after it. Other chunks are skipped, and a malformed or
 * unsupported one that matters rejects the whole file.
 */
#include "platform/media/PcmWave.h"

#include <QtEndian>

namespace vk {

namespace {

// Neither reader checks bounds: the caller must know that the bytes from `at` on exist.
quint16 read16(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 read32(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint32>(data.constData() + at);
}

// Integer samples may have 8, 16 or 32 bits, floating-point ones only 32; 24-bit integer PCM, for
// instance, gives nothing.
std::optional<PcmWave::Sample> sampleOf(quint16 encoding, quint16 bits) {
    constexpr quint16 integerPcm = 1;
    constexpr quint16 floatingPoint = 3;
    if (encoding == integerPcm) {
        switch (bits) {
            case 8:
                return PcmWave::Sample::uint8;
            case 16:
                return PcmWave::Sample::int16;
            case 32:
                return PcmWave::Sample::int32;
            default:
                return std::nullopt;
        }
    }
    if (encoding == floatingPoint && bits == 32) {
        return PcmWave::Sample::float32;
    }
    return std::nullopt;
}

}  // namespace

int PcmWave::bytesPerSample() const {
    switch (sample) {
        case Sample::uint8:
            return 1;
        case Sample::int16:
            return 2;
        case Sample::int32:
        case Sample::float32:
            return 4;
    }
    return 0;
}

std::chrono::microseconds PcmWave::duration() const {
    const qsizetype frame = bytesPerFrame();
    if (frame <= 0 || rate <= 0) {
        return std::chrono::microseconds(0);
    }
    const qint64 count = frames.size() / frame;
    // Multiplying before dividing keeps the fraction of a second: 88200 bytes of 16-bit stereo at
    // 44100 Hz are 22050 frames, thus 500000 microseconds.
    return std::chrono::microseconds(count * 1'000'000 / rate);
}

std::optional<PcmWave> PcmWave::decode(const QByteArray& file) {
    constexpr qsizetype headerSize = 12;
    constexpr qsizetype chunkHeaderSize = 8;
    constexpr qsizetype formatSize = 16;
    constexpr quint16 extensible = 0xFFFE;
    constexpr qsizetype extensibleFormatSize = 26;
    constexpr quint16 mostChannels = 32;
    if (file.size() < headerSize || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE") {
        return std::nullopt;
    }
    std::optional<PcmWave> format;
    qsizetype at = headerSize;
    while (at + chunkHeaderSize <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const qsizetype size = read32(file, at + 4);
        const qsizetype body = at + chunkHeaderSize;
        // A chunk claiming more bytes than remain rejects the file, so the reads below need only
        // compare their offsets with size.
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
            // The sub-format starts 24 bytes into the body, so reading its first two bytes takes
            // at least 26.
            if (encoding == extensible && size >= extensibleFormatSize) {
                // The first two bytes of the sub-format GUID are the plain encoding.
                encoding = read16(file, body + 24);
            }
            const auto sample = sampleOf(encoding, bits);
            constexpr quint32 highestRate = 384000;
            if (!sample || channels == 0 || channels > mostChannels || rate == 0 ||
                rate > highestRate) {
                return std::nullopt;
            }
            format = PcmWave{*sample, channels, static_cast<int>(rate), {}};
        } else if (id == "data") {
            if (!format) {
                return std::nullopt;
            }
            // Never zero, since the format was accepted only with a known sample width and at
            // least one channel; the remainder below relies on that.
            const qsizetype frame = format->bytesPerFrame();
            // Drops a trailing partial frame: with 4-byte frames, 1003 bytes become 1000.
            const qsizetype whole = size - size % frame;
            if (whole == 0) {
                return std::nullopt;
            }
            format->frames = file.mid(body, whole);
            return format;
        }
        // Chunks are padded to an even length that size does not count: a 5-byte body moves on by
        // 6.
        at = body + size + size % 2;
    }
    return std::nullopt;
}

}  // namespace vk
