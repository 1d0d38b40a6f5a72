/*
 * Gives a dashboard section its stored text, title and symbol name, and turns stored text back
 * into a section. Both directions of the stored text read the same constant table, so they cannot
 * disagree.
 */
#include "reporting/DashboardSection.h"
#include "platform/StringCatalog.h"

namespace vk {

namespace {

struct SectionTexts {
    DashboardSection section;
    const char* raw;
    const char* title;
    const char* symbol;
};

constexpr SectionTexts sectionTexts[] = {
    {DashboardSection::overview, "overview", "Overview", "chart.bar.xaxis"},
    {DashboardSection::activity, "activity", "Activity", "list.bullet.rectangle"},
    {DashboardSection::insights, "insights", "Insights", "chart.xyaxis.line"},
    {DashboardSection::integrations, "integrations", "Integrations", "square.stack.3d.up"},
    {DashboardSection::account, "account", "Account", "person.crop.circle"},
};

const SectionTexts& textsOf(DashboardSection section) {
    for (const SectionTexts& texts : sectionTexts) {
        if (texts.section == section) {
            return texts;
        }
    }
    // Reached only by a value without a row, such as an enumerator added without its texts; it
    // then takes those of the first row, the overview.
    return sectionTexts[0];
}

}  // namespace

QString rawValue(DashboardSection section) {
    return QString::fromLatin1(textsOf(section).raw);
}

std::optional<DashboardSection> dashboardSectionFromRawValue(QStringView raw) {
    for (const SectionTexts& texts : sectionTexts) {
        if (raw == QLatin1String(texts.raw)) {
            return texts.section;
        }
    }
    return std::nullopt;
}

QString title(DashboardSection section) {
    // The title goes through uiText, while the raw value and the symbol are returned as the table
    // holds them.
    return uiText(textsOf(section).title);
}

QString symbol(DashboardSection section) {
    return QString::fromLatin1(textsOf(section).symbol);
}

}  // namespace vk
