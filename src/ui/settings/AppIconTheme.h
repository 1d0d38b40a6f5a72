#pragma once

#include <QIcon>
#include <QString>

#include <array>
#include <optional>

namespace vk {
class UserDefaults;
}

namespace vk::ui {

// The application icon's look, chosen by the user. The choice is the preference
// "appearance.appIconTheme" (a raw value; missing or unknown means classic). The icon is the
// window and taskbar icon of every window, applied at launch and whenever a picker changes it.
enum class AppIconTheme { classic, gold };

inline constexpr std::array<AppIconTheme, 2> allAppIconThemes{AppIconTheme::classic,
                                                              AppIconTheme::gold};

QString rawValue(AppIconTheme theme);
std::optional<AppIconTheme> appIconThemeFromRawValue(const QString& raw);
// A stored text as a theme: any text that is no raw value is classic.
AppIconTheme appIconThemeOrClassic(const std::optional<QString>& raw);
QString title(AppIconTheme theme);
// The name of the image that is both the icon and the picker's preview.
QString imageAssetName(AppIconTheme theme);
// That image; a null icon when the application carries no image of that name.
QIcon appIconImage(AppIconTheme theme);

// Sets the theme's image as the application's window icon. A missing image changes nothing.
void apply(AppIconTheme theme);
// Reads the preference and applies it.
void applySavedPreference(const UserDefaults& defaults);
// The theme applied last in this process, if any.
std::optional<AppIconTheme> appliedAppIconTheme();

}  // namespace vk::ui
