#include "ui/common/ChartSupport.h"
#include "ui/common/charts/QtChartFactory.h"
#include "ui/stripe/StripeActivityChartView.h"
#include "ui/stripe/StripeActivityInsightView.h"
#include "ui/stripe/StripeViewFixture.h"

#include <QApplication>
#include <QChartView>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

using ui::StripeActivityChartView;
using ui::StripeActivityInsightView;

const QString modulePath = QStringLiteral(VK_CHARTS_MODULE);

// The module is found where it is asked for, past a path that holds none, and its charts are the
// chart library's views, drawn by the module's code.
TEST(ChartModule, LoadsTheModuleAndDrawsWithIt) {
    ASSERT_TRUE(QFileInfo::exists(modulePath)) << qPrintable(modulePath);
    EXPECT_EQ(QFileInfo(modulePath).fileName(), ui::charts::moduleFileName());
    const auto factory = ui::charts::loadFactory(
        {QStringLiteral("/nonexistent/") + ui::charts::moduleFileName(), modulePath});
    ASSERT_NE(factory, nullptr);
    QWidget parent;
    auto* chart = qobject_cast<QChartView*>(factory->makeChart(&parent));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->parent(), &parent);
    factory->showSparkline(chart, {{QPointF(0, 1), QPointF(1, 3)}, Qt::red, 2, 0, 1});
    EXPECT_EQ(chart->chart()->series().size(), 1);
    // A widget that is none of its charts is left as it is.
    QLabel notAChart;
    factory->showSparkline(&notAChart, {{QPointF(0, 1), QPointF(1, 3)}, Qt::red, 2, 0, 1});
}

// No module, or a file that is no module: no factory, however often asked.
TEST(ChartModule, WithoutAModuleGivesNoFactory) {
    for (const QStringList& paths :
         {QStringList{}, QStringList{QStringLiteral("/nonexistent/libvembakrolt-charts.so")},
          QStringList{QCoreApplication::applicationFilePath()}}) {
        EXPECT_EQ(ui::charts::loadFactory(paths), nullptr) << qPrintable(paths.join(u','));
    }
}

// Without the module the cards keep their figures and layout, with an empty placeholder where the
// chart would be.
TEST(ChartModule, CardsWithoutTheModuleShowAPlaceholder) {
    ui::charts::installFactory(nullptr);
    // The other tests of the process draw with the linked-in charts again, whatever happens here.
    struct Restore {
        ~Restore() { ui::charts::installFactory(ui::charts::makeQtChartFactory()); }
    } restore;
    const std::vector<StripeBalanceTransaction> transactions{
        transaction(4200, QStringLiteral("usd"), QStringLiteral("charge"), utcSeconds(2026, 3, 2)),
        transaction(3100, QStringLiteral("usd"), QStringLiteral("charge"), utcSeconds(2026, 3, 9))};
    StripeActivityChartView card(transactions, StripeReportingPeriod::thisMonth, nullptr,
                                 QTimeZone::utc());
    auto* total = card.findChild<QLabel*>(QStringLiteral("stripe.activityChart.total"));
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->text(), QStringLiteral("$73.00"));
    auto* chart = card.findChild<QWidget*>(QStringLiteral("stripe.activityChart.bars"));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(qobject_cast<QChartView*>(chart), nullptr);
    EXPECT_EQ(chart->height(), 180);
    card.pickCurrency(QStringLiteral("USD"));
    StripeActivityInsightView insight(transactions, {}, true, StripeReportingPeriod::thisMonth,
                                      QStringLiteral("usd"), nullptr, QTimeZone::utc());
    ASSERT_NE(insight.sparkline(), nullptr);
    EXPECT_EQ(insight.sparkline()->size(), QSize(150, 50));
    EXPECT_EQ(qobject_cast<QChartView*>(insight.sparkline()), nullptr);
}

}  // namespace
}  // namespace vk::test
