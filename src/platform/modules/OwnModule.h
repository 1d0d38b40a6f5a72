#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace vk::own_module {

// Our own shared modules (`libvembakrolt-<name>.so`): parts of the application that pull in large
// Qt libraries (Qt Multimedia, Qt Charts, Qt Network) and are loaded on their first use rather than
// at every start. A module is only ever taken from the program's own folder (the build tree) or the
// program's library folder of an installation, never from a path the environment names.

// The module's file name without its directory.
QString fileName(const QString& name);

// Where the module is looked for, in order: beside the program, then in the installation's
// library folder relative to the program.
QStringList defaultPaths(const QString& name);

// The entry point `symbol` of the first of `paths` that exists, loads and exports it. The module
// stays loaded for the rest of the process: what it hands out keeps its code in the module.
struct Entry {
    QFunctionPointer function = nullptr;
    QString failure;  // why nothing was found, when `function` is null
};
Entry resolve(const QStringList& paths, const char* symbol);

}  // namespace vk::own_module
