#include "app/tray/TrayPopoverPanel.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace vk {

namespace {

Qt::WindowFlags panelFlags() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        return Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    }
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
}

// Clicks on the tray item that follow a close within this many milliseconds belong to it.
constexpr qint64 reopenGuardMilliseconds = 250;

}  // namespace

TrayPopoverPanel::TrayPopoverPanel(ContentFactory makeContent, QWidget* parent)
    : QWidget(parent, panelFlags()) {
    setObjectName(QString::fromLatin1(identifier));
    setWindowTitle(QStringLiteral("VembaKrolt"));
    setWindowRole(QString::fromLatin1(identifier));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<TrayPopoverPanel> self(this);
    QWidget* content = makeContent(this, [self] {
        if (self) {
            self->hide();
        }
    });
    if (content != nullptr) {
        layout->addWidget(content);
        // The panel takes the content's size, and follows it when the content grows or shrinks
        // (the popover fits itself to what its sections need within the screen).
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
}

QPoint TrayPopoverPanel::placement(QPoint anchor, QSize size, QRect available) {
    const int left = available.left();
    const int right = std::max(left, available.right() + 1 - size.width());
    const int x = std::clamp(anchor.x() - size.width() / 2, left, right);
    const int top = available.top();
    const int bottom = std::max(top, available.bottom() + 1 - size.height());
    const bool nearTop = anchor.y() < available.center().y();
    const int y = nearTop ? anchor.y() + 6 : anchor.y() - 6 - size.height();
    return {x, std::clamp(y, top, bottom)};
}

void TrayPopoverPanel::showAt(std::optional<QPoint> anchor) {
    const QPoint at = anchor.value_or(QCursor::pos());
    QScreen* screen = QGuiApplication::screenAt(at);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        move(placement(at, size(), screen->availableGeometry()));
    }
    show();
    raise();
    activateWindow();
}

void TrayPopoverPanel::toggleAt(std::optional<QPoint> anchor) {
    if (isVisible()) {
        hide();
        return;
    }
    if (sinceHidden_.isValid() && sinceHidden_.elapsed() < reopenGuardMilliseconds) {
        return;
    }
    showAt(anchor);
}

bool TrayPopoverPanel::event(QEvent* event) {
    // A tool window on a compositor that places it: losing the focus closes it, as the popup
    // closes on a click elsewhere.
    if (event->type() == QEvent::WindowDeactivate && !(windowFlags() & Qt::Popup) && isVisible()) {
        hide();
    }
    // Escape closes it, as it closes a menu.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        hide();
        return true;
    }
    return QWidget::event(event);
}

void TrayPopoverPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    sinceHidden_.start();
}

}  // namespace vk
