#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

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
    // Single values QSettings cannot read back ("@Variant(", "@Invalid("): the file is sound
    // otherwise, and only those values are dropped.
    undecodableValue,
    // The file could not be looked at now (no memory or descriptor to spare, no scratch copy to
    // read its values from): nothing is known to be wrong with it, and it stays as it is until it
    // can be checked.
    notChecked,
};

// Whether `damage` costs only the values that cannot be read, the rest of the file being sound.
inline bool onlyValuesDamaged(Damage damage) {
    return damage == Damage::undecodableValue;
}

QString damageCode(Damage damage);

struct FileCheck {
    Damage damage = Damage::none;
    // Values of a sound file that the store does not write (a hand edit, a newer version's
    // kind): kept in the file as they are, and read as absent.
    int unrecognisedValues = 0;
    // With undecodableValue: how many values cannot be read, and the file's text without them
    // (every other line as it stands).
    int undecodableValues = 0;
    QByteArray withoutUndecodable{};
};

// What is wrong with the preferences file at `filePath`, if anything. An absent or empty file is
// sound: there is nothing in it to lose. The copies of it that the check reads are held in memory,
// or where the system gives no memory file, in the file's own folder (and gone when read). Where
// no copy can be made at all, the values are read here as QSettings reads them: a file none of
// whose values is one of QSettings' own forms is sound, and one that holds such a value is not
// checked.
FileCheck inspect(const QString& filePath);

// Renames `path` to "<path>.damaged-<UTC timestamp>" (with a counter when that name is taken),
// never replacing anything. The new name, or nothing when the rename failed.
std::optional<QString> setAside(const QString& path);

// Copies the file at `path`, byte for byte and private to the user, to a new file of the name
// setAside() would give, never replacing anything. The copy's name, or nothing when it could not
// be made whole (nothing is left behind then).
std::optional<QString> copyAside(const QString& path);

// What setAside() and copyAside() made of `path` and is there now: "<path>.damaged-<UTC
// timestamp>", with the counter where that name was taken, and nothing else beside it. A folder of
// such a name is left out: setAside() may have moved one that stood in the file's place, and what
// is in it was never written by the store.
QStringList setAsideFilesOf(const QString& path);

// The copies the check made in `folder` under a name of their own (".preferences-check-XXXXXX",
// where the system gives no memory file nor a file without a name) that no check is reading now:
// what a crash during a check left behind. Only files of that name, never a link.
QStringList abandonedCheckCopies(const QString& folder);

// Sets a damaged file aside as `check` found it: renamed whole, or, when only single values are
// damaged, copied whole and then rewritten without them. Where the file went, or nothing when
// that could not be done now (a read-only folder, a file not checked); the file is then as it was.
std::optional<QString> setAsideDamage(const QString& filePath, const FileCheck& check);

// The values of the INI text `text` as QSettings reads them (keys in the file's encoding), read
// as the check reads its copies (in memory, or in `folder`, the preferences' own): what a store
// starts from while a damaged file it could not set aside stays in place. Nothing when the text
// cannot be held for reading.
QHash<QString, QString> valuesOf(const QByteArray& text, const QString& folder);

// The file exists with owner-only permissions before QSettings ever writes to it, inside a
// directory only the owner can enter. A link in the file's place is not followed.
void preparePrivateFile(const QString& filePath);

}  // namespace vk::preferences
