#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QVariant>

// How the preferences store (UserDefaults) spells keys and values in its INI file. Internal to
// the store.
namespace vk::preferences {

// Values are stored as tagged text ("s:", "b:", "i:", "d:", "x:" base64, "l:" JSON array), so a
// value reads back with the type it was written with, whatever QSettings' INI form would make of
// it (a one-element list turning into a string, numbers turning into text).
inline constexpr QLatin1StringView tagString("s:");
inline constexpr QLatin1StringView tagBool("b:");
inline constexpr QLatin1StringView tagInteger("i:");
inline constexpr QLatin1StringView tagReal("d:");
inline constexpr QLatin1StringView tagData("x:");
inline constexpr QLatin1StringView tagList("l:");

// QSettings treats "/" and "\" in keys as group separators and folds some other characters, so
// every key is percent-encoded down to a plain alphabet before it reaches the file.
QString encodeKey(const QString& key);
QString decodeKey(const QString& stored);

// Whether a stored value is one the store writes and reads back with its type.
bool isRecognisedValue(const QVariant& value);

}  // namespace vk::preferences
