/*
 * Checks how three enums of choices turn into stored texts and back. One test reads texts,
 * including ones that must be refused; the other walks the lists of all sections and filters and
 * compares them as one joined string, so a changed order, name or title fails.
 */
#include "reporting/DashboardSection.h"
#include "reporting/InsightsProviderFilter.h"
#include "reporting/OverviewRevenueSource.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

TEST(SectionChoicesTest, StoredTextsReadExactlyOrFallBackToTheDefault) {
    EXPECT_EQ(dashboardSectionFromRawValue(u"activity"), DashboardSection::activity);
    // A null string, another letter case, a trailing space and an unknown name: matching neither
    // trims nor ignores case.
    for (const QString& stored : {QString(), QStringLiteral("Overview"),
                                  QStringLiteral("overview "), QStringLiteral("settings")}) {
        EXPECT_EQ(dashboardSectionFromRawValue(stored), std::nullopt) << stored.toStdString();
    }
    EXPECT_EQ(insightsProviderFilterFromRawValue(u"revenueCat"),
              InsightsProviderFilter::revenueCat);
    EXPECT_EQ(insightsProviderFilterFromRawValue(u"revenuecat"), std::nullopt);
    EXPECT_EQ(overviewRevenueSourceFromStored(u"revenueCat"), OverviewRevenueSource::revenueCat);
    // Unlike the two readers above, this one gives a value for an unmatched text: "Stripe" with a
    // capital becomes all.
    EXPECT_EQ(overviewRevenueSourceFromStored(u"Stripe"), OverviewRevenueSource::all);
}

TEST(SectionChoicesTest, OrderTitlesAndRawValuesAreTheStoredOnes) {
    QStringList raw, titles;
    for (DashboardSection section : allDashboardSections) {
        raw << rawValue(section);
        titles << title(section);
        // Writing and reading must agree for every listed section.
        EXPECT_EQ(dashboardSectionFromRawValue(rawValue(section)), section);
    }
    EXPECT_EQ(raw.join(u','), QStringLiteral("overview,activity,insights,integrations,account"));
    EXPECT_EQ(titles.join(u','), QStringLiteral("Overview,Activity,Insights,Integrations,Account"));
    QStringList filters;
    for (InsightsProviderFilter filter : allInsightsProviderFilters) {
        filters << rawValue(filter) + u'=' + title(filter);
    }
    EXPECT_EQ(filters.join(u','),
              QStringLiteral("stripe=Stripe,revenueCat=RevenueCat,all=All Sources"));
}

}  // namespace
}  // namespace vk::test
