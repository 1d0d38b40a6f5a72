#include "platform/UserDefaultsRegistry.h"

#include "platform/UserDefaults.h"
#include "platform/UserDefaultsState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <map>
#include <mutex>

namespace vk::preferences {

QString canonicalPath(const QString& filePath) {
    return QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
}

std::shared_ptr<UserDefaults> sharedStore(const QString& filePath) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<UserDefaults>> stores;
    std::lock_guard lock(mutex);
    const QString canonical = canonicalPath(filePath);
    auto& slot = stores[canonical];
    if (auto existing = slot.lock()) {
        return existing;
    }
    auto created = std::make_shared<UserDefaults>(canonical);
    slot = created;
    return created;
}

std::shared_ptr<UserDefaultsChanges> sharedChanges(const QString& filePath) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<UserDefaultsChanges>> announcers;
    std::lock_guard lock(mutex);
    auto& slot = announcers[canonicalPath(filePath)];
    if (auto existing = slot.lock()) {
        return existing;
    }
    auto* changes = new UserDefaultsChanges;
    if (QCoreApplication* application = QCoreApplication::instance()) {
        changes->moveToThread(application->thread());
    }
    std::shared_ptr<UserDefaultsChanges> created(changes, [](UserDefaultsChanges* object) {
        // A QObject goes on its own thread; the last store may be dropped on a worker.
        if (QCoreApplication::instance() && object->thread() != QThread::currentThread()) {
            object->deleteLater();
        } else {
            delete object;
        }
    });
    slot = created;
    return created;
}

std::shared_ptr<FileView> sharedView(const QString& filePath) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<FileView>> views;
    std::lock_guard lock(mutex);
    auto& slot = views[canonicalPath(filePath)];
    if (auto existing = slot.lock()) {
        return existing;
    }
    auto created = std::make_shared<FileView>();
    slot = created;
    return created;
}

}  // namespace vk::preferences
