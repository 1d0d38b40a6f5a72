// The chart module: Qt Charts, loaded by the views' chart support when the first chart is made.
#include "ui/common/charts/QtChartFactory.h"

extern "C" Q_DECL_EXPORT vk::ui::charts::ChartFactory* vk_create_chart_factory() {
    return vk::ui::charts::makeQtChartFactory().release();
}
