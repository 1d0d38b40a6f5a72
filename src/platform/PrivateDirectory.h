#pragma once

#include <QString>

namespace vk {

// Creates `path` and every missing directory above it, each owner-only (0700) whatever the umask
// says; the leaf is made owner-only even when it was there already. Directories that existed
// above it keep their mode: they are the user's (home, data or config directory), not ours.
// False when a directory could not be created or restricted, or `path` is not a directory.
bool makePrivateDirectory(const QString& path);

}  // namespace vk
