/*
 * Keeps the texts of every popover section in one constant table and answers lookups in both
 * directions from it. The three text functions find a row by enum value, while the parser walks
 * the same rows by raw name, so a section added to the enum needs a row here too.
 */
#include "ui/popover/MenuBarSection.h"

namespace vk::ui {

namespace {

struct SectionTexts {
    MenuBarSection section;
    const char* raw;
    const char* title;
    const char* symbol;
};

constexpr SectionTexts sectionTexts[] = {
    {MenuBarSection::today, "today", "Today", "sun.max"},
    {MenuBarSection::activity, "activity", "Activity", "list.bullet.rectangle"},
    {MenuBarSection::insights, "insights", "Insights", "chart.xyaxis.line"},
    {MenuBarSection::sources, "sources", "Sources", "square.stack.3d.up"},
    {MenuBarSection::account, "account", "Account", "person.crop.circle"},
};

const SectionTexts& textsOf(MenuBarSection section) {
    for (const SectionTexts& texts : sectionTexts) {
        if (texts.section == section) {
            return texts;
        }
    }
    // A value without a row borrows the first one, Today, so the returned reference is valid for
    // any input.
    return sectionTexts[0];
}

}  // namespace

QString rawValue(MenuBarSection section) {
    return QString::fromLatin1(textsOf(section).raw);
}

std::optional<MenuBarSection> menuBarSectionFromRawValue(QStringView raw) {
    for (const SectionTexts& texts : sectionTexts) {
        if (raw == QLatin1String(texts.raw)) {
            return texts.section;
        }
    }
    return std::nullopt;
}

QString title(MenuBarSection section) {
    return QString::fromLatin1(textsOf(section).title);
}

QString symbol(MenuBarSection section) {
    return QString::fromLatin1(textsOf(section).symbol);
}

}  // namespace vk::ui
