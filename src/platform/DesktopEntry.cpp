/*
 * Writes a program path as an Exec value by applying two layers of escaping in a fixed order. The
 * argument is first quoted for the Exec syntax, then the result is escaped as a string of the
 * entry file, so backslashes added by the first layer are doubled by the second.
 */
#include "platform/DesktopEntry.h"

#include <algorithm>

namespace vk {

namespace {

// The characters for which the Exec syntax wants an argument quoted.
bool isReserved(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

QString quotedArgument(const QString& path) {
    QString quoted;
    quoted.reserve(path.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

}  // namespace

QString desktopEntryExecValue(const QString& program, DesktopEntryQuoting quoting) {
    // With whenNeeded, /opt/app stays bare, while a path with a space in it is quoted.
    const bool quote = quoting == DesktopEntryQuoting::always ||
                       std::any_of(program.begin(), program.end(), isReserved);
    const QString argument = quote ? quotedArgument(program) : program;
    QString value;
    value.reserve(argument.size());
    for (const QChar c : argument) {
        // A dollar sign leaves the quoting with one backslash before it and ends up with two. A
        // backslash in the path becomes two there and four here.
        if (c == QLatin1Char('\\')) {
            value += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('%')) {
            value += QStringLiteral("%%");
        } else if (c == QLatin1Char('\n')) {
            value += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\t')) {
            value += QStringLiteral("\\t");
        } else if (c == QLatin1Char('\r')) {
            value += QStringLiteral("\\r");
        } else {
            value += c;
        }
    }
    return value;
}

}  // namespace vk
