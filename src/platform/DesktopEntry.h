#pragma once

#include <QString>

namespace vk {

// How the program's path stands in an Exec line.
enum class DesktopEntryQuoting {
    // Quoted only when the path holds a character the Exec syntax reserves.
    whenNeeded,
    // Always quoted.
    always,
};

// The value of a desktop entry's Exec key that runs `program` with no arguments, whatever the
// characters of its path. Inside double quotes, '"', '`', '$' and '\' take a backslash; the whole
// value is then a string of the entry file, where a backslash is itself written as two, a line
// break or tab as its escape, and '%' (which would start a field code) as "%%".
QString desktopEntryExecValue(const QString& program, DesktopEntryQuoting quoting);

}  // namespace vk
