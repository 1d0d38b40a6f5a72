#include "widgets/host/DesktopWidgetWindow.h"

#include "platform/StringCatalog.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

namespace vk {

DesktopWidgetWindow::DesktopWidgetWindow(PlacedWidget placed, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint),
      placed_(std::move(placed)) {
    setObjectName(QStringLiteral("widgetHost.window.") + placed_.id);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(placed_.kind);
    setFixedSize(widgetFamilySize(placed_.family));
    if (placed_.position) {
        move(*placed_.position);
    }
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
