/*
 * Derives the socket path from the user's directories alone, so separate processes of one user can
 * arrive at the same name.
 */
#include "snapshot/WidgetHostChannel.h"

#include <QDir>
#include <QStandardPaths>

namespace vk {

QString WidgetHostChannel::serverName() {
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        directory = QDir::tempPath();
    }
    return QDir(directory).filePath(QStringLiteral("vembakrolt-widget-host"));
}

}  // namespace vk
