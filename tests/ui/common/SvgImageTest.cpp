#include "ui/common/SvgImage.h"

#include <QColor>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

// A 40 × 20 drawing whose left half is red and right half empty.
const QByteArray halfRed =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20' viewBox='0 0 40 20'>"
    "<rect x='0' y='0' width='20' height='20' fill='#ff0000'/></svg>";

// Drawn at its own size or scaled to the one asked for, the drawing keeps its layout on a
// transparent background.
TEST(SvgImage, DrawsAtItsOwnOrTheAskedSize) {
    for (const QSize& asked : {QSize(), QSize(80, 40), QSize(10, 10)}) {
        const QImage image = ui::svg::render(halfRed, asked);
        ASSERT_FALSE(image.isNull());
        const QSize expected = asked.isEmpty() ? QSize(40, 20) : asked;
        EXPECT_EQ(image.size(), expected);
        EXPECT_EQ(image.pixelColor(expected.width() / 4, expected.height() / 2), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(expected.width() * 3 / 4, expected.height() / 2).alpha(), 0);
    }
}

// A file reads as its bytes do; what is no drawing, or no file, gives nothing.
TEST(SvgImage, FilesAndUnreadableDrawings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("half.svg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(halfRed);
    file.close();
    EXPECT_EQ(ui::svg::defaultSize(path), QSize(40, 20));
    EXPECT_EQ(ui::svg::renderFile(path, QSize(8, 4)).size(), QSize(8, 4));

    const QString missing = dir.filePath(QStringLiteral("missing.svg"));
    EXPECT_TRUE(ui::svg::renderFile(missing).isNull());
    EXPECT_FALSE(ui::svg::defaultSize(missing).isValid());
    EXPECT_TRUE(ui::svg::render("not a drawing", QSize(8, 8)).isNull());
}

}  // namespace
}  // namespace vk::test
