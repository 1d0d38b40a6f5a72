// The host's windows in the desktop's appearance: the widgets and the gallery follow the desktop's
// light or dark colour scheme live, with readable texts, and the gallery fits its window at the
// desktop's font sizes.
#include "widgets/host/HostAppearance.h"

#include "widgets/WidgetTestSupport.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "common/TestCeiling.h"
#include "platform/AppearanceMonitor.h"
#include "snapshot/VembaKroltWidgetSnapshotStore.h"
#include "ui/ScreenAudit.h"
#include "ui/ScreenLooks.h"
#include "widgets/host/DesktopWidgetWindow.h"
#include "widgets/host/WidgetGallery.h"
#include "widgets/host/WidgetHost.h"

#include <string>
#include <tuple>
#include <vector>

namespace vk::test {
namespace {

const QString totalRevenueKind = QStringLiteral("VembaKrolt.TotalRevenue");

// Puts each finding on an indented line of its own, starting with a line break so that the list
// can follow other words in a test message. No findings give an empty text.
std::string findingLines(const std::vector<AuditFinding>& findings) {
    std::string text;
    for (const AuditFinding& finding : findings) {
        text += "\n  " + finding.what;
    }
    return text;
}

// The widgets draw their secondary texts (period, sync status) softened towards the window
// colour: both those and the main texts must stay readable.
double weakestTextContrast(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    // Takes a QColor getter such as redF and mixes 62% of the text colour with 38% of the window
    // colour. Black text on a window channel of 0.96 becomes about 0.36, a dark grey.
    const auto share = [&](auto channel) {
        return (text.*channel)() * 0.62 + (window.*channel)() * 0.38;
    };
    const QColor secondary = QColor::fromRgbF(static_cast<float>(share(&QColor::redF)),
                                              static_cast<float>(share(&QColor::greenF)),
                                              static_cast<float>(share(&QColor::blueF)));
    // Returns the lowest of three ratios, main text, secondary text and button text, so one
    // comparison with 4.5 covers them all.
    return std::min({ui::theme::contrastRatio(text, window),
                     ui::theme::contrastRatio(secondary, window),
                     ui::theme::contrastRatio(palette.color(QPalette::ButtonText),
                                              palette.color(QPalette::Button))});
}

TEST(HostAppearanceTest, TheDesktopsPaletteIsKeptWhenItIsOfTheAppearanceElseAReadableOne) {
    const QPalette lightDesktop(QColor(0xE0, 0xE0, 0xE0), QColor(0xF5, 0xF5, 0xF5));
    const QPalette darkDesktop(QColor(0x40, 0x40, 0x40), QColor(0x2B, 0x2B, 0x2B));
    // A desktop palette is kept when its own lightness agrees with the appearance asked for. The
    // two mixed rows stand for a desktop whose palette contradicts the scheme, where a replacement
    // is due.
    const struct {
        Appearance appearance;
        const QPalette* desktop;
        bool kept;
    } cases[] = {
        {Appearance::light, &lightDesktop, true},
        {Appearance::dark, &darkDesktop, true},
        {Appearance::dark, &lightDesktop, false},
        {Appearance::light, &darkDesktop, false},
    };
    for (const auto& c : cases) {
        const QPalette palette = HostAppearance::palette(c.appearance, *c.desktop);
        // Works in both directions: a kept palette must have the desktop's window colour, and a
        // replaced one must differ from it.
        EXPECT_EQ(palette.color(QPalette::Window) == c.desktop->color(QPalette::Window), c.kept);
        // With no scheme given, decide() has just the palette to go by. Whichever palette was
        // returned must therefore be recognised as the requested appearance.
        EXPECT_EQ(AppearanceMonitor::decide(std::nullopt, palette), c.appearance);
        if (!c.kept) {
            // Contrast is demanded of the replacement alone, since a kept palette has the colours
            // the desktop chose.
            EXPECT_GE(weakestTextContrast(palette), 4.5);
        }
    }
}

class WidgetHostAppearanceTest : public ::testing::Test {
protected:
    // The app group suite is shared storage that can outlast a test, so a snapshot left in it by
    // an earlier one is removed first.
    void SetUp() override { openAppGroupSuite()->remove(snapshotKey); }

