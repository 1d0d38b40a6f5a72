#include "ui/common/AppearanceMonitor.h"
#include "ui/common/Icons.h"
#include "ui/common/StatusColors.h"
#include "ui/common/Theme.h"

#include "ui/UiTestSupport.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

namespace vk::test {
namespace {

using ui::theme::Appearance;
namespace theme = ui::theme;

// Puts the light look back whatever a test switched to.
struct AppearanceGuard {
    ~AppearanceGuard() { theme::setAppearance(Appearance::light); }
};

TEST(ThemeTest, EveryTextColourReadsOnEveryBackgroundInBothLooks) {
    AppearanceGuard guard;
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        theme::setAppearance(look);
        const struct {
            const char* name;
            QColor color;
        } texts[] = {
            {"brown", theme::brown()},
            {"secondary", theme::secondaryText()},
            {"gold", theme::gold()},
            {"error", theme::errorRed()},
            {"green", ui::status_colors::green()},
            {"orange", ui::status_colors::orange()},
            {"blue", ui::status_colors::blue()},
            {"purple", ui::status_colors::purple()},
            {"pink", ui::status_colors::pink()},
            {"cyan", ui::status_colors::cyan()},
            {"teal", ui::status_colors::teal()},
        };
        const struct {
            const char* name;
            QColor color;
        } backgrounds[] = {
            {"cream", theme::cream()},
            {"card", theme::cardCream()},
            {"field", theme::fieldBackground()},
        };
        for (const auto& text : texts) {
            for (const auto& back : backgrounds) {
                EXPECT_GE(theme::contrastRatio(text.color, back.color), 4.5)
                    << (look == Appearance::dark ? "dark " : "light ") << text.name << " on "
                    << back.name;
            }
        }
        // The palette the application gets pairs our backgrounds with our texts only.
        const QPalette palette = theme::palette();
        for (const auto& [text, back] : {std::pair{QPalette::WindowText, QPalette::Window},
                                         std::pair{QPalette::Text, QPalette::Base},
                                         std::pair{QPalette::ButtonText, QPalette::Button},
                                         std::pair{QPalette::HighlightedText, QPalette::Highlight},
                                         std::pair{QPalette::ToolTipText, QPalette::ToolTipBase}}) {
            EXPECT_GE(theme::contrastRatio(palette.color(text), palette.color(back)), 4.5)
                << (look == Appearance::dark ? "dark " : "light ") << text << " on " << back;
        }
    }
    // The two looks differ where it matters: dark backgrounds under light text.
    theme::setAppearance(Appearance::dark);
    EXPECT_LT(theme::cream().lightnessF(), 0.2);
    EXPECT_GT(theme::brown().lightnessF(), 0.8);
}

// Views built in one look and brought to the other by `restyle` end exactly as if they had been
// built in it: palettes, style sheets and symbol tints alike, and back again.
TEST(ThemeTest, RestyleCarriesABuiltViewToTheOtherLookAndBack) {
    AppearanceGuard guard;
    struct Built {
        std::unique_ptr<QWidget> root;
        QLabel* label;
        QPushButton* button;
        QLabel* symbol;
        QListWidget* list;
    };
    const auto build = [] {
        Built built{std::make_unique<QWidget>(), nullptr, nullptr, nullptr, nullptr};
        theme::applyWindowBackground(built.root.get());
        auto* layout = new QVBoxLayout(built.root.get());
        built.label = theme::makeLabel(QStringLiteral("Total"), theme::TextStyle::body,
                                       theme::secondaryText(), built.root.get());
        built.button = new QPushButton(QStringLiteral("Connect"), built.root.get());
        theme::stylePrimaryButton(built.button);
        built.symbol = new QLabel(built.root.get());
        ui::icons::setSymbol(built.symbol, QStringLiteral("sum"), 16, theme::gold());
        built.list = new QListWidget(built.root.get());
        ui::icons::setSymbol(new QListWidgetItem(QStringLiteral("Overview"), built.list),
                             QStringLiteral("sum"), 16, theme::brown());
        layout->addWidget(built.label);
        layout->addWidget(built.button);
        layout->addWidget(built.symbol);
        layout->addWidget(built.list);
        return built;
    };
    theme::setAppearance(Appearance::light);
    Built light = build();
    theme::setAppearance(Appearance::dark);
    const Built dark = build();

    theme::restyle(light.root.get(), Appearance::light);
    for (const QPalette::ColorRole role :
         {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text, QPalette::Button,
          QPalette::ButtonText, QPalette::Highlight, QPalette::HighlightedText}) {
        EXPECT_EQ(light.root->palette().color(role), dark.root->palette().color(role)) << role;
    }
    EXPECT_EQ(light.label->palette().color(QPalette::WindowText), theme::secondaryText());
    EXPECT_EQ(light.button->styleSheet(), dark.button->styleSheet());
    EXPECT_EQ(light.symbol->property(ui::icons::symbolTintProperty).value<QColor>(), theme::gold());
    EXPECT_EQ(light.list->item(0)->data(ui::icons::symbolTintRole).value<QColor>(), theme::brown());

    theme::setAppearance(Appearance::light);
    const Built lightAgain = build();
    theme::restyle(light.root.get(), Appearance::dark);
    EXPECT_EQ(light.button->styleSheet(), lightAgain.button->styleSheet());
    EXPECT_EQ(light.label->palette().color(QPalette::WindowText),
              lightAgain.label->palette().color(QPalette::WindowText));
}

TEST(AppearanceMonitorTest, TheStatedPreferenceWinsAndTheDesktopPaletteDecidesOtherwise) {
    using Preference = ui::AppearanceMonitor::Preference;
    const QPalette lightDesktop(QColor(0xE0, 0xE0, 0xE0), QColor(0xF5, 0xF5, 0xF5));
    const QPalette darkDesktop(QColor(0x40, 0x40, 0x40), QColor(0x2B, 0x2B, 0x2B));
    const struct {
        std::optional<Preference> preference;
        const QPalette* desktop;
        Appearance expected;
    } cases[] = {
        {Preference::dark, &lightDesktop, Appearance::dark},
        {Preference::light, &darkDesktop, Appearance::light},
        {Preference::none, &darkDesktop, Appearance::dark},
        {Preference::none, &lightDesktop, Appearance::light},
        {std::nullopt, &darkDesktop, Appearance::dark},
        {std::nullopt, &lightDesktop, Appearance::light},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::AppearanceMonitor::decide(c.preference, *c.desktop), c.expected);
    }
}

