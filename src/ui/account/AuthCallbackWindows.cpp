/*
 * Shows account callback windows one at a time, with `present()` as the common path: close the old
 * window, run the shell's hook, then build, place and activate the new one. A closed window stays
 * allocated until it is replaced or this object is destroyed, so a set `window_` does not mean
 * that something is on screen.
 */
#include "ui/account/AuthCallbackWindows.h"

#include "platform/StringCatalog.h"

#include "ui/account/EmailVerificationCallbackView.h"
#include "ui/account/PasswordRecoveryCallbackView.h"
#include "ui/common/Theme.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

namespace vk::ui {

AuthCallbackWindows::AuthCallbackWindows(QObject* parent) : QObject(parent) {}

AuthCallbackWindows::~AuthCallbackWindows() {
    // The window has no parent to delete it. Deleting a null pointer is harmless if none was ever
    // shown.
    delete window_.data();
}

void AuthCallbackWindows::setBeforePresenting(std::function<void()> beforePresenting) {
    beforePresenting_ = std::move(beforePresenting);
}

QWidget* AuthCallbackWindows::currentWindow() const {
    // A closed window is still held, so visibility has to be tested too.
    return window_ && window_->isVisible() ? window_.data() : nullptr;
}

void AuthCallbackWindows::closeCurrentWindow() {
    if (window_) {
        window_->close();
    }
}

QWidget* AuthCallbackWindows::presentEmailVerified() {
    // The guarded pointer makes the button's callback do nothing if this object is already gone.
    QPointer<AuthCallbackWindows> self(this);
    auto* content = new EmailVerificationCallbackView([self] {
        if (self) {
            self->closeCurrentWindow();
        }
    });
    return present(uiText("Email verified"), emailVerifiedSize, content);
}

QWidget* AuthCallbackWindows::presentPasswordRecovery(AccountSessionStore& account) {
    return present(uiText("Reset password"), passwordRecoverySize,
                   new PasswordRecoveryCallbackView(account));
}

QWidget* AuthCallbackWindows::present(const QString& title, QSize size, QWidget* content) {
    if (window_) {
        window_->close();
        // Deferred, because the request may come from code of the old window that is still
        // running.
        window_->deleteLater();
    }
    if (beforePresenting_) {
        beforePresenting_();
    }
    // `CustomizeWindowHint` drops the default decorations, leaving just the title and close button
    // listed.
    auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowCloseButtonHint);
    window->setObjectName(QStringLiteral("auth.callbackWindow"));
    window->setWindowTitle(title);
    // Kept after closing; the next window replaces it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    theme::applyWindowBackground(window);
    // Closed from the keyboard as well, the way the desktop closes a small window.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(window);
    layout->addWidget(content);
    window->setFixedSize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // For 400 x 250 on an area of 1920 x 1080 at the origin, the centre (959, 539) less (200,
        // 125) gives (759, 414).
        window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    window_ = window;
    window->show();
    window->raise();
    window->activateWindow();
    // Only content that names a focus proxy receives the focus, once its window has been shown.
    if (content->focusProxy() != nullptr) {
        content->setFocus(Qt::ActiveWindowFocusReason);
    }
    return window;
}

}  // namespace vk::ui
