#pragma once

#include "ui/account/AuthenticationToast.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>

class QWidget;

namespace vk::ui {

class AuthenticationToastView;

// Holds the one toast of a form and shows it in the form's toast area, a place of its own below
// the controls, so that a toast never covers something that can be clicked: a new toast replaces
// the current one at once (no queue), is announced to assistive technologies as an alert, and
// leaves by itself after its kind's display time. Only the timer of the toast on screen can
// remove it, so a late timer never takes away a newer toast.
class AuthenticationToastPresenter final : public QObject {
    Q_OBJECT
public:
    // The toast is laid out inside `area` (which owns the presenter), centred, as wide as its
    // message needs up to the area's width; the area shows only while there is a toast.
    explicit AuthenticationToastPresenter(QWidget* area);

    void present(const QString& message, AuthenticationToast::Kind kind);
    const std::optional<AuthenticationToast>& toast() const { return toast_; }
    // The toast's view (objectName "account.toast") while a toast is on screen, else null.
    AuthenticationToastView* view() const;

    // Display times; tests shorten them.
    void setDisplayTimes(std::chrono::milliseconds success, std::chrono::milliseconds error);

Q_SIGNALS:
    // A toast appeared, was replaced or went away.
    void toastChanged();
    // A toast was announced to assistive technologies (as an alert event of its view).
    void announced(const QUuid& id, const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void expire(QUuid id);
    void place();

    QWidget* host_;
    QPointer<AuthenticationToastView> view_;
    std::optional<AuthenticationToast> toast_;
    QTimer timer_;
    std::chrono::milliseconds successTime_;
    std::chrono::milliseconds errorTime_;
};

}  // namespace vk::ui
