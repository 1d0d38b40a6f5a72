/*
 * Keeps a host widget either fully usable or fully replaced by a gate. update() compares the
 * store's policy with the current state, drops the old gate, and then either restores the host's
 * children or builds a new gate and hides them. While a gate is up, eventFilter() catches children
 * that are added or shown and keeps the gate sized and on top. The lists watched_ and blocked_
 * carry what must be undone, and gate_ being null is what switches the filter off.
 */
#include "ui/support/ForcedUpdateGateOverlay.h"

#include "support/AppUpdatePolicyStore.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/support/ForcedUpdateGate.h"

#include <QChildEvent>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace vk::ui {

ForcedUpdateGateOverlay::ForcedUpdateGateOverlay(QWidget* host, AppUpdatePolicyStore& store,
                                                 bool isUITestSurface, UrlOpener openUrl)
    : QObject(host),
      host_(host),
      store_(&store),
      isUITestSurface_(isUITestSurface),
      openUrl_(std::move(openUrl)) {
    host_->installEventFilter(this);
    connect(&store, &AppUpdatePolicyStore::changed, new RedrawCoalescer([this] { update(); }, this),
            &RedrawCoalescer::request);
    // Called directly as well, so a policy that already demands an update is enforced before the
    // constructor returns, without waiting for a change.
    update();
}

void ForcedUpdateGateOverlay::update() {
    const bool enforce = !isUITestSurface_ && store_ && store_->policy().has_value() &&
                         store_->shouldEnforceUpdate();
    // The gate shows the policy it was built with: a changed policy builds a new one.
    if (gate_) {
        // Deletion waits for the event loop, so the old gate is still a child of the host during
        // the loop below; being hidden, it is skipped there. Clearing gate_ also matters for the
        // next construction: the new gate's own ChildAdded event reaches the filter while gate_ is
        // null and is ignored.
        gate_->hide();
        gate_->deleteLater();
        gate_ = nullptr;
    }
    if (!enforce) {
        unblockAll();
        return;
    }
    gate_ = new ForcedUpdateGate(*store_->policy(), host_, openUrl_);
    for (QObject* object : host_->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // isHidden() is used because no child counts as visible before the host itself is shown.
        // Children the host had hidden are not recorded, and on a rebuild those already blocked
        // are skipped but stay listed.
        if (child != nullptr && child != gate_ && !child->isWindow() && !child->isHidden()) {
            block(child);
        }
    }
    gate_->setGeometry(host_->rect());
    gate_->show();
    gate_->raise();
    // Whatever had the focus is hidden now: the gate (its download button) takes it.
    gate_->setFocus(Qt::OtherFocusReason);
}

void ForcedUpdateGateOverlay::watch(QWidget* child) {
    if (!watched_.contains(child)) {
        watched_.append(child);
        child->installEventFilter(this);
    }
}

void ForcedUpdateGateOverlay::block(QWidget* child) {
    watch(child);
    if (!blocked_.contains(child)) {
        blocked_.append(child);
    }
    // While the flag is set the filter ignores ShowToParent, so a show triggered from within this
    // hide cannot re-enter block().
    hiding_ = true;
    child->hide();
    hiding_ = false;
}

// Must run with gate_ null, as in update(), or the filter could hide the children again. Both
// lists are emptied before any child is shown, and children destroyed meanwhile are null pointers
// and skipped.
void ForcedUpdateGateOverlay::unblockAll() {
    for (const QPointer<QWidget>& child : std::exchange(watched_, {})) {
        if (child) {
            child->removeEventFilter(this);
        }
    }
    for (const QPointer<QWidget>& child : std::exchange(blocked_, {})) {
        if (child) {
            child->show();
        }
    }
}

bool ForcedUpdateGateOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (gate_ && watched != host_ && event->type() == QEvent::ShowToParent && !hiding_) {
        // The host showed its content again while the gate is up: it stays hidden until then.
        if (auto* child = qobject_cast<QWidget*>(watched); child != nullptr && child != gate_) {
            block(child);
        }
        return false;
    }
    if (watched != host_ || !gate_) {
        return QObject::eventFilter(watched, event);
    }
    // A widget announces itself from its base constructor, often still hidden, so it is watched
    // first and blocked once its ShowToParent arrives. Separate windows such as dialogs are left
    // alone.
    if (event->type() == QEvent::ChildAdded) {
        auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
        if (child != nullptr && child != gate_ && !child->isWindow()) {
            // Watched from now on: hidden the moment it is shown.
            watch(child);
            if (!child->isHidden()) {
                block(child);
            }
        }
    }
    // The gate is in no layout, so it is resized by hand, and raised because a newly added sibling
    // is stacked above it.
    if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded ||
        event->type() == QEvent::LayoutRequest) {
        gate_->setGeometry(host_->rect());
        gate_->raise();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vk::ui
