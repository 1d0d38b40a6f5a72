#pragma once

#include "platform/Keychain.h"
#include "platform/SerialWorkQueue.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

namespace vk {

// The one thread that talks to the keyring. A keychain call may block for as long as an unlock
// prompt stays open, so none is made on the main thread: callers await these operations, and
// every piece of keychain work of the process runs here one at a time, in the order it was
// started. A removal started after a save therefore also lands after it, whichever store or
// client started them.
//
// The application creates one (`shared()`) and hands it to everything that touches the keychain;
// tests give their own. The awaiting caller resumes on its own thread.
class KeychainWorker {
public:
    KeychainWorker() = default;
    KeychainWorker(const KeychainWorker&) = delete;
    KeychainWorker& operator=(const KeychainWorker&) = delete;

    // The application's worker. It is never destroyed, so that work still queued at exit is not
    // cut off half-way by the teardown of statics.
    static const std::shared_ptr<KeychainWorker>& shared();

    // The single keychain calls.
    QCoro::Task<KeychainStatus> add(std::shared_ptr<Keychain> keychain, QString service,
                                    QString account, QByteArray value);
    QCoro::Task<std::expected<QByteArray, KeychainStatus>> copy(std::shared_ptr<Keychain> keychain,
                                                                QString service, QString account);
    QCoro::Task<KeychainStatus> update(std::shared_ptr<Keychain> keychain, QString service,
                                       QString account, QByteArray value);
    QCoro::Task<KeychainStatus> remove(std::shared_ptr<Keychain> keychain, QString service,
                                       QString account);

    // keychainSave and keychainDelete as one piece of work each, so that nothing runs between
    // the update and the add.
    QCoro::Task<KeychainStatus> save(std::shared_ptr<Keychain> keychain, QString service,
                                     QString account, QByteArray value);
    QCoro::Task<KeychainStatus> deleteItem(std::shared_ptr<Keychain> keychain, QString service,
                                           QString account);

    // Runs a store operation that makes several keychain calls (and may read or write the
    // registry beside them) as one piece of work. `function` must not wait for other work of this
    // worker: that work would only start after it.
    template <typename Function>
    QFuture<std::invoke_result_t<Function>> start(Function function) {
        return queue_.start(std::move(function));
    }

    // True on the worker's thread: the check behind "never on the main thread" in tests, and a
    // guard for code that must not wait for the worker from inside it.
    bool isCurrentThread() const { return queue_.isCurrentThread(); }

    // Waits up to `bound` for the work started so far; false when some is still running.
    bool finish(std::chrono::milliseconds bound) { return queue_.waitForDone(bound); }

private:
    SerialWorkQueue queue_;
};

// The end of main for a process whose keychain worker may still be busy: returns `status` once
// the work started so far has ended, within `bound`. Work still in a keychain call (a bus call)
// while the application object and the bus are torn down would read freed memory, so when some
// is held longer (an unlock prompt left open) the process ends here with `status`, without that
// teardown, and logs that the work was cut off.
int endAfterKeychainWork(KeychainWorker& worker, int status, std::chrono::milliseconds bound);

}  // namespace vk
