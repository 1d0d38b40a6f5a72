#pragma once

#include "platform/PreferenceKeys.h"
#include "platform/SystemLog.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

class QSettings;

namespace vk {

// Announces the changes made by this process to one preferences file: every store on the same
// file shares one, so a view hears a write made through any of them. A key is announced when a
// write, a removal or a reset changes its value (writing the value it already holds announces
// nothing), at once, on the writing thread (a receiver on another thread hears it on its own
// event loop).
//
// Writes by another process (the widget host, a second instance) are not announced: nothing
// watches the file. A reader that cares calls synchronize() and reads again when it matters (on
// activation, or on the widget host's reload request).
class UserDefaultsChanges final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed(const QString& key);
    // The file stopped taking writes (its folder is read-only, the disk is full), or takes them
    // again. Always queued.
    void saveStateChanged(bool canSave);
    // A file the store ran beside from memory (damaged, or not checked, and kept in place) was
    // set aside or found sound, and the store now reads the file: each key whose value differs
    // from what was read meanwhile was announced just before. Views that read their choices once
    // (the setup guide, the tray's period) read them again. Always queued.
    void reread();
};

// A preferences store: one INI file of typed values. Keys are kept verbatim (dots, slashes and
// any other character survive a round trip), a one-element string list reads back as a list,
// and the file is private to the user (0600, directory 0700).
//
// Instances that name the same file (however the path is spelt) share their change announcer, and
// QSettings' unsaved changes, within the process. A write is applied in memory at once (every
// reader in the process sees it). On the application's thread inside its event loop it reaches the
// file with the others of its burst in one flush on a worker thread a moment later, so a burst of
// writes costs one file write and the write never holds up the interaction that made it. A write
// on any other thread, or before the event loop runs, reaches the file before the call returns.
// flush() writes what is waiting now (before the widget host is asked to read the shared suite,
// say); destruction and the application's quit flush too. No flush waits more than a moment for
// a lock on the file: one another process holds (judged by whether its holder lives, however old
// the lock is) keeps the writes waiting in memory, tried again every half second (flush() then
// answers false), also after the store that made them is dropped, and at the end of the
// application within finishWrites()' bound; a lock file nobody holds is cleared (see
// setInstanceLockHeld()). The settings library is let at the file only when it can take its lock
// at once, so it never waits for another process on a thread the application waits for. A flush
// whose writes would leave the file as it is (values written back as they are, changes that
// cancel out) does not replace the file.
//
// A file that cannot be written (a read-only folder, a full disk) costs nothing that was read or
// written: the store keeps its values in memory, tries again every few seconds, and says once in
// the system log and through saveStateChanged() that the preferences cannot be saved.
//
// A damaged file (not a regular file, a symbolic link, unreadable, binary or cut-off text, lines
// that are no INI) is never read or written over: on opening, it is renamed beside itself to
// "<name>.damaged-<UTC timestamp>" with its bytes intact, the store starts empty, and the system
// log says so once. The same holds for a file that stands where the store's folder belongs. A
// damaged value in an otherwise sound file (one QSettings cannot read back, "@Variant(" or
// "@Invalid(") costs that value only: the file is copied aside whole under the same name, and the
// store goes on with every other value. When the damaged file cannot be set aside (its folder is
// read-only), it stays as it is and untouched: the store runs from memory on what it could read
// of it, says that it cannot save, and sets the file aside and writes once the folder takes
// writes. A value of a sound file that the store does not write (a hand edit, a newer version's)
// is only ignored: it reads as absent, stays in the file, and the log says so once.
class UserDefaults {
public:
    // The App Group suite both deliverables read.
    static constexpr auto appGroupSuiteName = "group.pellwyndarose.VembaKrolt";

