#include "widgets/host/DesktopWidgetWindow.h"

#include "platform/StringCatalog.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>

#include <xcb/xcb.h>

#include <cstdlib>

namespace vk {

namespace {

// Keeps the window off the taskbar and the pager, as a tool window would be, by the window's own
// state hints (the toolkit keeps hints it does not manage when it maps the window).
void skipTaskbarAndPager(QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return;
    }
    const auto atom = [connection](const QByteArray& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
            nullptr);
        const xcb_atom_t found =
            reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const xcb_atom_t states[] = {atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom("_NET_WM_STATE_SKIP_PAGER")};
    const auto native = static_cast<xcb_window_t>(window.winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, native, atom("_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 2, states);
    xcb_flush(connection);
}

}  // namespace

// A window of its own, not a tool window: the toolkit makes a tool window transient for the
// application's group, and window managers minimise such windows with any window of the group,
// so minimising the gallery would take every widget off the desktop with it.
DesktopWidgetWindow::DesktopWidgetWindow(PlacedWidget placed, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint),
      placed_(std::move(placed)) {
    setObjectName(QStringLiteral("widgetHost.window.") + placed_.id);
    setAttribute(Qt::WA_TranslucentBackground);
    // A widget on the desktop is almost never the active window, and Qt shows tool tips only in
    // the active one unless asked: without this, a figure in its shorter form would never show
    // the whole figure on hover.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setWindowTitle(placed_.kind);
    setFixedSize(widgetFamilySize(placed_.family));
    if (placed_.position) {
        move(*placed_.position);
    }
    skipTaskbarAndPager(*this);
}

void DesktopWidgetWindow::setView(QWidget* view) {
    if (view_) {
        view_->hide();
        view_->deleteLater();
    }
    view_ = view;
    if (view != nullptr) {
        view->setParent(this);
        view->setGeometry(rect());
        view->show();
        setAccessibleName(view->accessibleName());
    }
}

void DesktopWidgetWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DesktopWidgetWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void DesktopWidgetWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        placed_.position = pos();
        Q_EMIT moved(placed_.id, pos());
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void DesktopWidgetWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(uiText("Remove Widget"), this, [this] { Q_EMIT removeRequested(placed_.id); });
    menu.addAction(uiText("Edit Widgets…"), this, [this] { Q_EMIT galleryRequested(); });
    menu.exec(event->globalPos());
}

}  // namespace vk
