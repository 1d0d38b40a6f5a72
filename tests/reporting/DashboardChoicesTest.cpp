// The dashboard's sections and the insights source choice as stored texts: exact raw values,
// nothing read from a text that is not one, and the display texts.

#include "reporting/DashboardSection.h"
#include "reporting/InsightsProviderFilter.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace vk {
namespace {

// Both lists are gathered in the order of allDashboardSections and compared whole, so a section
// added, dropped, renamed or moved fails here as well as one that no longer parses back.
TEST(DashboardChoicesTest, SectionsRoundTripTheirRawValuesInSidebarOrder) {
    QStringList raws;
    QStringList titles;
    for (DashboardSection section : allDashboardSections) {
        raws.append(rawValue(section));
        titles.append(title(section));
        EXPECT_EQ(dashboardSectionFromRawValue(rawValue(section)), section);
    }
    EXPECT_EQ(raws, (QStringList{"overview", "activity", "insights", "integrations", "account"}));
    EXPECT_EQ(titles, (QStringList{"Overview", "Activity", "Insights", "Integrations", "Account"}));
    EXPECT_EQ(symbol(DashboardSection::integrations), QStringLiteral("square.stack.3d.up"));
    // Near misses give nullopt instead of a default section: empty text, the display title, a
    // leading space and an unknown word. Parsing therefore must neither trim nor ignore case.
    for (const char* stored : {"", "Overview", " overview", "settings"}) {
        EXPECT_EQ(dashboardSectionFromRawValue(QString::fromLatin1(stored)), std::nullopt)
            << stored;
    }
}

TEST(DashboardChoicesTest, InsightsFiltersRoundTripTheirRawValues) {
    QStringList raws;
    for (InsightsProviderFilter filter : allInsightsProviderFilters) {
        raws.append(rawValue(filter));
        EXPECT_EQ(insightsProviderFilterFromRawValue(rawValue(filter)), filter);
    }
    EXPECT_EQ(raws, (QStringList{"stripe", "revenueCat", "all"}));
    EXPECT_EQ(title(InsightsProviderFilter::all), QStringLiteral("All Sources"));
    EXPECT_EQ(title(InsightsProviderFilter::revenueCat), QStringLiteral("RevenueCat"));
    // "revenuecat" and "All" differ from a raw value in case alone and are still refused, so a
    // stored text has to match exactly.
    for (const char* stored : {"revenuecat", "All", "", "both"}) {
        EXPECT_EQ(insightsProviderFilterFromRawValue(QString::fromLatin1(stored)), std::nullopt)
            << stored;
    }
}

}  // namespace
}  // namespace vk