    // The application's standard store: $XDG_CONFIG_HOME/VembaKrolt/VembaKrolt.conf.
    static std::shared_ptr<UserDefaults> standard();
    // A named suite: $XDG_CONFIG_HOME/VembaKrolt/<name>.conf.
    static std::shared_ptr<UserDefaults> suite(const QString& name);
    // A store on an explicit file (tests, the isolated UI-test suite). `log` hears of a damaged
    // file set aside, of values not recognised, and of a file that cannot be saved.
    explicit UserDefaults(const QString& filePath,
                          SystemLog log = SystemLog(QStringLiteral("preferences")));
    ~UserDefaults();

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString filePath() const;
    // Where the damaged file (or the file in place of the folder) found on opening was set
    // aside, or copied when only single values were damaged; nothing when the store opened on a
    // sound file, or could not set the damaged one aside yet.
    const std::optional<QString>& damagedFileSetAside() const { return setAside_; }
    // How many damaged values opening dropped from a file that was sound otherwise; 0 when it
    // found none, or found the whole file damaged.
    int damagedValuesDropped() const { return valuesDropped_; }
    // What the store has set aside and is there now, whenever that was: the damaged files and the
    // copies beside the file, and whatever stood in the folder's place, beside the folder. Only
    // the names the store gives them ("<name>.damaged-<UTC timestamp>", with a counter where that
    // was taken), never anything else in either folder. A folder of such a name is not listed:
    // one moved from the file's place was never the store's, nor is what is in it.
    QStringList setAsideFiles() const;
    // The copies a check of a file in the store's folder made under a name of their own and a
    // crash left behind (".preferences-check-XXXXXX"): each holds the preferences' values. Opening
    // a store removes them; one no check is reading is listed here.
    QStringList abandonedCheckCopies() const;

    // Whether this process holds the application's instance lock (SingleInstance says so as it
    // becomes the running instance, and when it stops being one). Only then is a settings lock
    // file that is no live lock of a process on this host cleared at once: no other instance can
    // be writing the file meanwhile. Without it such a lock file holds the write back until
    // QSettings counts it abandoned; the write is tried again meanwhile, and nothing waits for it.
    static void setInstanceLockHeld(bool held);

