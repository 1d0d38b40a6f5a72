#include "app/tray/TrayPopoverPanel.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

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
// How far the popover keeps from a click on a panel it cannot see.
constexpr int clickMargin = 6;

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

QPoint TrayPopoverPanel::placement(QPoint anchor, QSize size, QRect available, QRect desktopPanel) {
    // Unknown, the panel is taken to be the click and a few pixels around it.
    const QRect edge = desktopPanel.isEmpty() ? QRect(anchor - QPoint(clickMargin, clickMargin),
                                                      QSize(2 * clickMargin, 2 * clickMargin))
                                              : desktopPanel;
    const bool upright = !desktopPanel.isEmpty() && desktopPanel.height() > desktopPanel.width();
    int x = anchor.x() - size.width() / 2;
    int y = anchor.y() - size.height() / 2;
    if (upright) {
        x = edge.center().x() < available.center().x() ? edge.right() + 1
                                                       : edge.left() - size.width();
    } else {
        y = edge.center().y() < available.center().y() ? edge.bottom() + 1
                                                       : edge.top() - size.height();
    }
    const int left = available.left();
    const int right = std::max(left, available.right() + 1 - size.width());
    const int top = available.top();
    const int bottom = std::max(top, available.bottom() + 1 - size.height());
    return {std::clamp(x, left, right), std::clamp(y, top, bottom)};
}

QRect TrayPopoverPanel::desktopPanelAt(QPoint point) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    QScreen* screen = QGuiApplication::screenAt(point);
    if (connection == nullptr || screen == nullptr) {
        return {};
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // The top-level window at the point, and where it lies on the screen.
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, root, root, static_cast<int16_t>(point.x()),
                                  static_cast<int16_t>(point.y())),
        nullptr);
    const xcb_window_t window =
        at != nullptr ? at->child : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(at);
    if (window == XCB_WINDOW_NONE) {
        return {};
    }
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
    QRect area;
    if (geometry != nullptr && origin != nullptr) {
        area = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }
    std::free(geometry);
    std::free(origin);
    // A panel is a strip along the screen: thin across it (a quarter of the screen at most) and
    // longer than thick. Anything else there (a window under the pointer) says nothing.
    const QRect full = screen->geometry();
    const bool strip = (area.height() <= full.height() / 4 && area.width() > area.height()) ||
                       (area.width() <= full.width() / 4 && area.height() > area.width());
    for (QWindow* own : QGuiApplication::topLevelWindows()) {
        if (own->handle() != nullptr && own->winId() == window) {
            return {};
        }
    }
    return strip ? area : QRect();
}

void TrayPopoverPanel::showAt(std::optional<QPoint> anchor) {
    const QPoint at = anchor.value_or(QCursor::pos());
    QScreen* screen = QGuiApplication::screenAt(at);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        // The panel's own window where the panel said where it was clicked: a panel that reserves
        // no strip of the screen lies inside the free area, and the popover goes beside it.
        const QRect desktopPanel = anchor ? desktopPanelAt(*anchor) : QRect();
        move(placement(at, size(), screen->availableGeometry(), desktopPanel));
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
