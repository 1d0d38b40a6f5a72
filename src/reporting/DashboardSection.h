#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vk {

// The five sections of the dashboard window, in sidebar order. The raw value (the case name) is
// what "mainWindow.selectedSection" stores; the popover writes it before it brings the dashboard
// forward, and every reader shows the overview for a text that is no section.
enum class DashboardSection { overview, activity, insights, integrations, account };

inline constexpr auto selectedDashboardSectionKey = "mainWindow.selectedSection";

inline constexpr std::array<DashboardSection, 5> allDashboardSections{
    DashboardSection::overview, DashboardSection::activity, DashboardSection::insights,
    DashboardSection::integrations, DashboardSection::account};

inline QString rawValue(DashboardSection section) {
    switch (section) {
    case DashboardSection::activity:
        return QStringLiteral("activity");
    case DashboardSection::insights:
        return QStringLiteral("insights");
    case DashboardSection::integrations:
        return QStringLiteral("integrations");
    case DashboardSection::account:
        return QStringLiteral("account");
    case DashboardSection::overview:
        break;
    }
    return QStringLiteral("overview");
}

inline QString title(DashboardSection section) {
    switch (section) {
    case DashboardSection::activity:
        return QStringLiteral("Activity");
    case DashboardSection::insights:
        return QStringLiteral("Insights");
    case DashboardSection::integrations:
        return QStringLiteral("Integrations");
    case DashboardSection::account:
        return QStringLiteral("Account");
    case DashboardSection::overview:
        break;
    }
    return QStringLiteral("Overview");
}

// The name of the section's symbol in the bundled symbol table.
inline QString symbol(DashboardSection section) {
    switch (section) {
    case DashboardSection::activity:
        return QStringLiteral("list.bullet.rectangle");
    case DashboardSection::insights:
        return QStringLiteral("chart.xyaxis.line");
    case DashboardSection::integrations:
        return QStringLiteral("square.stack.3d.up");
    case DashboardSection::account:
        return QStringLiteral("person.crop.circle");
    case DashboardSection::overview:
        break;
    }
    return QStringLiteral("chart.bar.xaxis");
}

// The section whose raw value equals the text exactly (letter case included); none otherwise. The
// caller substitutes the overview.
inline std::optional<DashboardSection> dashboardSectionFromRawValue(QStringView text) {
    for (DashboardSection section : allDashboardSections) {
        if (text == rawValue(section)) {
            return section;
        }
    }
    return std::nullopt;
}

}  // namespace vk
