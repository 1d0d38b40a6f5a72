#pragma once

#include <QString>

#include <memory>

// Which preferences stores and change announcers a process shares per file. Internal to the
// store (UserDefaults).
namespace vk {
class UserDefaults;
class UserDefaultsChanges;
}  // namespace vk

namespace vk::preferences {

struct FileView;

// The one spelling of a preferences file's path: absolute, without "//", "/./" or "/../", so
// that two spellings of one file share one store and one announcer.
QString canonicalPath(const QString& filePath);

// The process's store on the file at `filePath` (any spelling), made on first use.
std::shared_ptr<UserDefaults> sharedStore(const QString& filePath);

// The process's announcer for the file at `filePath` (any spelling), living on the
// application's thread.
std::shared_ptr<UserDefaultsChanges> sharedChanges(const QString& filePath);

// What every store on the file at `filePath` (any spelling) reads, made empty on first use.
std::shared_ptr<FileView> sharedView(const QString& filePath);

}  // namespace vk::preferences
