#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vk {

// The five sections of the dashboard window, in sidebar order (shared by the dashboard, the
// popover and the onboarding through a stored preference, so it sits below the views). The raw
// value (the case name) is what the preference "mainWindow.selectedSection" stores; the popover
// writes it to open the dashboard at a section.
enum class DashboardSection { overview, activity, insights, integrations, account };

inline constexpr std::array<DashboardSection, 5> allDashboardSections{
    DashboardSection::overview, DashboardSection::activity, DashboardSection::insights,
    DashboardSection::integrations, DashboardSection::account};

QString rawValue(DashboardSection section);
// The section whose raw value equals `raw` exactly (letter case included), else none; readers
// substitute the overview and leave the stored text as it is.
std::optional<DashboardSection> dashboardSectionFromRawValue(QStringView raw);
QString title(DashboardSection section);
// A symbol name ("chart.bar.xaxis", ...).
QString symbol(DashboardSection section);

}  // namespace vk
