#pragma once

#include "platform/UserDefaults.h"
#include "platform/UserDefaultsFileCheck.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QSettings>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
    // Waits for the guard until `deadline` at most: another process of ours may hold it for as
    // long as it is stopped. held() says whether it came.
    FileGuard(const QString& filePath, QDeadlineTimer deadline);
    ~FileGuard();
    bool held() const { return held_; }
    // The guard could be taken here, but another process holds it.
    bool busy() const { return fd_ >= 0 && !held_; }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

private:
    int fd_ = -1;
    bool held_ = false;
};

namespace preferences {

// Whether this process holds the application's instance lock (UserDefaults::setInstanceLockHeld()).
extern std::atomic<bool> instanceLockHeld;

// What the stores on one file read: the file as the last flush left it, with the writes made
// since. Reads and writes hold only its lock, for a moment, so that a flush waiting for the disk
// never holds up the thread that draws. Taken after a store's `State::mutex` where both are
// held, never before.
struct FileView {
    // The writes not yet handed to QSettings, in order: a value, or a removal without one; with
    // `clearWaiting`, the whole file is emptied before them.
    struct Change {
        QString key;
        std::optional<QString> value;
    };

    std::mutex mutex;
    // Held while a flush takes the waiting writes and hands them to QSettings (before `mutex`).
    std::mutex handing;
    QHash<QString, QString> values;  // by encoded key
    std::vector<Change> waiting;
    bool clearWaiting = false;

    // Holding `mutex`: a write (a removal without a value) seen at once and waiting for the next
    // flush.
    void put(const QString& key, std::optional<QString> value);
};

}  // namespace preferences

// What a store keeps, and what a flush queued for later needs: it outlives the store only to find
// it gone.
struct UserDefaults::State : std::enable_shared_from_this<State> {
    // How long after the first change of a burst its flush starts: the burst goes out in one
    // file write, and the write (which waits for the disk) stays out of the interaction that
    // made the changes, opening a window say.
    static constexpr int flushDelayMs = 1000;
    // How often a file that could not be written is tried again.
    static constexpr int retryIntervalMs = 15000;
    // How long a write waits for the file's guard and QSettings' lock file, which another process
    // may hold; then it is tried again after writeLockRetryMs, with the changes kept waiting.
    static constexpr int writeLockPatienceMs = 100;
    static constexpr int writeLockRetryMs = 500;
    // How long flushInBackground() waits for its answer from the flush thread, which may be busy
    // with another flush: then it answers false, and the write goes on without a listener.
    static constexpr int backgroundFlushPatienceMs = 500;
    // How long a store going, or the application's quit, waits for a flush under way to finish
    // before leaving the rest to the end's own wait (UserDefaults::finishWrites()).
    static constexpr int goingPatienceMs = 250;

    explicit State(SystemLog systemLog) : log(std::move(systemLog)) {}
    // A change still held back by another process's lock as the last hold on it goes (nothing
    // tries it again any more) is lost: the log says so, unless it was said already.
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Held by whatever touches the file or `settings`: a flush (whose write waits for the disk),
    // a set-aside, a compare-and-remove. Never held by an ordinary read or write. The end of the
    // application, and a store going, wait for it a bounded time only.
    std::timed_mutex mutex;
    std::unique_ptr<QSettings> settings;
    // The file's path, set once when the store is made.
    QString filePath;

