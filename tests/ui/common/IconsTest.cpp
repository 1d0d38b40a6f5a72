/*
 * Renders each symbol the icon table lists and checks that something visible comes out, while an
 * unknown name must give a null pixmap. The same list then fills a grid of labelled icons saved as
 * a screenshot, so a symbol added to the table joins both the check and the sheet.
 */
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include "ui/UiTestSupport.h"

#include <QGridLayout>
#include <QLabel>

namespace vk::test {
namespace {

TEST(IconsTest, EverySymbolOfTheTableHasADrawing) {
    for (const QString& symbol : ui::icons::symbolNames()) {
        EXPECT_TRUE(ui::icons::hasSymbol(symbol)) << symbol.toStdString();
        const QPixmap pixmap = ui::icons::pixmap(symbol, 24, ui::theme::brown(), 1.0);
        ASSERT_FALSE(pixmap.isNull()) << symbol.toStdString();
        // Something is drawn, in the tint.
        const QImage image = pixmap.toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Any alpha above zero counts, so soft edges add to the total as solid strokes do.
                painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        EXPECT_GT(painted, 20) << symbol.toStdString();
    }
    EXPECT_TRUE(ui::icons::pixmap(QStringLiteral("no.such.symbol"), 24, Qt::black).isNull());

    // A sheet of every drawing, large, for a person to look at.
    QWidget sheet;
    ui::theme::applyWindowBackground(&sheet);
    auto* grid = new QGridLayout(&sheet);
    grid->setSpacing(12);
    int index = 0;
    for (const QString& symbol : ui::icons::symbolNames()) {
        auto* image = new QLabel(&sheet);
        ui::icons::setSymbol(image, symbol, 64, ui::theme::brown());
        auto* name =
            ui::theme::makeLabel(symbol, ui::theme::TextStyle::caption, ui::theme::brown(), &sheet);
        // Five symbols to a row, each taking two grid rows: index 7 puts its image at row 2,
        // column 2 and its name at row 3, column 2.
        grid->addWidget(image, (index / 5) * 2, index % 5, Qt::AlignCenter);
        grid->addWidget(name, (index / 5) * 2 + 1, index % 5, Qt::AlignCenter);
        ++index;
    }
    sheet.show();
    EXPECT_TRUE(saveScreenshot(&sheet, QStringLiteral("icons")));
}

}  // namespace
}  // namespace vk::test
