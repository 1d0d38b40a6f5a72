#include "widgets/host/WidgetPluginLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

#include "widgets/WidgetPlugin.h"

namespace vk {

QString WidgetPluginLoader::pluginDirectory() {
    const QString running = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QString buildDir =
        QFileInfo(QStringLiteral(VK_WIDGET_HOST_BUILD_DIR)).canonicalFilePath();
    if (!buildDir.isEmpty() && running == buildDir) {
        return QStringLiteral(VK_WIDGET_PLUGIN_BUILD_DIR);
    }
    // The program's own directory, links resolved: a symbolic link to the host elsewhere still
    // finds the plug-in beside the real program.
    const QString programDir = running.isEmpty() ? QCoreApplication::applicationDirPath() : running;
    return QDir::cleanPath(
        QDir(programDir).filePath(QStringLiteral(VK_WIDGET_PLUGIN_RELATIVE_DIR)));
}

QString WidgetPluginLoader::pluginFilePath() {
    return QDir(pluginDirectory()).filePath(QStringLiteral("vembakrolt-widgets.so"));
}

std::expected<WidgetPlugin*, QString> WidgetPluginLoader::load() {
    return loadFile(pluginFilePath());
}

std::expected<WidgetPlugin*, QString> WidgetPluginLoader::loadFile(const QString& filePath) {
    if (!QFileInfo(filePath).isFile()) {
        return std::unexpected(QStringLiteral("no widget plug-in at %1").arg(filePath));
    }
    // Never unloaded: views and entries made by the plug-in live as long as the host.
    auto* loader = new QPluginLoader(filePath, QCoreApplication::instance());
    QObject* instance = loader->instance();
    if (instance == nullptr) {
        return std::unexpected(
            QStringLiteral("cannot load %1: %2").arg(filePath, loader->errorString()));
    }
    auto* plugin = qobject_cast<WidgetPlugin*>(instance);
    if (plugin == nullptr) {
        return std::unexpected(QStringLiteral("%1 is not a widget plug-in").arg(filePath));
    }
    return plugin;
}

}  // namespace vk