    // What reads see, shared by every store on the file.
    std::shared_ptr<preferences::FileView> view;
    // Who hears when saving stops working, or works again.
    std::weak_ptr<UserDefaultsChanges> changes;
    SystemLog log;
    // The file (or its folder) was found damaged and could not be set aside (its folder is
    // read-only, say), or could not be checked at all. Until it can, nothing writes over it and
    // there is no `settings`: the store runs on `salvaged` (what could be read of it) and the
    // writes made since, and every flush tries the check and the set-aside first.
    bool openedDamaged = false;
    QHash<QString, QString> salvaged;  // by encoded key
    // The values the store ran on while the file stayed damaged in place, until the file that
    // took its place is read: the keys whose values then differ are announced.
    std::optional<QHash<QString, QString>> beforeReread;
    // A value was dropped as damaged while the file could not be copied aside: the copy is made
    // before the file is next written.
    bool owesCopy = false;
    // Changes handed to `settings` that have not reached the file yet.
    bool dirty = false;
    // The log said that a write waits for another process's lock; said again only after a write
    // went through.
    bool lockWaitSaid = false;
    // The last write found another process's lock in its way (see heldBackLocked()); false
    // again once a write got past it.
    bool heldBack = false;
    // The log said that changes held back were NOT saved.
    std::atomic<bool> lossSaid = false;
    // Who waits for what was written so far to reach the file (whenWritten()): told on the
    // application's thread once a write goes through, or once one fails for any reason but
    // another process's lock.
    std::vector<std::function<void(bool written)>> writtenWaiters;
    // A flush (or a retry) is on its way.
    std::atomic<bool> flushQueued = false;
    // A retry is on its way that keeps this state alive until it runs: changes held back by
    // another process's lock outlive the store that made them.
    std::atomic<bool> keptFlushQueued = false;
    // The store this state belongs to is gone; what is left is a held-back write on its way.
    std::atomic<bool> storeGone = false;
    // Whether the last attempt to reach the file succeeded (at first: whether it can be written).
    std::atomic<bool> lastFlushSucceeded = true;

    // What opening found at a file: the damage, if any, and where the damaged file (or folder)
    // went.
    struct Opening {
        preferences::Damage damage = preferences::Damage::none;
        std::optional<QString> setAside;
        int unrecognisedValues = 0;
        int undecodableValues = 0;
        // With damage not set aside: what the store can still read of the file.
        QHash<QString, QString> salvaged;
    };
    // Looks at the folder and the file at `path` and sets a damaged one aside (under the file's
    // lock, so that two processes never both set aside the same file, nor one a file the other
    // has just written).
    static Opening examine(const QString& path);
    // Says in the log, once, what `opening` found at this store's file; `runningFromMemory` when
    // damage that could not be set aside leaves the store running from memory.
    void reportOpening(const Opening& opening) const;

    // Once, as the store is made: the file at `path` (spelt as the registry spells it) and the
    // view every store on it shares, read from the file (or from `salvaged` while the damaged
    // file stays in place).
    void open(const QString& path);
    // Holding `mutex`. Sets aside what is still owed (a damaged file found on opening, a copy of
    // the file a damaged value was dropped from); false while that cannot be done, and then
    // nothing may be written to the file.
    bool settleDamageLocked();
    // Holding `mutex`. Writes the waiting changes (all of them: QSettings keeps its unsynced
    // changes per file, for every store on it) and re-reads what other processes wrote, waiting
    // `patienceMs` at most for another process's lock. `ending`: the application is ending, and
    // nothing will try again later. Tells the waiters of whenWritten() how it went.
    bool flushLocked(bool evenIfClean = false, int patienceMs = writeLockPatienceMs,
                     bool ending = false);
    // Holding `mutex`: whether changes wait that have not reached the file.
    bool pendingLocked();
    // Holding `mutex`, with changes to write: whether another process's guard or lock file holds
    // them back now (looking again until `deadline`). They then stay waiting and, unless
    // `ending`, a retry is queued that keeps this state alive, and the log says so once until a
    // write goes through.
    bool heldBackLocked(const FileGuard& guard, QDeadlineTimer deadline, bool ending = false);
    // Holding `mutex`, and the file's guard where `guarded`. Whether QSettings can take its lock
    // file for a write without waiting: it is absent, QSettings takes it over at once, or it was
    // no live lock and is cleared here (see writeLockStandsInTheWay()). Looks again until
    // `deadline`.
    bool writeLockFreeLocked(bool guarded, QDeadlineTimer deadline);
    // Holding `mutex`: the view made again from `settings` (which every store on the file shares
    // in this process), with the writes still waiting on top.
    void refreshViewLocked();
    // Holding neither lock. A change was put in the view: on the application's thread inside its
    // event loop it reaches the file in a flush on a worker thread a little later, anywhere else
    // at once.
    bool changed();
    // Holding `mutex`. Records whether the file could be written; a change of that is said once
    // in the log (unless the caller `said` why already) and announced, and while it cannot be
    // written a retry is queued.
    void noteSaved(bool saved, bool said = false);
    // Queues a flush on the flush thread after `delayMs`, if none is queued. `keepAlive`: the
    // queued flush holds this state until it has run.
    void queueFlush(int delayMs, bool keepAlive = false);
    // Holding neither lock: a flush on the flush thread, after which `done` hears on the
    // application's thread whether what was written so far reached the file (see
    // flushLocked()).
    void flushThenTell(std::function<void(bool written)> done);
    // Holding `mutex`, with the view just made from the file read anew: announces (queued) each
    // key whose value differs from `before`, then that the file was read again.
    void announceRereadLocked(const QHash<QString, QString>& before);
    // Holding `mutex`: says that the changes still waiting were NOT saved, once.
    void sayLostLocked(const QString& why);
    // The same without `mutex`, which a flush held up on another process's lock holds: said
    // whether or not the changes waited in the view or were already handed to that flush.
    void sayLostUnlocked(const QString& why);

