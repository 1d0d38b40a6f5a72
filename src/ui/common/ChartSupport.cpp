/*
 * Gives the views chart functions that work with or without a chart factory. One factory is kept
 * for the process, either installed by the program or loaded on first use. Each drawing call asks
 * for it again and does nothing when there is none.
 */
#include "ui/common/ChartSupport.h"

#include "platform/modules/OwnModule.h"

#include <QWidget>

namespace vk::ui::charts {
namespace {

struct ProcessFactory {
    std::unique_ptr<ChartFactory> factory;
    bool decided = false;
};

ProcessFactory& processFactory() {
    static ProcessFactory instance;
    return instance;
}

}  // namespace

QString moduleFileName() {
    return own_module::fileName(QStringLiteral("charts"));
}

std::unique_ptr<ChartFactory> loadFactory(const QStringList& paths) {
    return own_module::create<ChartFactory, VkCreateChartFactory>(
        paths, vkCreateChartFactorySymbol,
        {QStringLiteral("chart module"), QStringLiteral("factory"), QStringLiteral("charts"),
         SystemLogLevel::warning});
}

ChartFactory* factory() {
    ProcessFactory& process = processFactory();
    if (!process.decided) {
        // Set before loading, so a failed load is remembered as well and is not tried again for
        // every chart.
        process.decided = true;
        process.factory = loadFactory(own_module::defaultPaths(QStringLiteral("charts")));
    }
    return process.factory.get();
}

void installFactory(std::unique_ptr<ChartFactory> factory) {
    ProcessFactory& process = processFactory();
    process.factory = std::move(factory);
    // Also marks a null factory as the final choice, which keeps factory() from loading the module
    // afterwards.
    process.decided = true;
}

QWidget* makeChartView(QWidget* parent) {
    if (ChartFactory* charts = factory()) {
        return charts->makeChart(parent);
    }
    return new QWidget(parent);
}

void showSparkline(QWidget* chart, const Sparkline& line) {
    if (ChartFactory* charts = factory()) {
        charts->showSparkline(chart, line);
    }
}

void showBars(QWidget* chart, const Bars& bars) {
    if (ChartFactory* charts = factory()) {
        charts->showBars(chart, bars);
    }
}

}  // namespace vk::ui::charts
