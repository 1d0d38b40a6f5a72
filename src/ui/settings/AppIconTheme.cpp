/*
 * Maps each icon theme to its stored text, title and SVG resource, and installs the rendered image
 * as the application's window icon. applySavedPreference() resolves the stored text to a theme,
 * with classic as the fallback, and hands it to apply(). The record of the theme applied last is
 * shared by the whole process and changes only once an icon could be built.
 */
#include "ui/settings/AppIconTheme.h"

#include "platform/UserDefaults.h"
#include "ui/common/SvgImage.h"

#include <QApplication>
#include <QFile>

// Stands outside the namespaces because Q_INIT_RESOURCE declares an external function, which
// inside vk::ui would be looked up under the wrong name.
static void initImageResources() {
    Q_INIT_RESOURCE(vk_ui_images);
}

namespace vk::ui {

namespace {

std::optional<AppIconTheme>& lastApplied() {
    static std::optional<AppIconTheme> applied;
    return applied;
}

}  // namespace

QString rawValue(AppIconTheme theme) {
    switch (theme) {
        case AppIconTheme::classic:
            return QStringLiteral("classic");
        case AppIconTheme::gold:
            return QStringLiteral("gold");
    }
    return QStringLiteral("classic");
}

std::optional<AppIconTheme> appIconThemeFromRawValue(const QString& raw) {
    // Searching through rawValue() keeps both directions in agreement. The match is exact and
    // case-sensitive: "gold" is found, "Gold" gives nullopt.
    for (AppIconTheme theme : allAppIconThemes) {
        if (rawValue(theme) == raw) {
            return theme;
        }
    }
    return std::nullopt;
}

AppIconTheme appIconThemeOrClassic(const std::optional<QString>& raw) {
    return raw ? appIconThemeFromRawValue(*raw).value_or(AppIconTheme::classic)
               : AppIconTheme::classic;
}

QString title(AppIconTheme theme) {
    switch (theme) {
        case AppIconTheme::classic:
            return QStringLiteral("Classic (Default)");
        case AppIconTheme::gold:
            return QStringLiteral("Gold");
    }
    return {};
}

QString imageAssetName(AppIconTheme theme) {
    switch (theme) {
        case AppIconTheme::classic:
            return QStringLiteral("AppIconPreview");
        case AppIconTheme::gold:
            return QStringLiteral("GoldThemePreview");
    }
    return {};
}

QIcon appIconImage(AppIconTheme theme) {
    initImageResources();
    QFile file(QStringLiteral(":/images/%1.svg").arg(imageAssetName(theme)));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Read once; rendered at the sizes panels and task switchers ask for, so none of them scales
    // a bitmap.
    const QByteArray source = file.readAll();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage image = svg::render(source, QSize(size, size));
        // One size that fails to render discards the whole icon, so apply() sees a null icon and
        // keeps the previous one instead of installing a partial set.
        if (image.isNull()) {
            return {};
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void apply(AppIconTheme theme) {
    const QIcon icon = appIconImage(theme);
    if (icon.isNull()) {
        return;
    }
    QApplication::setWindowIcon(icon);
    lastApplied() = theme;
}

void applySavedPreference(const UserDefaults& defaults) {
    apply(appIconThemeOrClassic(defaults.stored(preference::appIconTheme)));
}

std::optional<AppIconTheme> appliedAppIconTheme() {
    return lastApplied();
}

}  // namespace vk::ui