    // Every store state of the process that is still alive (a store's, or a held-back write's on
    // its way after its store went).
    static void noteLive(const std::shared_ptr<State>& state);
    static std::vector<std::shared_ptr<State>> live();
    // Holding neither lock: a flush on the flush thread now, unless nothing is waiting or being
    // written (see UserDefaults::flushInBackground()).
    QFuture<bool> flushInBackground();

private:
    bool writeLocked(bool evenIfClean, int patienceMs, bool ending);
    // Holding `mutex`, with nothing handed to `settings` unwritten: reads the file again (which
    // takes no lock) and drops the waiting writes that would leave a value as the file holds it,
    // so that the file is replaced only when what it holds changes.
    void dropUnchangedWaitingLocked();
    // Holding `mutex`: the changes waiting in the view go to QSettings, marking the state dirty.
    void handOverWaitingLocked();

    inline static std::mutex liveMutex;
    inline static std::vector<std::weak_ptr<State>> liveStates;
};

// Whether the preferences file at `filePath` can be written now: its folder can, and the file
// (when it is there) too.
bool preferencesFileIsWritable(const QString& filePath);
// Why the preferences file at `filePath` cannot be written now, as the file system says (the disk
// is full, its folder cannot be written, ...): tried with a file of its size beside it. None when
// nothing is found in the way.
std::optional<QString> preferencesWriteFailure(const QString& filePath);

// QSettings takes a lock file of its own around every write, creating it and then writing its
// owner into it. A writer killed between the two leaves an empty lock file, which QSettings only
// counts as abandoned once it is 30 s old: every write until then waits. Every process of ours
// writes these files under the FileGuard, so an empty lock file met while holding it is no
// process of ours; it is cleared unless a native lock holds it (another program's, such as
// `flock FILE command`, which holds an empty file): that is a live lock, and stays.
void clearAbandonedWriteLock(const QString& filePath);

// Whether QSettings' lock file beside the file at `filePath` would hold a write up, after clearing
// it where that is safe. QSettings' lock file records "pid\nprogram\nhost name\n" (then the
// machine's and the boot's identifiers), and its holder keeps a native lock on it. QSettings takes
// one over at once when it records a process of this host (and boot) that no longer runs under
// that program's name; otherwise it counts it abandoned once it is 30 s old, but clears it only
// when no native lock holds it, and waits for its holder without limit on the writing thread.
// So the store decides, and lets QSettings at the file only when it would take it at once: a
// native lock on it, or a record of a live process of this host, holds the write up whatever the
// file's age. A lock file that is no live lock (bytes that are no record, another host's record,
// this very process's, recorded before a crash under a process id that came back) is cleared when
// the caller holds the file's guard (`guarded`) and this process holds the instance lock: no other
// process of ours writes the file meanwhile; otherwise it holds the write up until it is 30 s old.
bool writeLockStandsInTheWay(const QString& filePath, bool guarded);

}  // namespace vk
