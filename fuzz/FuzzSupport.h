#pragma once

// What every fuzz target shares: the check that stops on a broken promise of a decoder, and the
// seed mode that writes encoder-made inputs into a corpus directory.

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace vk::fuzz {

// Stops the run so that libFuzzer keeps the input as a finding.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "decoder promise broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) {
        fail(what);
    }
}

inline QByteArrayView input(const std::uint8_t* data, std::size_t size) {
    return QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// With VK_FUZZ_WRITE_SEEDS naming a directory, writes `seeds` (file name, bytes) there and ends
// the process; otherwise does nothing. Called from LLVMFuzzerInitialize by the targets whose
// inputs are easier to make with our own encoders than to write by hand.
inline void writeSeedsIfAsked(const std::vector<std::pair<QString, QByteArray>>& seeds) {
    const QByteArray directory = qgetenv("VK_FUZZ_WRITE_SEEDS");
    if (directory.isEmpty()) {
        return;
    }
    const QDir dir(QString::fromLocal8Bit(directory));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create the seed directory\n");
        std::exit(1);
    }
    for (const auto& [name, bytes] : seeds) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write seed %s\n", qPrintable(name));
            std::exit(1);
        }
    }
    std::exit(0);
}

}  // namespace vk::fuzz