// A settings portal of our own on the test's private session bus.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint scheme = 1;

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group == QLatin1String("org.freedesktop.appearance") &&
            key == QLatin1String("color-scheme")) {
            // Portals answer with the value wrapped once more.
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        }
        return QDBusVariant(QString());
    }
};

TEST(AppearanceMonitorTest, FollowsThePortalsColorSchemeAndItsChanges) {
    QDBusConnection portalBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
    if (!portalBus.isConnected()) {
        GTEST_SKIP() << "no session bus";
    }
    FakePortal portal;
    ASSERT_TRUE(portalBus.registerObject(QString::fromLatin1(ui::AppearanceMonitor::portalPath),
                                         &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(
        portalBus.registerService(QString::fromLatin1(ui::AppearanceMonitor::portalService)));

    const QPalette lightDesktop(QColor(0xE0, 0xE0, 0xE0), QColor(0xF5, 0xF5, 0xF5));
    ui::AppearanceMonitor monitor(QDBusConnection::sessionBus(), lightDesktop);
    EXPECT_EQ(monitor.appearance(), Appearance::light);
    QSignalSpy changes(&monitor, &ui::AppearanceMonitor::appearanceChanged);
    monitor.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changes.isEmpty(); }, 10000));
    EXPECT_EQ(monitor.appearance(), Appearance::dark);

    // The desktop switches to light, states no preference (the light desktop palette decides:
    // no change), then asks for dark again.
    for (const uint scheme : {2U, 0U, 1U}) {
        QDBusMessage changed = QDBusMessage::createSignal(
            QString::fromLatin1(ui::AppearanceMonitor::portalPath),
            QString::fromLatin1(ui::AppearanceMonitor::settingsInterface),
            QStringLiteral("SettingChanged"));
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                << QVariant::fromValue(QDBusVariant(scheme));
        ASSERT_TRUE(portalBus.send(changed));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 3; }, 10000));
    EXPECT_EQ(changes[1].at(0).value<Appearance>(), Appearance::light);
    EXPECT_EQ(changes[2].at(0).value<Appearance>(), Appearance::dark);
    portalBus.unregisterService(QString::fromLatin1(ui::AppearanceMonitor::portalService));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
}

}  // namespace
}  // namespace vk::test

#include "ThemeTest.moc"
