#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <expected>
#include <optional>

namespace vk {

// Replaces the file at `path` with `bytes` through a temporary file in the same directory, so that
// a crash, a full disk or any other failed write leaves the old file exactly as it was.
//
// QSaveFile alone is not enough: a payload smaller than its buffer is written only inside
// commit(), and when that late write fails, commit() still renames the incomplete temporary file
// over the target and returns true. Here every step is checked before the rename: the write, the
// flush of the buffer, the device's error state and the sync to disk; any failure discards the
// temporary file.
//
// With `permissions`, the temporary file is restricted before the first byte lands in it, and the
// result is restricted again after the rename should an existing target's mode have carried over.
// Without, the file keeps the mode the system gives it (an existing target's, else the umask's).
//
// The error is the system's reason, for a log or a sentence shown to the user.
std::expected<void, QString> writeFileAtomically(
    const QString& path, const QByteArray& bytes,
    std::optional<QFileDevice::Permissions> permissions = std::nullopt);

}  // namespace vk
