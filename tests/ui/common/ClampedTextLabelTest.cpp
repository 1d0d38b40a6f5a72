#include "ui/common/ClampedTextLabel.h"

#include "ui/UiTestSupport.h"

namespace vk::test {
namespace {

const QString longText = QStringLiteral(
    "RevenueCat did not return complete subscription identifiers for every included project, so "
    "the combined metric cannot be shown without counting a subscription twice.");

TEST(ClampedTextLabelTest, WrapsAtWordsAndEndsTheLastAllowedLineInAnEllipsis) {
    ui::ClampedTextLabel label(longText, 2);
    const int width = label.fontMetrics().averageCharWidth() * 30;

    const QStringList lines = label.displayedLines(width);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(longText.startsWith(lines[0])) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    for (const QString& line : lines) {
        EXPECT_LE(label.fontMetrics().horizontalAdvance(line), width) << line.toStdString();
    }
    EXPECT_EQ(label.heightForWidth(width), 2 * label.fontMetrics().lineSpacing());

    // Wide enough for all of it: one line, nothing cut; nothing at all for no text.
    const QStringList whole =
        label.displayedLines(label.fontMetrics().horizontalAdvance(longText) + 4);
    EXPECT_EQ(whole, QStringList{longText});
    EXPECT_TRUE(ui::ClampedTextLabel(QString(), 2).displayedLines(width).isEmpty());

    // Text that fits in the allowed lines is shown whole.
    ui::ClampedTextLabel roomy(longText, 20);
    EXPECT_EQ(roomy.displayedLines(width).join(QLatin1Char(' ')).simplified(),
              longText.simplified());
    EXPECT_EQ(label.accessibleName(), longText);
}

}  // namespace
}  // namespace vk::test
