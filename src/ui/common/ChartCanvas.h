#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMargins>
#include <QPointF>
#include <QString>
#include <QStringList>

class QWidget;

namespace vk::ui::charts {

// What the views ask of the chart module: plain widgets and plain data, so that the views, the
// dashboard and the application never see a type of the chart library and do not link it.

// A smoothed line (x: milliseconds since 1970, y: the value) with round caps and joins and no
// point markers, on hidden axes spanning [xMin, xMax] and the values' range, without a legend.
struct Sparkline {
    QList<QPointF> points;
    QColor color;
    double lineWidth = 2;
    double xMin = 0;
    double xMax = 0;
};

// Grouped bars: per category one bar of each set, side by side, a category axis along the bottom
// and value gridlines at the given ticks on the left, with the sets' legend below.
struct Bars {
    struct Set {
        QString label;
        QColor color;
        QList<double> values;  // one per category
    };
    struct Tick {
        QString label;
        double value = 0;
    };
    QList<Set> sets;
    double barWidth = 0.7;
    QStringList categories;  // one label per category, each distinct
    QList<Tick> ticks;       // ascending
    double low = 0;          // the value axis' range
    double high = 0;
    QMargins margins;
    QFont labelFont;  // axis labels and legend
    QColor labelColor;
    QColor legendColor;
    QColor baseLineColor;
    QColor gridLineColor;
};

class ChartFactory {
public:
    virtual ~ChartFactory() = default;
    // A chart on a transparent background with no margins, frame or title: the card behind it
    // shows through, and the plot uses the whole widget.
    virtual QWidget* makeChart(QWidget* parent) = 0;
    // Replace whatever `chart` (one of makeChart()'s) shows; any other widget is left alone.
    virtual void showSparkline(QWidget* chart, const Sparkline& line) = 0;
    virtual void showBars(QWidget* chart, const Bars& bars) = 0;
};

}  // namespace vk::ui::charts

// The one entry point of the chart module: a new factory, owned by the caller. The module stays
// loaded for the rest of the process, and so do the widgets' code and the factory's.
extern "C" {
using VkCreateChartFactory = vk::ui::charts::ChartFactory* (*)();
inline constexpr auto vkCreateChartFactorySymbol = "vk_create_chart_factory";
}
