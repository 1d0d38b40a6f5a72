#pragma once

#include <QUrl>

#include <functional>

namespace vk::ui {

// Opens a URL outside the application (the browser, the mail program); false when nothing
// could open it. Views take one so that tests see what would have been opened.
using UrlOpener = std::function<bool(const QUrl&)>;

// The desktop's handler for the URL's scheme (QDesktopServices::openUrl).
UrlOpener desktopUrlOpener();

}  // namespace vk::ui
