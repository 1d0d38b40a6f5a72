/*
 * Turns blocking keychain calls into awaitable tasks: a method moves its arguments into a closure,
 * queues that with start() and awaits the future that brings the answer back. The closure shares
 * ownership of the keychain and holds its own strings, so it needs nothing from the caller while
 * it waits its turn. At exit, endAfterKeychainWork() waits for the queue or ends the process
 * without teardown.
 */
#include "platform/KeychainWorker.h"

#include "platform/KeychainItems.h"
#include "platform/SystemLog.h"

#include <QCoroFuture>

#include <cstdio>
#include <cstdlib>

namespace vk {

// The coroutines below touch `this` only before their first suspension: once the work is queued,
// the future alone carries the answer back, so a caller may await it after the worker is gone.

const std::shared_ptr<KeychainWorker>& KeychainWorker::shared() {
    // The static is a bare pointer, so no destructor runs for the shared_ptr at exit and its
    // reference keeps the worker alive.
    static const auto* const worker =
        new std::shared_ptr<KeychainWorker>(std::make_shared<KeychainWorker>());
    return *worker;
}

// A QCoro task runs at once up to its first suspension, so the work is queued by the time this
// returns: calls made in a row keep their order even when not awaited. Parameters are taken by
// value because a reference could dangle once the coroutine suspends.
QCoro::Task<KeychainStatus> KeychainWorker::add(std::shared_ptr<Keychain> keychain, QString service,
                                                QString account, QByteArray value) {
    QFuture<KeychainStatus> future = start(
        [keychain = std::move(keychain), service = std::move(service), account = std::move(account),
         value = std::move(value)] { return keychain->add(service, account, value); });
    co_return co_await future;
}

QCoro::Task<std::expected<QByteArray, KeychainStatus>> KeychainWorker::copy(
    std::shared_ptr<Keychain> keychain, QString service, QString account) {
    QFuture<std::expected<QByteArray, KeychainStatus>> future =
        start([keychain = std::move(keychain), service = std::move(service),
               account = std::move(account)] { return keychain->copy(service, account); });
    co_return co_await future;
}

QCoro::Task<KeychainStatus> KeychainWorker::update(std::shared_ptr<Keychain> keychain,
                                                   QString service, QString account,
                                                   QByteArray value) {
    QFuture<KeychainStatus> future = start(
        [keychain = std::move(keychain), service = std::move(service), account = std::move(account),
         value = std::move(value)] { return keychain->update(service, account, value); });
    co_return co_await future;
}

// A missing item comes back as itemNotFound here, while deleteItem() answers success for it.
QCoro::Task<KeychainStatus> KeychainWorker::remove(std::shared_ptr<Keychain> keychain,
                                                   QString service, QString account) {
    QFuture<KeychainStatus> future =
        start([keychain = std::move(keychain), service = std::move(service),
               account = std::move(account)] { return keychain->remove(service, account); });
    co_return co_await future;
}

QCoro::Task<KeychainStatus> KeychainWorker::save(std::shared_ptr<Keychain> keychain,
                                                 QString service, QString account,
                                                 QByteArray value) {
    // One closure covers both the update and the add; awaiting update() and add() in turn would
    // let other queued work in between.
    QFuture<KeychainStatus> future = start(
        [keychain = std::move(keychain), service = std::move(service), account = std::move(account),
         value = std::move(value)] { return keychainSave(*keychain, service, account, value); });
    co_return co_await future;
}

QCoro::Task<KeychainStatus> KeychainWorker::deleteItem(std::shared_ptr<Keychain> keychain,
                                                       QString service, QString account) {
    QFuture<KeychainStatus> future = start(
        [keychain = std::move(keychain), service = std::move(service),
         account = std::move(account)] { return keychainDelete(*keychain, service, account); });
    co_return co_await future;
}

int endAfterKeychainWork(KeychainWorker& worker, int status, std::chrono::milliseconds bound) {
    if (worker.finish(bound)) {
        return status;
    }
    SystemLog(QStringLiteral("keychain"))
        .write(SystemLogLevel::warning,
               QStringLiteral("quit with keychain work still running; it is cut off"));
    // Every file the work writes lands whole or not at all, so ending now loses at most that write.
    std::fflush(nullptr);
    // _Exit runs no static destructors or atexit handlers and need not flush stdio buffers, hence
    // the fflush before it.
    std::_Exit(status);
}

}  // namespace vk
