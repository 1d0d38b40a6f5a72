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

namespace {

// The one `T` of the file at `canonical` while anything holds it, made by `make` when nothing
// does. Each kind of thing has its own table and lock.
template <typename T, typename Make>
std::shared_ptr<T> perFile(const QString& canonical, Make&& make) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<T>> made;
    const std::lock_guard lock(mutex);
    auto& slot = made[canonical];
    if (auto existing = slot.lock()) {
        return existing;
    }
    std::shared_ptr<T> created = make();
    slot = created;
    return created;
}

}  // namespace

QString canonicalPath(const QString& filePath) {
    return QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
}

std::shared_ptr<UserDefaults> sharedStore(const QString& filePath) {
    const QString canonical = canonicalPath(filePath);
    return perFile<UserDefaults>(
        canonical, [&canonical] { return std::make_shared<UserDefaults>(canonical); });
}

std::shared_ptr<UserDefaultsChanges> sharedChanges(const QString& filePath) {
    return perFile<UserDefaultsChanges>(canonicalPath(filePath), [] {
        auto* changes = new UserDefaultsChanges;
        if (QCoreApplication* application = QCoreApplication::instance()) {
            changes->moveToThread(application->thread());
        }
        return std::shared_ptr<UserDefaultsChanges>(changes, [](UserDefaultsChanges* object) {
            // A QObject goes on its own thread; the last store may be dropped on a worker.
            if (QCoreApplication::instance() && object->thread() != QThread::currentThread()) {
                object->deleteLater();
            } else {
                delete object;
            }
        });
    });
}

std::shared_ptr<FileView> sharedView(const QString& filePath) {
    return perFile<FileView>(canonicalPath(filePath), [] { return std::make_shared<FileView>(); });
}

}  // namespace vk::preferences
