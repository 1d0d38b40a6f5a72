#pragma once

// A keychain that stands in for a keyring waiting on an unlock prompt: while it holds, every call
// waits, on whatever thread made it, until the test lets it through. It also notes whether a call
// ever came from the application's main thread, where no keychain call belongs.

#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace vk::test {

class BlockingKeychain final : public Keychain {
public:
    explicit BlockingKeychain(std::shared_ptr<Keychain> inner) : inner_(std::move(inner)) {}

    // From now on every call waits until released.
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Lets one waiting (or the next) call through.
    void releaseOne() {
        {
            std::lock_guard lock(mutex_);
            ++permits_;
        }
        wake_.notify_all();
    }
    // Lets every call through, now and later.
    void stopHolding() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        wake_.notify_all();
    }
    // Calls waiting right now, and calls that have waited so far.
    int waitingCalls() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    int heldCalls() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    bool calledOnMainThread() const {
        std::lock_guard lock(mutex_);
        return calledOnMainThread_;
    }

    KeychainStatus add(const QString& service, const QString& account,
                       const QByteArray& value) override {
        enter();
        return inner_->add(service, account, value);
    }
    std::expected<QByteArray, KeychainStatus> copy(const QString& service,
                                                   const QString& account) override {
        enter();
        return inner_->copy(service, account);
    }
    KeychainStatus update(const QString& service, const QString& account,
                          const QByteArray& value) override {
        enter();
        return inner_->update(service, account, value);
    }
    KeychainStatus remove(const QString& service, const QString& account) override {
        enter();
        return inner_->remove(service, account);
    }
    std::expected<QStringList, KeychainStatus> accounts(const QString& service) override {
        enter();
        return inner_->accounts(service);
    }

private:
    // A call made on the main thread would wait for a release that the blocked main thread can
    // never give; it goes on after a while so that the test fails instead of hanging.
    static constexpr std::chrono::seconds giveUpAfter{10};

    void enter() {
        std::unique_lock lock(mutex_);
        const QCoreApplication* app = QCoreApplication::instance();
        if (app != nullptr && QThread::currentThread() == app->thread()) {
            calledOnMainThread_ = true;
        }
        if (!holding_) {
            return;
        }
        ++held_;
        ++waiting_;
        wake_.wait_for(lock, giveUpAfter, [this] { return permits_ > 0 || !holding_; });
        if (permits_ > 0) {
            --permits_;
        }
        --waiting_;
    }

    std::shared_ptr<Keychain> inner_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool holding_ = false;
    int permits_ = 0;
    int waiting_ = 0;
    int held_ = 0;
    bool calledOnMainThread_ = false;
};

}  // namespace vk::test
