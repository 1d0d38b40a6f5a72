#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

class QChart;
class QChartView;
class QWidget;

namespace vk::ui::charts {

// A chart view on a transparent background with no margins, frame or title: the card behind it
// shows through, and the plot uses the whole widget.
QChartView* makeChartView(QWidget* parent);

// A smoothed line through the points (x: milliseconds since 1970, y: the value) with round caps
// and joins and no point markers, on hidden axes spanning [xMin, xMax] and the values' range, and
// without a legend. Replaces whatever the chart held.
void showSparkline(QChart* chart, const QList<QPointF>& points, const QColor& color,
                   double lineWidth, double xMin, double xMax);

}  // namespace vk::ui::charts
