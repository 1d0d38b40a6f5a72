#include "ui/common/FigureLabel.h"

#include "platform/tray/TrayFigure.h"

#include "ui/UiTestSupport.h"

#include <QFontMetrics>

namespace vk::test {
namespace {

int advance(const ui::FigureLabel& label) {
    return QFontMetrics(label.font()).horizontalAdvance(label.text());
}

// From its preferred width down to its minimum, the label shows the fullest form that fits, at
// the largest size that fits, and never more than its width holds.
TEST(FigureLabelTest, ShrinksThenShortensButNeverCutsFromItsPreferredWidthToItsMinimum) {
    for (const QString& figure :
         {QStringLiteral("$1,234,567.89"), QStringLiteral("$1,234,567,890.12"),
          QStringLiteral("CHF 12,345,678.90"), QStringLiteral("-$12,345.67"),
          QStringLiteral("\u00a5123,456,789")}) {
        SCOPED_TRACE(figure.toStdString());
        ui::FigureLabel label;
        QFont font = label.font();
        font.setPixelSize(24);
        label.setFont(font);
        label.setFigure(figure);
        label.setAccessiblePrefix(QStringLiteral("Total revenue"));
        label.show();
        const QStringList forms = TrayFigure::forms(figure);
        ASSERT_GE(forms.size(), 2);
        EXPECT_LT(label.minimumSizeHint().width(), label.sizeHint().width());

        label.resize(label.sizeHint());
        EXPECT_EQ(label.text(), figure);
        EXPECT_EQ(label.font().pixelSize(), 24);
        EXPECT_FALSE(label.isCompact());

        qsizetype lastForm = 0;
        int lastSize = 24;
        bool shrankBeforeShortening = false;
        for (int width = label.sizeHint().width(); width >= label.minimumSizeHint().width();
             --width) {
            label.resize(width, label.sizeHint().height());
            EXPECT_LE(advance(label), label.contentsRect().width()) << width;
            const qsizetype form = forms.indexOf(label.text());
            ASSERT_GE(form, 0) << label.text().toStdString();
            // Narrower never brings back a fuller form, nor a larger size of the same form.
            EXPECT_GE(form, lastForm);
            if (form == lastForm) {
                EXPECT_LE(label.font().pixelSize(), lastSize);
            }
            shrankBeforeShortening |= form == 0 && label.font().pixelSize() < 24;
            EXPECT_GE(label.font().pixelSize(), label.floorPixelSize());
            EXPECT_GE(label.floorPixelSize(), 18);  // three quarters of 24
            lastForm = form;
            lastSize = label.font().pixelSize();
            EXPECT_EQ(label.toolTip(), figure);
            EXPECT_EQ(label.accessibleName(), QStringLiteral("Total revenue: ") + figure);
        }
        EXPECT_TRUE(shrankBeforeShortening);
        EXPECT_EQ(label.text(), forms.last());

        // Wide again: the whole figure at its own size.
        label.resize(label.sizeHint().width() + 40, label.sizeHint().height());
        EXPECT_EQ(label.text(), figure);
        EXPECT_EQ(label.font().pixelSize(), 24);
    }
}

// A new figure or a new font is fitted at once; a text that is no amount stays as it is.
TEST(FigureLabelTest, RefitsOnANewFigureOrFontAndKeepsTextsThatAreNoAmount) {
    ui::FigureLabel label;
    QFont font = label.font();
    font.setPixelSize(16);
    label.setFont(font);
    label.setFigure(QStringLiteral("$1.00"));
    label.show();
    label.resize(QFontMetrics(font).horizontalAdvance(QStringLiteral("$1.00")) + 4, 30);
    EXPECT_EQ(label.text(), QStringLiteral("$1.00"));

    label.setFigure(QStringLiteral("$1,234,567.89"));
    EXPECT_NE(label.text(), QStringLiteral("$1,234,567.89"));
    EXPECT_LE(advance(label), label.contentsRect().width());
    EXPECT_EQ(label.toolTip(), QStringLiteral("$1,234,567.89"));
    EXPECT_EQ(label.accessibleName(), QStringLiteral("$1,234,567.89"));

    label.resize(2000, 30);
    font.setPixelSize(30);
    label.setFont(font);
    EXPECT_EQ(label.baseFont().pixelSize(), 30);
    EXPECT_EQ(label.font().pixelSize(), 30);
    EXPECT_EQ(label.text(), QStringLiteral("$1,234,567.89"));
    EXPECT_GT(label.sizeHint().width(),
              QFontMetrics(font).horizontalAdvance(QStringLiteral("$1,234,567.89")));

    label.setFigure(QStringLiteral("\u2014"));
    label.resize(label.minimumSizeHint());
    EXPECT_EQ(label.text(), QStringLiteral("\u2014"));
    EXPECT_LE(advance(label), label.contentsRect().width());
}

}  // namespace
}  // namespace vk::test
