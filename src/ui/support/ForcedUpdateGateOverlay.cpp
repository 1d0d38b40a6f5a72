#include "ui/support/ForcedUpdateGateOverlay.h"

#include "support/AppUpdatePolicyStore.h"
#include "ui/support/ForcedUpdateGate.h"

#include <QEvent>
#include <QWidget>

namespace vk::ui {

ForcedUpdateGateOverlay::ForcedUpdateGateOverlay(QWidget* host, AppUpdatePolicyStore& store,
                                                 bool isUITestSurface, UrlOpener openUrl)
    : QObject(host),
      host_(host),
      store_(&store),
      isUITestSurface_(isUITestSurface),
      openUrl_(std::move(openUrl)) {
    host_->installEventFilter(this);
    connect(&store, &AppUpdatePolicyStore::changed, this, &ForcedUpdateGateOverlay::update);
    update();
}

void ForcedUpdateGateOverlay::update() {
    const bool enforce = !isUITestSurface_ && store_ && store_->policy().has_value() &&
                         store_->shouldEnforceUpdate();
    // The gate shows the policy it was built with: a changed policy builds a new one.
    if (gate_) {
        gate_->hide();
        gate_->deleteLater();
        gate_ = nullptr;
    }
    if (!enforce) {
        return;
    }
    gate_ = new ForcedUpdateGate(*store_->policy(), host_, openUrl_);
    gate_->setGeometry(host_->rect());
    gate_->show();
    gate_->raise();
}

bool ForcedUpdateGateOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && gate_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded ||
         event->type() == QEvent::LayoutRequest)) {
        gate_->setGeometry(host_->rect());
        gate_->raise();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vk::ui
