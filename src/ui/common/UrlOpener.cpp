/*
 * Wraps QDesktopServices::openUrl in a captureless lambda that returns its result.
 */
#include "ui/common/UrlOpener.h"

#include <QDesktopServices>

namespace vk::ui {

UrlOpener desktopUrlOpener() {
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

}  // namespace vk::ui
