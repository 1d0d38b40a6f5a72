#pragma once

#include "platform/UserDefaults.h"

#include <QSettings>

#include <atomic>
#include <memory>
#include <mutex>

// The preferences store's (UserDefaults) shared state and its way to the file. Internal to the
// store.
namespace vk {

// QSettings serialises its own writes with a lock file, but it re-reads and merges inside each
// sync, so a read, a comparison and a removal made through it are three separate steps. This
// guard makes them one step for every process that changes the file through the store. An
// unavailable lock (read-only directory) degrades to the unguarded behaviour.
class UserDefaults::FileGuard {
public:
    explicit FileGuard(const QString& filePath);
    ~FileGuard();
    bool held() const { return fd_ >= 0; }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

private:
    int fd_ = -1;
};

// What a store keeps, and what a flush queued for later needs: it outlives the store only to find
// it gone.
struct UserDefaults::State : std::enable_shared_from_this<State> {
    // How long after the first change of a burst its flush starts: the burst goes out in one
    // file write, and the write (which waits for the disk) stays out of the interaction that
    // made the changes, opening a window say.
    static constexpr int flushDelayMs = 1000;
    // How often a file that could not be written is tried again.
    static constexpr int retryIntervalMs = 15000;

    explicit State(SystemLog systemLog) : log(std::move(systemLog)) {}

    std::mutex mutex;
    std::unique_ptr<QSettings> settings;
    // Who hears when saving stops working, or works again.
    std::weak_ptr<UserDefaultsChanges> changes;
    SystemLog log;
    // A damaged file that could not be set aside is never written over.
    bool readOnly = false;
    // Changes in memory that have not reached the file yet.
    bool dirty = false;
    // A flush (or a retry) is on its way.
    bool flushQueued = false;
    // Whether the last attempt to reach the file succeeded (at first: whether it can be written).
    std::atomic<bool> lastFlushSucceeded = true;

    // Holding `mutex`. Writes the waiting changes (all of them: QSettings keeps its unsynced
    // changes per file, for every store on it) and re-reads what other processes wrote.
    bool flushLocked(bool evenIfClean = false);
    // Holding `mutex`. Marks a change: on the application's thread inside its event loop it
    // reaches the file in a flush on a worker thread a little later, anywhere else at once.
    bool changedLocked();
    // Holding `mutex`. Records whether the file could be written; a change of that is said once
    // in the log and announced, and while it cannot be written a retry is queued.
    void noteSaved(bool saved);
    // Holding `mutex`. Queues a flush on the flush thread after `delayMs`, if none is queued.
    void queueFlushLocked(int delayMs);
};

// Whether the preferences file at `filePath` can be written now: its folder can, and the file
// (when it is there) too.
bool preferencesFileIsWritable(const QString& filePath);

// QSettings takes a lock file of its own around every write, creating it and then writing its
// owner into it. A writer killed between the two leaves an empty lock file, which QSettings only
// counts as abandoned once it is 30 s old: every write until then waits. Every process writes
// these files under the FileGuard, so an empty lock file met while holding it is nobody's.
void clearAbandonedWriteLock(const QString& filePath);

}  // namespace vk