    // Placements go into a file in the temporary directory, so each test starts with no widgets
    // placed and the real settings stay untouched.
    PlacedWidgets settings() const {
        return PlacedWidgets(
            std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("host.conf"))));
    }

    QTemporaryDir dir_;
};

// The window colour a window is painted in, and every text of it readable on what lies behind it.
void expectLooks(QWidget* window, const QWidget* background, Appearance appearance,
                 const QString& picture) {
    // One grab serves both colour checks, so they judge the same painted frame. It is measured in
    // device pixels, hence the ratio passed along with it.
    const QImage grabbed = window->grab().toImage();
    const QColor painted = paintedBackground(grabbed, background, grabbed.devicePixelRatio());
    EXPECT_EQ(painted, QApplication::palette().color(QPalette::Window))
        << window->objectName().toStdString();
    // Needed beside the comparison above: if the application palette itself were of the wrong
    // scheme, window and palette would still agree, and this check on lightness would fail.
    EXPECT_EQ(painted.lightnessF() < 0.5, appearance == Appearance::dark)
        << window->objectName().toStdString() << " " << painted.name().toStdString();
    const std::vector<AuditFinding> findings = auditTexts(window);
    EXPECT_TRUE(findings.empty()) << picture.toStdString() << findingLines(findings);
    EXPECT_TRUE(saveScreenshot(window, picture));
}

TEST_F(WidgetHostAppearanceTest, TheWidgetsAndTheGalleryTurnDarkAndBackWithTheDesktop) {
    // The record is saved before the host starts, so the widget has a figure to show from its
    // first load.
    VembaKroltWidgetSnapshotStore(openAppGroupSuite())
        .save(publishedSnapshot(QDateTime::currentDateTimeUtc()));
    // No portal answers on this bus: the desktop's palette (light here) decides until the portal
    // announces a scheme.
    const HostAppearance appearance(QDBusConnection::sessionBus());
    ASSERT_EQ(appearance.appearance(), Appearance::light);
    // The monitor is a child object of the appearance. The test needs it to hand over the portal's
    // announcements itself.
    auto* monitor = appearance.findChild<AppearanceMonitor*>();
    ASSERT_NE(monitor, nullptr);
    WidgetHost host(builtPlugin(), settings());
    host.start();
    host.addWidget(totalRevenueKind, WidgetFamily::systemMedium);
    WidgetGallery gallery(host);
    gallery.show();
    // front() needs at least one window, so the widget has to be added first.
    DesktopWidgetWindow* window = host.windows().front();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The view may not exist yet, hence the null test before its label is read. Seeing the
            // published total proves that the record has been loaded and shown, so the pictures
            // below are not of an empty widget.
            return window->view() != nullptr &&
                   labelText(window->view(), QStringLiteral("widget.amount")) ==
                       QStringLiteral("€9,876.54");
        },
        vk::test::waitCeiling()));
    expectLooks(window, window->view(), Appearance::light, QStringLiteral("widget-light"));
    expectLooks(&gallery, &gallery, Appearance::light, QStringLiteral("gallery-light"));

    // The desktop turns dark, then light again: the portal's change announcements (1 and 2), as
    // the bus delivers them (the subscription itself is the monitor's own test's).
    for (const auto& [scheme, expected, name] :
         {std::tuple{1U, Appearance::dark, QStringLiteral("dark")},
          std::tuple{2U, Appearance::light, QStringLiteral("light-again")}}) {
        // The U suffix in the table matters: it makes the variant hold an unsigned int, the type
        // the portal uses for this setting. Ending on light again shows that the change works both
        // ways.
        monitor->onSettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                  QStringLiteral("color-scheme"),
                                  QDBusVariant(QVariant::fromValue(scheme)));
        // Checked with no event loop in between, so the decision itself has to be made within the
        // call above.
        EXPECT_EQ(appearance.appearance(), expected);
        // The windows take the new palette on the event loop's next turn.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return window->view()->palette().color(QPalette::Window) ==
                       QApplication::palette().color(QPalette::Window);
            },
            vk::test::waitCeiling()));
        expectLooks(window, window->view(), expected, QStringLiteral("widget-") + name);
        expectLooks(&gallery, &gallery, expected, QStringLiteral("gallery-") + name);
    }
}

