// The figure beside the tray icon in the room a panel gives it: whole, shorter, or not at all,
// and never a text that reads as another number.

#include "platform/tray/TrayFigure.h"

#include <gtest/gtest.h>

namespace vk::test {
namespace {

struct FormsCase {
    const char* figure;
    QStringList forms;
};

class TrayFigureForms : public ::testing::TestWithParam<FormsCase> {};

TEST_P(TrayFigureForms, ShortenTowardZeroKeepingTheUnit) {
    EXPECT_EQ(TrayFigure::forms(QString::fromUtf8(GetParam().figure)), GetParam().forms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrayFigureForms,
    ::testing::Values(FormsCase{"$0.00", {"$0.00", "$0"}}, FormsCase{"$49.99", {"$49.99", "$49"}},
                      // Toward zero: never "$12.4k" for less than 12,400.
                      FormsCase{"$12,399.99", {"$12,399.99", "$12,399", "$12.3k", "$12k"}},
                      FormsCase{"$12,000.50", {"$12,000.50", "$12,000", "$12k"}},
                      FormsCase{"$999,999.99", {"$999,999.99", "$999,999", "$999.9k", "$999k"}},
                      FormsCase{"$1,234,567.89", {"$1,234,567.89", "$1,234,567", "$1.2M", "$1M"}},
                      FormsCase{"-$5,250.00", {"-$5,250.00", "-$5,250", "-$5.2k", "-$5k"}},
                      FormsCase{"\u00a51,200", {"\u00a51,200", "\u00a51.2k", "\u00a51k"}},
                      FormsCase{"1,200.00 XYZ",
                                {"1,200.00 XYZ", "1,200 XYZ", "1.2k XYZ", "1k XYZ"}},
                      FormsCase{"\u2026", {"\u2026"}}, FormsCase{"\u2014", {"\u2014"}}));

TEST(TrayFigureFit, TakesTheFullestFormThatFitsAndNeverCuts) {
    const QString figure = QStringLiteral("$12,399.99");
    const int height = 22;
    const int natural = TrayFigure::naturalPixelSize(height);
    const int whole = TrayFigure::widthFor(figure, natural);

    // Room for all of it: the figure at the panel's size.
    const auto wide = TrayFigure::fit(figure, QSize(whole, height));
    ASSERT_TRUE(wide);
    EXPECT_EQ(*wide, (TrayFigure::Fit{figure, natural}));

    // A little less: smaller letters before a shorter form.
    const auto snug = TrayFigure::fit(figure, QSize(whole - 4, height));
    ASSERT_TRUE(snug);
    EXPECT_EQ(snug->text, figure);
    EXPECT_LT(snug->pixelSize, natural);

    // Whatever the room, what is chosen fits it and is one of the figure's forms.
    for (int width = 1; width <= whole; ++width) {
        const auto fit = TrayFigure::fit(figure, QSize(width, height));
        if (fit) {
            EXPECT_LE(TrayFigure::widthFor(fit->text, fit->pixelSize), width);
            EXPECT_GE(fit->pixelSize, TrayFigure::smallestPixelSize(height));
            EXPECT_TRUE(TrayFigure::forms(figure).contains(fit->text)) << width;
        }
    }
    // Too little room for any form: nothing.
    EXPECT_FALSE(TrayFigure::fit(figure, QSize(8, height)));
    EXPECT_FALSE(TrayFigure::fit(QString(), QSize(100, height)));
}

// Whether the figure's docked window stays in the cell a tray gives it: only where some form of
// the figure can be read there; otherwise it is withdrawn rather than left as an empty cell.
TEST(TrayFigureFit, ACellIsUsedOnlyWhereAFormOfTheFigureCanBeRead) {
    // The figure of an application with nothing connected, as on a new user's panel.
    const QString figure = QStringLiteral("$0.00");
    const int height = 22;
    const QSize asked(TrayFigure::widthFor(figure, TrayFigure::naturalPixelSize(height)), height);
    struct Case {
        const char* name;
        QSize given;
        bool readable;
    };
    const Case cases[] = {
        // A tray that gives what was asked (trayer, Xfce's tray with square items off).
        {"the cell asked for", asked, true},
        // A panel a little taller than asked: the figure at its size.
        {"a little taller", QSize(asked.width(), height + 4), true},
        // A cell too small for even the shortest form (Xfce's square items).
        {"too small for any form", QSize(8, height), false},
        // A large square cell the tray shrinks to its icon size (LXQt's).
        {"a large cell shrunk to an icon", QSize(128, 128), false},
    };
    // The large cell would hold the figure shown at its size: the shrinking rules it out.
    ASSERT_TRUE(TrayFigure::fit(figure, QSize(128, 128)).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrayFigure::readableIn(figure, asked, c.given), c.readable);
    }
}

}  // namespace
}  // namespace vk::test
