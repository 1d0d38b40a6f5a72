/*
 * Runs one toast at a time: present() swaps in a new view, announces it and starts the timer, and
 * expire() clears view and host when that timer fires. The toast's id ties each timeout to the
 * toast it was started for. place() sizes the view, called by present() and again by the event
 * filter when the host is resized or shown.
 */
#include "ui/account/AuthenticationToastPresenter.h"

#include "ui/account/AuthenticationToastView.h"

#include <QAccessible>
#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace vk::ui {

namespace {
constexpr int edgePadding = 8;
}

AuthenticationToastPresenter::AuthenticationToastPresenter(QWidget* area)
    : QObject(area),
      host_(area),
      successTime_(AuthenticationToast::displayTime(AuthenticationToast::Kind::success)),
      errorTime_(AuthenticationToast::displayTime(AuthenticationToast::Kind::error)) {
    timer_.setSingleShot(true);
    // The display time is a minimum: a coarse timer could end it early.
    timer_.setTimerType(Qt::PreciseTimer);
    if (host_->layout() == nullptr) {
        auto* layout = new QVBoxLayout(host_);
        layout->setContentsMargins(edgePadding, edgePadding, edgePadding, edgePadding);
    }
    host_->hide();
    host_->installEventFilter(this);
}

AuthenticationToastView* AuthenticationToastPresenter::view() const {
    return view_.data();
}

void AuthenticationToastPresenter::setDisplayTimes(std::chrono::milliseconds success,
                                                   std::chrono::milliseconds error) {
    // Read when a toast starts its timer, so a toast already on screen keeps the time it began
    // with.
    successTime_ = success;
    errorTime_ = error;
}

void AuthenticationToastPresenter::present(const QString& message, AuthenticationToast::Kind kind) {
    // The running timer belongs to the toast being replaced: it stops with it.
    timer_.stop();
    // Each present() connects a new lambda; without this the older ones would pile up and run on
    // every timeout with outdated ids.
    timer_.disconnect();
    if (view_) {
        // deleteLater() waits for the event loop, so the old view is hidden first and does not
        // appear beside the new one.
        view_->hide();
        view_->deleteLater();
    }
    toast_ = AuthenticationToast::make(message, kind);
    auto* view = new AuthenticationToastView(*toast_, host_);
    view_ = view;
    host_->layout()->addWidget(view);
    host_->layout()->setAlignment(view, Qt::AlignHCenter);
    host_->show();
    place();
    view->show();

    // No announcement request exists for widgets: the view has the alert role, and an alert
    // event makes screen readers speak it.
    QAccessibleEvent announcement(view, QAccessible::Alert);
    QAccessible::updateAccessibility(&announcement);
    Q_EMIT announced(toast_->id, toast_->message);

    const QUuid id = toast_->id;
    connect(&timer_, &QTimer::timeout, this, [this, id] { expire(id); });
    timer_.start(kind == AuthenticationToast::Kind::success ? successTime_ : errorTime_);
    Q_EMIT toastChanged();
}

void AuthenticationToastPresenter::expire(QUuid id) {
    if (!toast_ || toast_->id != id) {
        return;  // a newer toast is on screen: it has its own time
    }
    toast_.reset();
    if (view_) {
        view_->hide();
        view_->deleteLater();
        view_ = nullptr;
    }
    host_->hide();
    Q_EMIT toastChanged();
}

void AuthenticationToastPresenter::place() {
    if (!view_) {
        return;
    }
    const QMargins margins = host_->layout()->contentsMargins();
    // Never negative, even in a host narrower than its margins. With 8 px margins a 300 px host
    // leaves 284, so a message wanting 500 gets 284; a 600 px host leaves 584 and the 440 cap
    // decides.
    const int available = qMax(0, host_->width() - margins.left() - margins.right());
    const int width = std::min({available, static_cast<int>(AuthenticationToastView::maximumWidth),
                                view_->preferredWidth()});
    if (width <= 0) {
        return;
    }
    // The width comes first because the height of wrapped text follows from it; heightForWidth()
    // gives -1 when the layout has no such dependency, and then the size hint is used.
    view_->setFixedWidth(width);
    const int height = view_->heightForWidth(width) > 0 ? view_->heightForWidth(width)
                                                        : view_->sizeHint().height();
    view_->setFixedHeight(height);
}

bool AuthenticationToastPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        place();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vk::ui