// The gallery at the desktop's own font, 12 and 15 pt, light and dark: the descriptions wrap,
// every "Add" button is in view and nothing needs scrolling sideways.
class WidgetGalleryFitTest : public ::testing::TestWithParam<Look> {
protected:
    // Font and palette belong to the whole application, so they are saved before being changed and
    // put back in TearDown. Otherwise one look would carry over into the tests that follow. A
    // point size of zero or less keeps the desktop's own font.
    void SetUp() override {
        savedFont_ = QApplication::font();
        savedPalette_ = QApplication::palette();
        if (GetParam().points > 0) {
            QFont font = savedFont_;
            font.setPointSizeF(GetParam().points);
            QApplication::setFont(font);
        }
        QApplication::setPalette(HostAppearance::palette(GetParam().appearance, savedPalette_));
    }
    void TearDown() override {
        QApplication::setFont(savedFont_);
        QApplication::setPalette(savedPalette_);
    }

    QTemporaryDir dir_;
    QFont savedFont_;
    QPalette savedPalette_;
};

TEST_P(WidgetGalleryFitTest, TheGalleryFitsItsWindow) {
    WidgetHost host(
        builtPlugin(),
        PlacedWidgets(std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("host.conf")))));
    host.start();
    host.addWidget(totalRevenueKind, WidgetFamily::systemLarge);
    WidgetGallery gallery(host);
    gallery.show();
    // Sizes are final only once the window is on screen and the events still queued have been
    // handled. Measuring earlier could judge a layout that is about to change.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery, vk::test::waitCeiling()));
    QApplication::processEvents();

    std::vector<AuditFinding> findings = auditFit(&gallery);
    // Both audits go into one list, so a failure reports fit and text problems together.
    for (AuditFinding& finding : auditTexts(&gallery)) {
        findings.push_back(std::move(finding));
    }
    EXPECT_TRUE(findings.empty()) << findingLines(findings);

    const auto* scroll =
        gallery.findChild<QScrollArea*>(QStringLiteral("widgetHost.gallery.scroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    // A hidden scroll bar does not prove that the content fits, as a bar can be switched off while
    // the content is cut. Comparing the widths settles it.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    int adds = 0;
    for (const QPushButton* add : gallery.findChildren<QPushButton*>()) {
        if (!add->objectName().startsWith(QLatin1String("widgetHost.gallery.add."))) {
            continue;
        }
        ++adds;
        const QRect room = visibleRoom(add);
        // Mapped to the gallery's coordinates so that it can be compared with the visible room.
        // Only left and right count, because the list may scroll up and down.
        const QRect own(add->mapTo(&gallery, QPoint()), add->size());
        EXPECT_TRUE(own.left() >= room.left() && own.right() <= room.right())
            << add->objectName().toStdString();
    }
    // Four kinds by three sizes and two by two make 16. The count also keeps the loop from passing
    // with nothing checked if the buttons' object names change.
    EXPECT_EQ(adds, 16) << "four kinds in three sizes, two in two";
    for (const QLabel* label : gallery.findChildren<QLabel*>()) {
        // Length singles out the descriptions: beyond 60 characters a label has to wrap, or it
        // would widen the gallery at large fonts.
        if (label->text().length() > 60) {
            EXPECT_TRUE(label->wordWrap()) << label->text().toStdString();
        }
    }
    EXPECT_TRUE(saveScreenshot(&gallery, QStringLiteral("gallery-") + lookName(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Looks, WidgetGalleryFitTest, everyLook(), lookTestName);

}  // namespace
}  // namespace vk::test
