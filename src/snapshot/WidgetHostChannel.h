#pragma once

#include <QByteArray>
#include <QString>

namespace vk {

// How the application reaches the widget host: a local socket in the user's runtime directory.
// The application connects, writes one reload request and hangs up; the host answers nothing and
// reloads every widget from the shared store. Nothing is sent but the request: the figures travel
// only through the store. Beside the socket, "<name>.lock" is the running host's lock file.
struct WidgetHostChannel {
    // The socket's full path ($XDG_RUNTIME_DIR/vembakrolt-widget-host, the temporary directory
    // when there is no runtime directory), the name the host listens on.
    static QString serverName();
    // What one request to reload every widget timeline consists of.
    static QByteArray reloadRequest() { return QByteArrayLiteral("reload\n"); }
};

}  // namespace vk
