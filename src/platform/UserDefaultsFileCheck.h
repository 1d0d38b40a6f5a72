#pragma once

#include <QString>

#include <optional>

// The preferences store's (UserDefaults) look at its file before it trusts it. Internal to the
// store.
namespace vk::preferences {

// Why a preferences file cannot be trusted; the names go to the log as codes.
enum class Damage {
    none,
    folderNotADirectory,
    symbolicLink,
    notARegularFile,
    unreadable,
    nulBytes,
    notUtf8,
    unterminated,
    notIni,
    formatError,
    undecodableValue,
};

QString damageCode(Damage damage);

struct FileCheck {
    Damage damage = Damage::none;
    // Values of a sound file that the store does not write (a hand edit, a newer version's
    // kind): kept in the file as they are, and read as absent.
    int unrecognisedValues = 0;
};

// What is wrong with the preferences file at `filePath`, if anything. An absent or empty file is
// sound: there is nothing in it to lose.
FileCheck inspect(const QString& filePath);

// Renames `path` to "<path>.damaged-<UTC timestamp>" (with a counter when that name is taken),
// never replacing anything. The new name, or nothing when the rename failed.
std::optional<QString> setAside(const QString& path);

// The file exists with owner-only permissions before QSettings ever writes to it, inside a
// directory only the owner can enter. A link in the file's place is not followed.
void preparePrivateFile(const QString& filePath);

}  // namespace vk::preferences
