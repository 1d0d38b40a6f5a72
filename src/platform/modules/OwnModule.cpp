/*
 * Builds the file names and search paths of our shared modules and finds an entry point in them.
 * The paths start from the running program's folder, so a QCoreApplication must exist before they
 * are asked for. resolve() tries them in order and returns either a function or the reason for the
 * last failure.
 */
#include "platform/modules/OwnModule.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#ifndef VK_OWN_MODULE_INSTALL_DIR
#define VK_OWN_MODULE_INSTALL_DIR "../lib/vembakrolt"
#endif

namespace vk::own_module {

QString fileName(const QString& name) {
    return QStringLiteral("libvembakrolt-") + name + QStringLiteral(".so");
}

QStringList defaultPaths(const QString& name) {
    return defaultFilePaths(fileName(name));
}

QStringList defaultFilePaths(const QString& file) {
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {programFolder + QLatin1Char('/') + file, programFolder + QLatin1Char('/') +
                                                         QLatin1String(VK_OWN_MODULE_INSTALL_DIR) +
                                                         QLatin1Char('/') + file};
}

Entry resolve(const QStringList& paths, const char* symbol) {
    Entry entry{nullptr, QStringLiteral("not found")};
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path)) {
            continue;
        }
        QLibrary module(path);
        // The returned function outlives this local QLibrary, so its code has to stay mapped.
        module.setLoadHints(QLibrary::PreventUnloadHint);
        if (const QFunctionPointer function = module.resolve(symbol)) {
            return {function, QString()};
        }
        // The search goes on: a later path may still succeed, or replace this reason with its own.
        entry.failure = QStringLiteral("not loadable: ") + module.errorString();
    }
    return entry;
}

}  // namespace vk::own_module
