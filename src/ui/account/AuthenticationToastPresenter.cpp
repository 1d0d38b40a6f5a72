#include "ui/account/AuthenticationToastPresenter.h"

#include "ui/account/AuthenticationToastView.h"

#include <QAccessible>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace vk::ui {

namespace {
constexpr int edgePadding = 8;
}

AuthenticationToastPresenter::AuthenticationToastPresenter(QWidget* host)
    : QObject(host),
      host_(host),
      successTime_(AuthenticationToast::displayTime(AuthenticationToast::Kind::success)),
      errorTime_(AuthenticationToast::displayTime(AuthenticationToast::Kind::error)) {
    timer_.setSingleShot(true);
    // The display time is a minimum: a coarse timer could end it early.
    timer_.setTimerType(Qt::PreciseTimer);
    host_->installEventFilter(this);
}

AuthenticationToastView* AuthenticationToastPresenter::view() const {
    return view_.data();
}

void AuthenticationToastPresenter::setDisplayTimes(std::chrono::milliseconds success,
                                                   std::chrono::milliseconds error) {
    successTime_ = success;
    errorTime_ = error;
}

void AuthenticationToastPresenter::present(const QString& message, AuthenticationToast::Kind kind) {
    // The running timer belongs to the toast being replaced: it stops with it.
    timer_.stop();
    timer_.disconnect();
    if (view_) {
        view_->hide();
        view_->deleteLater();
    }
    toast_ = AuthenticationToast::make(message, kind);
    auto* view = new AuthenticationToastView(*toast_, host_);
    view_ = view;
    place();
    view->show();
    view->raise();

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
    Q_EMIT toastChanged();
}

void AuthenticationToastPresenter::place() {
    if (!view_) {
        return;
    }
    const int available = qMax(0, host_->width() - 2 * edgePadding);
    const int width = std::min({available, static_cast<int>(AuthenticationToastView::maximumWidth),
                                view_->preferredWidth()});
    view_->setFixedWidth(width);
    view_->adjustSize();
    const int height = view_->heightForWidth(width) > 0 ? view_->heightForWidth(width)
                                                        : view_->sizeHint().height();
    view_->setFixedHeight(height);
    view_->move((host_->width() - width) / 2, host_->height() - edgePadding - height);
    view_->raise();
}

bool AuthenticationToastPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                             event->type() == QEvent::LayoutRequest)) {
        place();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vk::ui
