#include "app/tray/TrayPopoverPanel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QResizeEvent>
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

// The side of the panel's edge the popover takes: the panel (or, unknown, the click and a few
// pixels around it), whether it stands upright (at the left or right of the screen), and whether
// the popover goes after it (below a panel in the upper half, right of one in the left half).
struct Side {
    QRect edge;
    bool upright;
    bool after;
};

Side sideOf(QPoint anchor, QRect available, QRect desktopPanel) {
    const QRect edge = desktopPanel.isEmpty() ? QRect(anchor - QPoint(clickMargin, clickMargin),
                                                      QSize(2 * clickMargin, 2 * clickMargin))
                                              : desktopPanel;
    const bool upright = !desktopPanel.isEmpty() && desktopPanel.height() > desktopPanel.width();
    const bool after = upright ? edge.center().x() < available.center().x()
                               : edge.center().y() < available.center().y();
    return {edge, upright, after};
}

}  // namespace

TrayPopoverPanel::TrayPopoverPanel(ContentFactory makeContent, QWidget* parent)
    : QWidget(parent, panelFlags()) {
    setObjectName(QString::fromLatin1(identifier));
    setWindowTitle(QStringLiteral("VembaKrolt"));
    setWindowRole(QString::fromLatin1(identifier));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panel sets its own size (the content's, within the room of the opening): the layout
    // only lays the content out in it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    QPointer<TrayPopoverPanel> self(this);
    content_ = makeContent(this, [self] {
        if (self) {
            self->hide();
        }
    });
    if (content_ != nullptr) {
        layout->addWidget(content_);
    }
}

QRect TrayPopoverPanel::room(QPoint anchor, QRect available, QRect desktopPanel) {
    const Side side = sideOf(anchor, available, desktopPanel);
    QRect room = available;
    if (side.upright && side.after) {
        room.setLeft(std::max(room.left(), side.edge.right() + 1));
    } else if (side.upright) {
        room.setRight(std::min(room.right(), side.edge.left() - 1));
    } else if (side.after) {
        room.setTop(std::max(room.top(), side.edge.bottom() + 1));
    } else {
        room.setBottom(std::min(room.bottom(), side.edge.top() - 1));
    }
    // A panel that covers its whole side of the free area leaves the free area as it is.
    return room.isEmpty() ? available : room;
}

QPoint TrayPopoverPanel::placement(QPoint anchor, QSize size, QRect available, QRect desktopPanel) {
    const Side side = sideOf(anchor, available, desktopPanel);
    const QRect within = room(anchor, available, desktopPanel);
    int x = anchor.x() - size.width() / 2;
    int y = anchor.y() - size.height() / 2;
    if (side.upright) {
        x = side.after ? side.edge.right() + 1 : side.edge.left() - size.width();
    } else {
        y = side.after ? side.edge.bottom() + 1 : side.edge.top() - size.height();
    }
    const int left = within.left();
    const int right = std::max(left, within.right() + 1 - size.width());
    const int top = within.top();
    const int bottom = std::max(top, within.bottom() + 1 - size.height());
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

std::optional<TrayPopoverPanel::Surroundings> TrayPopoverPanel::surroundingsAt(
    std::optional<QPoint> anchor) {
    const QPoint at = anchor.value_or(QCursor::pos());
    QScreen* screen = QGuiApplication::screenAt(at);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return std::nullopt;
    }
    // The panel's own window where the panel said where it was clicked: a panel that reserves
    // no strip of the screen lies inside the free area, and the popover goes beside it.
    return Surroundings{at, screen->availableGeometry(), anchor ? desktopPanelAt(*anchor) : QRect(),
                        screen};
}

void TrayPopoverPanel::showAt(std::optional<QPoint> anchor) {
    surroundings_ = lookup_(anchor);
    if (surroundings_) {
        if (surroundings_->screen != nullptr && surroundings_->screen != screen()) {
            setScreen(surroundings_->screen);
        }
        // Sized first, then placed: a window never shown has the toolkit's default size, not
        // the one its layout gives it a moment later.
        settleSize();
        place();
    }
    show();
    raise();
    activateWindow();
}

void TrayPopoverPanel::settleSize() {
    const QSize most =
        room(surroundings_->click, surroundings_->available, surroundings_->desktopPanel).size();
    // The content reads how much its window may take from the panel's maximum size.
    setMaximumSize(most);
    // Polished now, not only as it is shown, so that its fonts and style sheets count; then the
    // content fits itself to that room at once rather than when its request comes round.
    ensurePolished();
    if (content_ != nullptr) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(content_, &request);
    }
    layout()->activate();
    takeContentSize();
}

void TrayPopoverPanel::takeContentSize() {
    resize(layout()->totalSizeHint().boundedTo(maximumSize()));
}

void TrayPopoverPanel::place() {
    move(placement(surroundings_->click, size(), surroundings_->available,
                   surroundings_->desktopPanel));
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
    const bool handled = QWidget::event(event);
    // The content changed its size (a refresh added a section, the font or the theme changed):
    // the panel takes the new size within the room it has, and is placed again for it.
    if (event->type() == QEvent::LayoutRequest && surroundings_ && layout() != nullptr) {
        takeContentSize();
    }
    return handled;
}

void TrayPopoverPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (surroundings_ && isVisible()) {
        place();
    }
}

void TrayPopoverPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    sinceHidden_.start();
}

}  // namespace vk
