/*
 * Raises the policy to regular as soon as a main-capable window activates and lowers it only after
 * a delayed probe, with one setter that signals real changes.
 */
#include "app/ActivationPolicy.h"

#include <QPointer>

namespace vk {

ActivationPolicy::ActivationPolicy(MainWindowProbe hasMainWindow, Scheduler schedule,
                                   QObject* parent)
    : QObject(parent), hasMainWindow_(std::move(hasMainWindow)), schedule_(std::move(schedule)) {}

void ActivationPolicy::setPolicy(Policy policy) {
    if (policy_ == policy) {
        return;
    }
    policy_ = policy;
    Q_EMIT policyChanged(policy_);
}

void ActivationPolicy::windowBecameActive(bool isMainCapable) {
    if (isMainCapable) {
        setPolicy(Policy::regular);
    }
}

void ActivationPolicy::windowClosed() {
    // The check may run after this object is gone. Two quick closes schedule two checks; the
    // second changes nothing.
    QPointer<ActivationPolicy> self(this);
    schedule_(closeCheckDelayMs, [self] {
        if (!self || self->hasMainWindow_()) {
            return;
        }
        self->setPolicy(Policy::accessory);
    });
}

}  // namespace vk
