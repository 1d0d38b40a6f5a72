#include "reporting/CombinedRevenueCardFigures.h"

#include "ui/LongFiguresFixture.h"
#include "ui/ScreenAudit.h"
#include "ui/revenuecat/RevenueCatViewFixture.h"

namespace vk::test {
namespace {

class LongFiguresFixtureTest : public RevenueCatViewTest {};

// The screen tests rely on these states: each source's headline is the long one, and the names
// are as long as promised.
TEST_F(LongFiguresFixtureTest, EverySourceShowsTheLongHeadline) {
    longFigures::fill(model(), rcModel(), clock->now());
    const auto headline = [this](OverviewRevenueSource source) {
        return CombinedRevenueCardFigures(model().state(), rcModel().state(), source)
            .formattedAmount()
            .value_or(QStringLiteral("(none)"));
    };
    EXPECT_EQ(headline(OverviewRevenueSource::all), longFigures::headline);
    EXPECT_EQ(headline(OverviewRevenueSource::stripe), longFigures::headline);
    EXPECT_EQ(headline(OverviewRevenueSource::revenueCat), QStringLiteral("$1,000,000.00"));
    // All included, as the popover's Today shows them.
    RevenueCatAccess::setSelection(rcModel(), longFigures::projectA, true);
    EXPECT_EQ(headline(OverviewRevenueSource::all), longFigures::headline);
    for (const QString& name : {longFigures::accountNameA(), longFigures::accountNameB(),
                                longFigures::projectNameA(), longFigures::projectNameB()}) {
        EXPECT_EQ(name.size(), 60) << name.toStdString();
    }
    // The screen audit knows each of them, and the shorter forms, for a figure.
    for (const QString& figure : longFigures::longest + QStringList{QStringLiteral("$1.2M")}) {
        EXPECT_TRUE(looksLikeFigure(figure)) << figure.toStdString();
    }
    EXPECT_FALSE(looksLikeFigure(longFigures::accountNameA()));
    EXPECT_FALSE(looksLikeFigure(QStringLiteral("2026")));
}

}  // namespace
}  // namespace vk::test
