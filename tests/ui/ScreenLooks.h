#pragma once

// The looks a screen test walks through: the light or dark appearance at a desktop font size, and
// the scope that puts one on the application for a test and takes it off again.

#include "ui/common/Theme.h"

#include <QApplication>
#include <QFont>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vk::test {

// 0 points: the application's own font, as the desktop gives it.
struct Look {
    ui::theme::Appearance appearance;
    double points;
};

inline void PrintTo(const Look& look, std::ostream* out) {
    *out << (look.appearance == ui::theme::Appearance::dark ? "dark" : "light") << look.points
         << "pt";
}

// "light-12pt", "dark-default": the suffix of the look's pictures.
inline QString lookName(const Look& look) {
    const QString appearance = look.appearance == ui::theme::Appearance::dark
                                   ? QStringLiteral("dark")
                                   : QStringLiteral("light");
    return look.points > 0 ? QStringLiteral("%1-%2pt").arg(appearance).arg(look.points)
                           : appearance + QStringLiteral("-default");
}

// The parameterised test's name of a look ("light_12pt").
inline std::string lookTestName(const ::testing::TestParamInfo<Look>& info) {
    return lookName(info.param).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
}

// The desktop's own font, 12 and 15 pt, each light and dark.
inline auto everyLook() {
    using ui::theme::Appearance;
    return ::testing::Values(Look{Appearance::light, 0}, Look{Appearance::dark, 0},
                             Look{Appearance::light, 12}, Look{Appearance::dark, 12},
                             Look{Appearance::light, 15}, Look{Appearance::dark, 15});
}

// Puts `look` on the application while it lives, then the standard font and the light appearance.
class LookScope {
public:
    explicit LookScope(const Look& look) : savedFont_(QApplication::font()) {
        if (look.points > 0) {
            QFont font = savedFont_;
            font.setPointSizeF(look.points);
            QApplication::setFont(font);
        }
        ui::theme::setAppearance(look.appearance);
        ui::theme::applyToApplication(*qApp);
    }
    ~LookScope() {
        QApplication::setFont(savedFont_);
        ui::theme::setAppearance(ui::theme::Appearance::light);
        ui::theme::applyToApplication(*qApp);
    }
    LookScope(const LookScope&) = delete;
    LookScope& operator=(const LookScope&) = delete;

private:
    QFont savedFont_;
};

}  // namespace vk::test
