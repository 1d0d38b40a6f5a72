/*
 * Checks the theme's light and dark looks and the monitor that chooses between them. The look is
 * shared state: `setAppearance` switches it and the colour functions then answer for the new look,
 * so colours are read after the switch and guard objects put the light look back. Views already
 * built change over through `restyle`, which is told the look they come from and so has to follow
 * the switch. The monitor is tested first by its decision alone, then against a settings portal
 * played over D-Bus.
 */
#include "platform/AppearanceMonitor.h"
#include "ui/common/Icons.h"
#include "ui/common/StatusColors.h"
#include "ui/common/Theme.h"

#include "ui/UiTestSupport.h"

#include <QCheckBox>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

namespace vk::test {
namespace {

using ui::theme::Appearance;
namespace theme = ui::theme;

// Puts the light look back whatever a test switched to.
struct AppearanceGuard {
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the next
    // test still starts in the light look.
    ~AppearanceGuard() { theme::setAppearance(Appearance::light); }
};

TEST(ThemeTest, EveryTextColourReadsOnEveryBackgroundInBothLooks) {
    AppearanceGuard guard;
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        theme::setAppearance(look);
        // Filled inside the loop and after the switch, because the table holds colours by value:
        // built once before the loop, it would test the same look twice.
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
                // 4.5 is the least contrast WCAG asks of text of ordinary size at level AA. The 11
                // texts on 3 backgrounds make 33 pairs in each look, and the message names the
                // pair that falls short.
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
    // Lightness runs from 0 to 1. The contrast checks above would also pass if the dark look
    // simply repeated the light one; these two bounds rule that out.
    EXPECT_LT(theme::cream().lightnessF(), 0.2);
    EXPECT_GT(theme::brown().lightnessF(), 0.8);
}

// Views built in one look and brought to the other by `restyle` end exactly as if they had been
// built in it: palettes, style sheets and symbol tints alike, and back again.
TEST(ThemeTest, RestyleCarriesABuiltViewToTheOtherLookAndBack) {
    AppearanceGuard guard;
    // One view with a sample of each way a colour is kept: in a palette, in a style sheet, and as
    // the tint of a symbol on a label or a list item. `root` owns the widgets through their parent
    // links, so the plain pointers last just as long as it does, also when a Built is moved.
    struct Built {
        std::unique_ptr<QWidget> root;
        QLabel* label;
        QPushButton* button;
        QLabel* symbol;
        QListWidget* list;
    };
    // Takes its colours from whichever look is current at the call, so the same function makes
    // both the view to restyle and the reference to compare it with.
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
        // Given a list as its parent, the new item is appended to it and owned by it; the checks
        // below find it again as item 0.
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

    // The current look is already dark, the one to reach; the argument names the look the view was
    // built in, which the current state no longer tells.
    theme::restyle(light.root.get(), Appearance::light);
    for (const QPalette::ColorRole role :
         {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text, QPalette::Button,
          QPalette::ButtonText, QPalette::Highlight, QPalette::HighlightedText}) {
        EXPECT_EQ(light.root->palette().color(role), dark.root->palette().color(role)) << role;
    }
    EXPECT_EQ(light.label->palette().color(QPalette::WindowText), theme::secondaryText());
    EXPECT_EQ(light.button->styleSheet(), dark.button->styleSheet());
    // A label keeps the tint in a property and a list item under a data role, so both places are
    // checked. The colour functions answer for the dark look here, so a tint left at its light
    // shade would fail.
    EXPECT_EQ(light.symbol->property(ui::icons::symbolTintProperty).value<QColor>(), theme::gold());
    EXPECT_EQ(light.list->item(0)->data(ui::icons::symbolTintRole).value<QColor>(), theme::brown());

    theme::setAppearance(Appearance::light);
    // A fresh reference for the way back: `light` has been restyled once, so no untouched light
    // view is left to compare with.
    const Built lightAgain = build();
    theme::restyle(light.root.get(), Appearance::dark);
    EXPECT_EQ(light.button->styleSheet(), lightAgain.button->styleSheet());
    EXPECT_EQ(light.label->palette().color(QPalette::WindowText),
              lightAgain.label->palette().color(QPalette::WindowText));
}

// Two shades that are one colour in the light look and two in the dark one each come back as their
// own dark shade, whichever was handed out first; and a view's own style sheet is made afresh from
// the current colours rather than rewritten.
TEST(ThemeTest, RestyleKeepsShadesThatMeetInOneLookApartAndRemakesStyleSheets) {
    AppearanceGuard guard;
    theme::setAppearance(Appearance::light);
    // Both tones are asked for with this one light shade and differ only in the dark one, so the
    // light value alone could not say which dark shade belongs to which label. `second` may
    // therefore come back slightly off the shared shade, which the last check allows within a
    // contrast of 1.05.
    const QColor shared(0x55, 0x66, 0x77);
    const QColor first = theme::tone(shared, QColor(0x11, 0x22, 0x33));
    const QColor second = theme::tone(shared, QColor(0xCC, 0xDD, 0xEE));
    QWidget root;
    auto* one = theme::makeLabel(QStringLiteral("One"), theme::TextStyle::body, first, &root);
    auto* two = theme::makeLabel(QStringLiteral("Two"), theme::TextStyle::body, second, &root);
    auto* card = new QFrame(&root);
    // Takes a function rather than finished text, because `restyle` needs to make the sheet again
    // later. This one captures nothing; whatever such a function held by reference would have to
    // live as long as the card can be restyled.
    theme::setStyleSheet(card, [] {
        return QStringLiteral("QFrame { background-color: %1; }")
            .arg(theme::css(theme::cardCream()));
    });

    theme::setAppearance(Appearance::dark);
    theme::restyle(&root, Appearance::light);
    EXPECT_EQ(one->palette().color(QPalette::WindowText), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(two->palette().color(QPalette::WindowText), QColor(0xCC, 0xDD, 0xEE));
    EXPECT_EQ(
        card->styleSheet(),
        QStringLiteral("QFrame { background-color: %1; }").arg(theme::css(theme::cardCream())));

    theme::setAppearance(Appearance::light);
    theme::restyle(&root, Appearance::dark);
    // Compared with the colours as `tone` handed them out, not with `shared`, since a tone need
    // not equal the shade it was asked for.
    EXPECT_EQ(one->palette().color(QPalette::WindowText), first);
    EXPECT_EQ(two->palette().color(QPalette::WindowText), second);
    // Both still read as the colour they were given, to the eye.
    EXPECT_LT(theme::contrastRatio(second, shared), 1.05);
}

// The application's look in place for one test, and the light look and the standard text size
// back after it.
struct ApplicationLookGuard {
    // Read when the guard is created, so the guard has to stand before the first change of the
    // application font. The destructor then sets the light look before applying it, as applying
    // hands out the look that is current at that moment.
    QFont font = QApplication::font();
    ~ApplicationLookGuard() {
        QApplication::setFont(font);
        theme::setAppearance(Appearance::light);
        theme::applyToApplication(*qApp);
    }
};

// The strongest contrast against `background` along the middle row of the first quarter of an
// unticked indicator: its outline, as drawn.
double outlineContrast(const QImage& image, const QRect& indicator, const QColor& background) {
    // Starts at 1, the contrast of a colour with itself and the lowest there is. For an indicator
    // 16 wide with its left edge at 20, columns 20 to 24 are read, which crosses the left side of
    // the outline; the strongest pixel counts because smoothed edges are paler. Widget coordinates
    // serve as pixel coordinates here, which needs a device pixel ratio of 1.
    double strongest = 1;
    const int row = indicator.center().y();
    for (int x = indicator.left(); x <= indicator.left() + indicator.width() / 4; ++x) {
        strongest =
            std::max(strongest, theme::contrastRatio(QColor(image.pixel(x, row)), background));
    }
    return strongest;
}

TEST(ThemeTest, UntickedCheckBoxesAndRadioButtonsStandOutInBothLooksAndGrowWithTheText) {
    ApplicationLookGuard guard;
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        theme::setAppearance(look);
        // The check boxes and radio buttons below get no styling of their own, so their look has
        // to come from the application; switching the look alone would not bring it there.
        theme::applyToApplication(*qApp);
        // On the window and on a card, as settings show them.
        QWidget window;
        theme::applyWindowBackground(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        auto* card = theme::makeCard(&window);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(20, 20, 20, 20);
        auto* windowBox = new QCheckBox(QStringLiteral("Play a sound"), &window);
        auto* windowRadio = new QRadioButton(QStringLiteral("Today"), &window);
        auto* cardBox = new QCheckBox(QStringLiteral("Stripe"), card);
        auto* cardRadio = new QRadioButton(QStringLiteral("This month"), card);
        layout->addWidget(windowBox);
        layout->addWidget(windowRadio);
        cardLayout->addWidget(cardBox);
        cardLayout->addWidget(cardRadio);
        layout->addWidget(card);
        window.resize(320, 240);
        window.show();
        // Lets the layout and the show events go through, so that the positions read below are the
        // ones in the picture.
        QApplication::processEvents();
        const QImage image = window.grab().toImage();
        // Both samples come from bare margins 20 pixels wide: (4, 4) lies in the window's, and 6
        // pixels in from the card's left edge lies in the card's, clear of its border. The two
        // asserts make sure of it before any outline is measured against them.
        const QColor windowBack(image.pixel(4, 4));
        const QColor cardBack(
            image.pixel(card->geometry().left() + 6, card->geometry().center().y()));
        ASSERT_EQ(windowBack, theme::cream());
        ASSERT_EQ(cardBack, theme::cardCream());
        for (const auto& [control, background] :
             {std::pair<QAbstractButton*, QColor>{windowBox, windowBack},
              {windowRadio, windowBack},
              {cardBox, cardBack},
              {cardRadio, cardBack}}) {
            // The style needs the control's rectangle, font and state to place the indicator. It
            // answers in the control's own coordinates, hence the shift: an indicator at (0, 3) in
            // a control at (20, 20) of the window is found at (20, 23) in the picture.
            QStyleOptionButton option;
            option.initFrom(control);
            const bool radio = qobject_cast<QRadioButton*>(control) != nullptr;
            const QRect indicator = control->style()
                                        ->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                               : QStyle::SE_CheckBoxIndicator,
                                                         &option, control)
                                        .translated(control->mapTo(&window, QPoint(0, 0)));
            // 3 is the WCAG minimum for the parts that make a control recognisable, lower than the
            // 4.5 for text.
            EXPECT_GE(outlineContrast(image, indicator, background), 3.0)
                << (look == Appearance::dark ? "dark " : "light ") << control->text().toStdString();
        }
        saveScreenshot(&window, QStringLiteral("theme-indicators-") +
                                    (look == Appearance::dark ? QStringLiteral("dark")
                                                              : QStringLiteral("light")));
    }

    // A larger desktop text size makes the indicators larger.
    const auto indicatorSide = [](double points) {
        QFont font = QApplication::font();
        font.setPointSizeF(points);
        QApplication::setFont(font);
        QCheckBox box(QStringLiteral("Play a sound"));
        QRadioButton radio(QStringLiteral("Today"));
        return std::pair{
            box.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &box),
            radio.style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, &radio)};
    };
    const auto [standardBox, standardRadio] = indicatorSide(10);
    const auto [largeBox, largeRadio] = indicatorSide(15);
    // From 10 to 15 points the text grows by half, while the indicators need to grow by a quarter
    // only, which leaves room for rounding to whole pixels: a side of 16 must become at least 20.
    EXPECT_GE(largeBox, standardBox * 5 / 4);
    EXPECT_GE(largeRadio, standardRadio * 5 / 4);
}

