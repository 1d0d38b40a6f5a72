/*
 * Draws sparklines and grouped bar charts with Qt Charts, on widgets that callers hold as plain
 * QWidget pointers. A bare chart view is made first; each later show call casts the widget back to
 * a view, empties its chart and builds new series and axes from the data passed in. The factory
 * has no state of its own: what is on screen lives in the chart. Within a show call the series
 * joins the chart first, then each axis joins it, and only then are the two attached.
 */
#include "ui/common/charts/QtChartFactory.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QLegend>
#include <QPen>
#include <QSplineSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace vk::ui::charts {
namespace {

// Empties the chart of its series and axes, so that it can be drawn anew.
void clear(QChart* chart) {
    // removeAllSeries() deletes the series it removes, but removeAxis() hands the axis back to the
    // caller, so each axis is deleted here; otherwise every redraw would leave its old axes
    // behind.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
}

// Makes one QBarSet per set; its values pair with the categories by position, so value 0 stands
// over category 0. The series owns its sets, and the caller must add the series to a chart, which
// then owns it.
QBarSeries* barSeries(const Bars& bars) {
    auto* series = new QBarSeries();
    for (const Bars::Set& set : bars.sets) {
        auto* bar = new QBarSet(set.label);
        bar->setColor(set.color);
        bar->setBorderColor(set.color);
        for (const double value : set.values) {
            bar->append(value);
        }
        series->append(bar);
    }
    // The width covers a whole group in units of one category: 0.6 with two sets gives each bar
    // 0.3.
    series->setBarWidth(bars.barWidth);
    return series;
}

// The series must already be in the chart, as attachAxis() fails for a series or an axis that the
// chart does not hold.
void addCategoryAxis(QChart* chart, QBarSeries* series, const Bars& bars) {
    auto* xAxis = new QBarCategoryAxis();
    xAxis->append(bars.categories);
    xAxis->setGridLineVisible(false);
    xAxis->setTruncateLabels(false);
    xAxis->setLabelsFont(bars.labelFont);
    xAxis->setLabelsColor(bars.labelColor);
    xAxis->setLinePen(QPen(bars.baseLineColor));
    chart->addAxis(xAxis, Qt::AlignBottom);
    series->attachAxis(xAxis);
}

// A category axis serves as the value axis so that the tick texts come from the caller; each label
// sits on its value instead of midway between two ticks.
void addValueAxis(QChart* chart, QBarSeries* series, const Bars& bars) {
    auto* yAxis = new QCategoryAxis();
    yAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    yAxis->setRange(bars.low, bars.high);
    for (const Bars::Tick& tick : bars.ticks) {
        // Labels must be unique and values must rise, as in 0, 50, 100: append() ignores a
        // repeated label or a value not above the last one.
        yAxis->append(tick.label, tick.value);
    }
    yAxis->setGridLinePen(QPen(bars.gridLineColor));
    yAxis->setLabelsFont(bars.labelFont);
    yAxis->setLabelsColor(bars.labelColor);
    yAxis->setLineVisible(false);
    // The chart leaves the labels the room they need rather than eliding them.
    yAxis->setTruncateLabels(false);
    chart->addAxis(yAxis, Qt::AlignLeft);
    series->attachAxis(yAxis);
}

class QtChartFactory final : public ChartFactory {
public:
    QWidget* makeChart(QWidget* parent) override {
        auto* chart = new QChart();
        chart->setBackgroundVisible(false);
        chart->setPlotAreaBackgroundVisible(false);
        chart->setMargins(QMargins(0, 0, 0, 0));
        chart->layout()->setContentsMargins(0, 0, 0, 0);
        chart->setBackgroundRoundness(0);
        chart->legend()->hide();
        // The view takes ownership of the chart, and the parent, if given, owns the view.
        auto* view = new QChartView(chart, parent);
        view->setRenderHint(QPainter::Antialiasing);
        view->setFrameShape(QFrame::NoFrame);
        view->setStyleSheet(QStringLiteral("background: transparent;"));
        view->setAttribute(Qt::WA_TranslucentBackground);
        return view;
    }

    void showSparkline(QWidget* widget, const Sparkline& line) override {
        // A null widget, or one that is not a chart view, is left as it is.
        auto* view = qobject_cast<QChartView*>(widget);
        if (view == nullptr) {
            return;
        }
        QChart* chart = view->chart();
        clear(chart);
        auto* series = new QSplineSeries();
        QPen pen(line.color);
        pen.setWidthF(line.lineWidth);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        series->setPen(pen);
        series->setPointsVisible(false);
        series->append(line.points);
        chart->addSeries(series);

        // Points from 10 to 60 get a pad of 6 and a range of 4 to 66. A flat line at 50 gets 45 to
        // 55, and no points at all give -1 to 1, so the range never has zero height.
        double low = line.points.isEmpty() ? 0 : line.points.first().y();
        double high = low;
        for (const QPointF& point : line.points) {
            low = std::min(low, point.y());
            high = std::max(high, point.y());
        }
        // A little room above and below, so the stroke and the spline's overshoot are not cut.
        const double pad = high > low ? (high - low) * 0.12 : std::max(1.0, std::abs(high) * 0.1);
        auto* xAxis = new QValueAxis();
        xAxis->setRange(line.xMin, line.xMax);
        auto* yAxis = new QValueAxis();
        yAxis->setRange(low - pad, high + pad);
        // Hidden axes still scale the series attached to them, so the line keeps its range with
        // nothing drawn around it.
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

    void showBars(QWidget* widget, const Bars& bars) override {
        auto* view = qobject_cast<QChartView*>(widget);
        if (view == nullptr) {
            return;
        }
        QChart* chart = view->chart();
        chart->setMargins(bars.margins);
        clear(chart);
        QBarSeries* series = barSeries(bars);
        chart->addSeries(series);
        addCategoryAxis(chart, series, bars);
        addValueAxis(chart, series, bars);
        QLegend* legend = chart->legend();
        // Undoes the hiding done by makeChart() or by a sparkline shown earlier on this view.
        legend->setVisible(true);
        legend->setAlignment(Qt::AlignBottom);
        legend->setFont(bars.labelFont);
        legend->setLabelColor(bars.legendColor);
        legend->setShowToolTips(false);
    }
};

}  // namespace

std::unique_ptr<ChartFactory> makeQtChartFactory() {
    return std::make_unique<QtChartFactory>();
}

}  // namespace vk::ui::charts
