#include "ui/common/ChartSupport.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QPen>
#include <QSplineSeries>
#include <QValueAxis>

#include <algorithm>

namespace vk::ui::charts {

QChartView* makeChartView(QWidget* parent) {
    auto* chart = new QChart();
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    chart->legend()->hide();
    auto* view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(QStringLiteral("background: transparent;"));
    view->setAttribute(Qt::WA_TranslucentBackground);
    return view;
}

void showSparkline(QChart* chart, const QList<QPointF>& points, const QColor& color,
                   double lineWidth, double xMin, double xMax) {
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto* series = new QSplineSeries();
    QPen pen(color);
    pen.setWidthF(lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    series->setPen(pen);
    series->setPointsVisible(false);
    series->append(points);
    chart->addSeries(series);

    double low = points.isEmpty() ? 0 : points.first().y();
    double high = low;
    for (const QPointF& point : points) {
        low = std::min(low, point.y());
        high = std::max(high, point.y());
    }
    // A little room above and below, so the stroke and the spline's overshoot are not cut off.
    const double pad = high > low ? (high - low) * 0.12 : std::max(1.0, std::abs(high) * 0.1);
    auto* xAxis = new QValueAxis();
    xAxis->setRange(xMin, xMax);
    auto* yAxis = new QValueAxis();
    yAxis->setRange(low - pad, high + pad);
    for (QValueAxis* axis : {xAxis, yAxis}) {
        axis->setVisible(false);
        axis->setGridLineVisible(false);
    }
    chart->addAxis(xAxis, Qt::AlignBottom);
    chart->addAxis(yAxis, Qt::AlignLeft);
    series->attachAxis(xAxis);
    series->attachAxis(yAxis);
    chart->legend()->hide();
}

}  // namespace vk::ui::charts