TEST(AppearanceMonitorTest, TheStatedPreferenceWinsAndTheDesktopPaletteDecidesOtherwise) {
    using Preference = AppearanceMonitor::Preference;
    // The constructor takes the button and the window colour and derives the other roles from
    // them, which is enough to make one palette plainly light and the other plainly dark.
    const QPalette lightDesktop(QColor(0xE0, 0xE0, 0xE0), QColor(0xF5, 0xF5, 0xF5));
    const QPalette darkDesktop(QColor(0x40, 0x40, 0x40), QColor(0x2B, 0x2B, 0x2B));
    // A stated preference is paired with the opposite palette, so those rows cannot pass by
    // looking at the palette. `none` and an empty optional are different inputs that must both
    // fall back to it, each tried with both palettes.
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
        EXPECT_EQ(AppearanceMonitor::decide(c.preference, *c.desktop), c.expected);
    }
}

// A settings portal of our own on the test's private session bus.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The portal's numbers are 0 for no preference, 1 for dark and 2 for light. This is what
    // `Read` answers when asked; the later changes go out as signals sent by the test and leave it
    // at 1.
    uint scheme = 1;

public Q_SLOTS:
    // Exported as a D-Bus method under this very name and signature, so the capital letter and the
    // two string parameters are part of the protocol.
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
    // A named connection apart from `sessionBus()`, which the monitor uses, so the two sides talk
    // over the bus like separate programs.
    QDBusConnection portalBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
    if (!portalBus.isConnected()) {
        GTEST_SKIP() << "no session bus";
    }
    FakePortal portal;
    ASSERT_TRUE(portalBus.registerObject(QString::fromLatin1(AppearanceMonitor::portalPath),
                                         &portal, QDBusConnection::ExportAllSlots));
    // The object is registered before the service name is claimed, so whoever sees the name appear
    // finds the object already there to answer.
    ASSERT_TRUE(portalBus.registerService(QString::fromLatin1(AppearanceMonitor::portalService)));

    const QPalette lightDesktop(QColor(0xE0, 0xE0, 0xE0), QColor(0xF5, 0xF5, 0xF5));
    AppearanceMonitor monitor(QDBusConnection::sessionBus(), lightDesktop);
    EXPECT_EQ(monitor.appearance(), Appearance::light);
    // The spy is attached before `start`, so the first change cannot be missed. Up to here the
    // appearance came from the light palette alone; the portal's 1 then turns it dark and gives
    // the first signal.
    QSignalSpy changes(&monitor, &AppearanceMonitor::appearanceChanged);
    monitor.start();
    // Portal and monitor live in the same thread, so the wait has to keep the event loop running
    // for the question and the answer to pass. The 10000 milliseconds are a limit, not a delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changes.isEmpty(); }, 10000));
    EXPECT_EQ(monitor.appearance(), Appearance::dark);

    // The desktop switches to light, states no preference (the light desktop palette decides:
    // no change), then asks for dark again.
    for (const uint scheme : {2U, 0U, 1U}) {
        QDBusMessage changed =
            QDBusMessage::createSignal(QString::fromLatin1(AppearanceMonitor::portalPath),
                                       QString::fromLatin1(AppearanceMonitor::settingsInterface),
                                       QStringLiteral("SettingChanged"));
        // The signal carries group, key and value, with the value wrapped in one variant, where
        // the answer of `Read` has two.
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                << QVariant::fromValue(QDBusVariant(scheme));
        ASSERT_TRUE(portalBus.send(changed));
    }
    // Three signals in all: dark at the start, light for 2, nothing for 0 and dark for 1. The bus
    // keeps the order of one sender's messages, so once the last dark has come the 0 has been
    // handled too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 3; }, 10000));
    EXPECT_EQ(changes[1].at(0).value<Appearance>(), Appearance::light);
    EXPECT_EQ(changes[2].at(0).value<Appearance>(), Appearance::dark);
    portalBus.unregisterService(QString::fromLatin1(AppearanceMonitor::portalService));
    // Qt keeps a named connection open until it is closed by name; `portalBus` is only a handle to
    // it.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
}

}  // namespace
}  // namespace vk::test

#include "ThemeTest.moc"
