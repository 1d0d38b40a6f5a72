#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vk::ui {

// The five sections of the tray popover, in sidebar order. The raw value names the section in
// the identifiers of its views ("popover.tab.today"); nothing stores it, so a new popover opens
// on Today.
enum class MenuBarSection { today, activity, insights, sources, account };

inline constexpr std::array<MenuBarSection, 5> allMenuBarSections{
    MenuBarSection::today, MenuBarSection::activity, MenuBarSection::insights,
    MenuBarSection::sources, MenuBarSection::account};

QString rawValue(MenuBarSection section);
// The section whose raw value equals `raw` exactly, else none.
std::optional<MenuBarSection> menuBarSectionFromRawValue(QStringView raw);
QString title(MenuBarSection section);
// A symbol name ("sun.max", ...).
QString symbol(MenuBarSection section);

}  // namespace vk::ui
