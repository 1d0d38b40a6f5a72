/*
 * Paints a faint full circle with a brighter arc over it, and a timer that runs between the show
 * and hide events advances the arc's angle.
 */
#include "ui/common/BusyIndicator.h"

#include "platform/StringCatalog.h"

#include <QPainter>
#include <QPen>

namespace vk::ui {

BusyIndicator::BusyIndicator(int diameter, const QColor& color, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(color) {
    setFixedSize(diameter, diameter);
    setAccessibleName(uiText("In progress"));
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A step of 30 degrees every 50 ms makes a full turn in 12 ticks, or 0.6 s.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusyIndicator::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize BusyIndicator::sizeHint() const {
    return {diameter_, diameter_};
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = qMax(2.0, diameter_ / 8.0);
    const QRectF circle = QRectF(rect()).adjusted(width, width, -width, -width);
    QColor track = color_;
    track.setAlphaF(0.2f);
    painter.setPen(QPen(track, width));
    painter.drawEllipse(circle);
    painter.setPen(QPen(color_, width, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree anticlockwise from three o'clock: angle 0 starts at the
    // top, and the negative span runs clockwise.
    painter.drawArc(circle, (90 - angle_) * 16, -100 * 16);
}

void BusyIndicator::showEvent(QShowEvent*) {
    timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent*) {
    timer_.stop();
}

}  // namespace vk::ui
