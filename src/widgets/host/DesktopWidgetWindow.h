#pragma once

#include <QPointer>
#include <QWidget>

#include "widgets/host/PlacedWidgets.h"

namespace vk {

// One placed widget on the desktop: a frameless window of the family's size below other
// windows, holding the plug-in's view of the current entry. It is dragged by its body; its
// context menu removes it or opens the gallery.
class DesktopWidgetWindow : public QWidget {
    Q_OBJECT

public:
    explicit DesktopWidgetWindow(PlacedWidget placed, QWidget* parent = nullptr);

    const PlacedWidget& placed() const { return placed_; }
    // Replaces the content; the window owns the view from then on. Null leaves it blank.
    void setView(QWidget* view);
    QWidget* view() const { return view_; }

Q_SIGNALS:
    void removeRequested(const QString& id);
    void galleryRequested();
    void moved(const QString& id, QPoint position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    PlacedWidget placed_;
    QPointer<QWidget> view_;
    QPoint dragOffset_;
    bool dragging_ = false;
};

}  // namespace vk
