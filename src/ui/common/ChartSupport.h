#pragma once

#include "ui/common/ChartCanvas.h"

#include <QStringList>

#include <memory>

class QWidget;

namespace vk::ui::charts {

// The charts are drawn by the chart module (`libvembakrolt-charts.so`), loaded when the first
// chart is made: the chart library and the OpenGL libraries under it then stay out of a start
// that shows no chart. Without the module a chart is a plain, empty placeholder of the same size
// and the rest of the view is drawn as usual.

QString moduleFileName();
// The chart module's factory from the first of `paths` that gives one; null (and the reason
// logged) when none does.
std::unique_ptr<ChartFactory> loadFactory(const QStringList& paths);
// The process's factory: the installed one, else the module's, loaded from the program's own
// folders on the first call. Null when the module cannot be loaded.
ChartFactory* factory();
// Puts `factory` (null: no charts) in the place of the module for the rest of the process, for
// programs that link the charts in (the widget tests).
void installFactory(std::unique_ptr<ChartFactory> factory);

// A chart of the factory, or the plain placeholder without one.
QWidget* makeChartView(QWidget* parent);
void showSparkline(QWidget* chart, const Sparkline& line);
void showBars(QWidget* chart, const Bars& bars);

}  // namespace vk::ui::charts