    bool contains(const QString& key) const;
    // Each getter answers nothing when the key is absent or holds another type.
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> real(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;

    // Convenience forms with the platform's defaults for absent values (false, 0).
    bool boolValue(const QString& key) const { return boolean(key).value_or(false); }
    qint64 integerValue(const QString& key) const { return integer(key).value_or(0); }

    // --- Through the key table (PreferenceKeys.h): the key's type picks the encoding ---
    // The stored value; nothing when the key is absent or holds another type.
    template <typename T>
    std::optional<T> stored(const PreferenceKey<T>& key) const {
        return read<T>(key.key());
    }
    // The stored value, or the key's default.
    template <typename T>
    T value(const PreferenceKey<T>& key) const {
        return stored(key).value_or(key.defaultValue());
    }
    template <typename T>
    bool set(const PreferenceKey<T>& key, const std::type_identity_t<T>& value) {
        return write<T>(key.key(), value);
    }
    template <typename T>
    bool remove(const PreferenceKey<T>& key) {
        return remove(key.key());
    }
    template <typename T>
    bool contains(const PreferenceKey<T>& key) const {
        return contains(key.key());
    }
    // A member of a family of keys, by its identifier.
    template <typename T>
    std::optional<T> stored(const PreferenceKeyFamily<T>& family, const QString& id) const {
        return read<T>(family.key(id));
    }
    template <typename T>
    bool set(const PreferenceKeyFamily<T>& family, const QString& id,
             const std::type_identity_t<T>& value) {
        return write<T>(family.key(id), value);
    }

    // Who hears of this process's changes to the file.
    UserDefaultsChanges* changes() const { return changes_.get(); }

    // Whether the file takes writes: false from the moment a write (or the look on opening) finds
    // that it cannot, until one succeeds again.
    bool canSave() const;

    // Each write answers whether the store can keep it: false when the file is a damaged one
    // kept in place, or the last attempt to reach the file failed (disk full, folder not
    // writable). The value is readable in this process either way; callers that must not lose it
    // call flush() and check.
    bool setData(const QString& key, const QByteArray& value);
    bool setString(const QString& key, const QString& value);
    bool setBool(const QString& key, bool value);
    bool setInteger(const QString& key, qint64 value);
    bool setReal(const QString& key, double value);
    bool setStringList(const QString& key, const QStringList& value);

    bool remove(const QString& key);
    // Removes the key only while it still holds exactly `expected` as a data value, checked
    // against the file as it is now: a value another process wrote since `expected` was read is
    // kept. Answers whether the key was removed.
    bool removeDataIfUnchanged(const QString& key, const QByteArray& expected);
    // Every key currently stored, as given to the setters.
    QStringList keys() const;
    // Removes every key of this store (the platform's "remove persistent domain").
    bool removeAll();
    // For a reader that finds under `key` a value this application never writes (another type,
    // content that does not decode): that value is damaged, and costs only itself. The file is
    // copied aside whole as on opening, with what this process wrote so far, then the key is
    // dropped (and announced); every other value stays. The system log says so once, naming the
    // key and `reason` (a code). Answers where the copy went; nothing when it could not be made
    // now (a read-only folder): it is then made before the file is next written, and the key is
    // dropped all the same.
    std::optional<QString> setAsideDamagedValue(const QString& key, const QString& reason);
    // Writes what is waiting now, then re-reads the file, picking up what another process wrote
    // since (not announced).
    void synchronize();
    // Writes what is waiting now. Answers whether everything written so far reached the file.
    bool flush();
    // The same without holding up the calling thread: what is waiting now (or being written
    // now) is written on the flush thread, and the future then holds whether everything written
    // so far reached the file. A store with nothing waiting answers at once with a finished
    // future. Unlike whenWritten(), a write held back by another process's lock answers false
    // after the usual short wait, not once the lock goes, and the answer comes within half a
    // second even when the flush thread is busy (false then): for what must be on disk before the
    // user is told of it, where the telling must not wait on another process.
    QFuture<bool> flushInBackground();
    // Once everything written so far has reached the file, `done(true)`; `done(false)` once a
    // write failed for any reason but another process's lock (which is waited out with the
    // retries). On the application's thread inside its event loop the write happens on the
    // flush thread and `done` comes later on the application's thread, which never waits for
    // the file; anywhere else the call flushes and tells before it returns.
    void whenWritten(std::function<void(bool written)> done);

    // How long the end of the application waits for another process to let go of a file that
    // has changes to take: a moment a person accepts at Quit or logout.
    static constexpr std::chrono::milliseconds endOfRunPatience{5000};
    // At the end of the application (Quit, a signal, the session's end), once its windows are
    // gone: writes what every store of the process still holds, including the writes held back
    // by another process's lock (also those of stores already dropped), waiting for such a lock
    // until `bound` at most. What still cannot be written then is given up, and the log says
    // plainly, per file, that it was NOT saved. Answers whether everything reached its file.
    static bool finishWrites(std::chrono::milliseconds bound = endOfRunPatience);

private:
    template <typename T>
    std::optional<T> read(const QString& key) const {
        if constexpr (std::is_same_v<T, QString>) {
            return string(key);
        } else if constexpr (std::is_same_v<T, bool>) {
            return boolean(key);
        } else if constexpr (std::is_same_v<T, qint64>) {
            return integer(key);
        } else if constexpr (std::is_same_v<T, double>) {
            return real(key);
        } else if constexpr (std::is_same_v<T, QStringList>) {
            return stringList(key);
        } else {
            static_assert(std::is_same_v<T, QByteArray>, "no encoding for this type");
            return data(key);
        }
    }
    template <typename T>
    bool write(const QString& key, const T& value) {
        if constexpr (std::is_same_v<T, QString>) {
            return setString(key, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            return setBool(key, value);
        } else if constexpr (std::is_same_v<T, qint64>) {
            return setInteger(key, value);
        } else if constexpr (std::is_same_v<T, double>) {
            return setReal(key, value);
        } else if constexpr (std::is_same_v<T, QStringList>) {
            return setStringList(key, value);
        } else {
            static_assert(std::is_same_v<T, QByteArray>, "no encoding for this type");
            return setData(key, value);
        }
    }
    std::optional<QString> raw(const QString& key) const;
    bool write(const QString& key, const QString& tagged);
    // Every change to the file happens under an advisory lock of its own (beside the file), so a
    // check-then-change by one process cannot interleave with a write by another.
    class FileGuard;
    // What a queued flush needs; it outlives the store only to find it gone.
    struct State;

    std::shared_ptr<State> state_;
    std::shared_ptr<UserDefaultsChanges> changes_;
    std::optional<QString> setAside_;
    int valuesDropped_ = 0;
};

}  // namespace vk
