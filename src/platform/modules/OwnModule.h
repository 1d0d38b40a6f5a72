#pragma once

#include "platform/SystemLog.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vk::own_module {

// Our own shared modules (`libvembakrolt-<name>.so`): parts of the application that pull in large
// libraries (Qt Charts, Qt Network) and are loaded on their first use
// rather than at every start. A module is only ever taken from the program's own folder (the build
// tree) or the program's library folder of an installation, never from a path the environment
// names.

// The module's file name without its directory.
QString fileName(const QString& name);

// Where the module is looked for, in order: beside the program, then in the installation's
// library folder relative to the program.
QStringList defaultPaths(const QString& name);
// The same two places for another file of ours: a helper program the application runs.
QStringList defaultFilePaths(const QString& file);

// The entry point `symbol` of the first of `paths` that exists, loads and exports it. The module
// stays loaded for the rest of the process: what it hands out keeps its code in the module.
struct Entry {
    QFunctionPointer function = nullptr;
    QString failure;  // why nothing was found, when `function` is null
};
Entry resolve(const QStringList& paths, const char* symbol);

// How a module's failure to load is told: the module as the log names it ("chart module"), what
// its entry point makes ("player"), and the log category and level.
struct LogOfFailure {
    QString module;
    QString product;
    QString category;
    SystemLogLevel level = SystemLogLevel::warning;
};

// What the entry point `symbol` (of type `Create`) of the first usable module of `paths` makes
// from `arguments`, owned by the caller. When there is no such module, or its entry point makes
// nothing, nothing, and one line in the log that says why. Callers load a module once and keep
// what they got, so the log tells a missing module once.
template <typename Made, typename Create, typename... Arguments>
std::unique_ptr<Made> create(const QStringList& paths, const char* symbol, const LogOfFailure& log,
                             Arguments... arguments) {
    const Entry entry = resolve(paths, symbol);
    QString failure = log.module + QLatin1Char(' ') + entry.failure;
    if (entry.function != nullptr) {
        std::unique_ptr<Made> made(reinterpret_cast<Create>(entry.function)(arguments...));
        if (made) {
            return made;
        }
        failure = log.module + QStringLiteral(" gave no ") + log.product;
    }
    SystemLog(log.category).write(log.level, failure);
    return nullptr;
}

}  // namespace vk::own_module
