#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>

class QWidget;

namespace vk {
class AccountSessionStore;
}

namespace vk::ui {

// The small windows the application shows after an account e-mail link brought the user back:
// "Email verified" (400 x 250) and "Reset password" (490 x 440). At most one is on screen: a new
// one closes the one before. The application shell owns one instance and calls it from its URL
// routing.
class AuthCallbackWindows final : public QObject {
    Q_OBJECT
public:
    static constexpr QSize emailVerifiedSize{400, 250};
    static constexpr QSize passwordRecoverySize{490, 440};

    explicit AuthCallbackWindows(QObject* parent = nullptr);
    ~AuthCallbackWindows() override;

    // Called before a window is shown, so the shell can give the application a taskbar entry.
    void setBeforePresenting(std::function<void()> beforePresenting);

    // The "Email verified" window; its continue button closes it.
    QWidget* presentEmailVerified();
    // The "Reset password" window, following the store.
    QWidget* presentPasswordRecovery(AccountSessionStore& account);
    // Closes the current window, if any, and shows `content` in a new one: title bar and close
    // control, no resizing or minimising, the given content size, centred, in front and active;
    // Escape and Ctrl+W close it. The window takes ownership of `content`.
    QWidget* present(const QString& title, QSize size, QWidget* content);

    // The window on screen, else null.
    QWidget* currentWindow() const;
    void closeCurrentWindow();

private:
    QPointer<QWidget> window_;
    std::function<void()> beforePresenting_;
};

}  // namespace vk::ui
