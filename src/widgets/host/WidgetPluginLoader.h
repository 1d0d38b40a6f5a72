#pragma once

#include <QString>

#include <expected>

namespace vk {

class WidgetPlugin;

// Finds and loads the widget plug-in. There is one place to look: when this host runs from its
// build directory, the build tree's plug-in directory; otherwise the directory the install rules
// put it in, found from the host's own program (<bin>/../lib/vembakrolt/widgets), so that an
// installation under any prefix finds its own plug-in. Both are fixed when the host is built; no
// argument, setting or environment variable can point the host at other code.
class WidgetPluginLoader {
public:
    static QString pluginDirectory();
    static QString pluginFilePath();

    // The plug-in, loaded once and kept for the life of the process; an error text when the
    // file is missing or is not our plug-in.
    static std::expected<WidgetPlugin*, QString> load();
    // The same, from an exact file (tests load the build tree's plug-in).
    static std::expected<WidgetPlugin*, QString> loadFile(const QString& filePath);
};

}  // namespace vk
