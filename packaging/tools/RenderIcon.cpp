// Draws the scalable application icon into square PNGs for the fixed-size hicolor directories,
// so panels and menus that pick a bitmap size get a sharp one instead of scaling the SVG or
// falling back to a generic icon.
//
//   vk_render_icon ICON.svg OUTPUT_DIR SIZE...
// writes OUTPUT_DIR/<SIZE>x<SIZE>/apps/<name of ICON>.png for every size.
//
//   vk_render_icon --raw ICON.svg OUTPUT_FILE SIZE
// writes the pixels alone, SIZE × SIZE of them as premultiplied R, G, B, A bytes row by row, for
// a picture the application shows at every start: it reads them as they are, without an image
// decoder.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <optional>

namespace {

std::optional<int> sizeArgument(const QString& text) {
    bool valid = false;
    const int size = text.toInt(&valid);
    if (!valid || size <= 0 || size > 1024) {
        std::fprintf(stderr, "not a size: %s\n", qPrintable(text));
        return std::nullopt;
    }
    return size;
}

QImage draw(QSvgRenderer& renderer, int size, QImage::Format format) {
    QImage image(size, size, format);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

int writeRaw(QSvgRenderer& renderer, const QString& path, const QString& sizeText) {
    const std::optional<int> size = sizeArgument(sizeText);
    if (!size) {
        return 2;
    }
    const QImage image = draw(renderer, *size, QImage::Format_RGBA8888_Premultiplied);
    QFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (int row = 0; written && row < image.height(); ++row) {
        const qint64 length = static_cast<qint64>(image.width()) * 4;
        written = file.write(reinterpret_cast<const char*>(image.constScanLine(row)), length) ==
                  length;
    }
    if (!written || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Drawing needs no display: the offscreen platform is enough for QPainter on an image.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QStringList arguments = application.arguments();
    const bool raw = arguments.size() > 1 && arguments.at(1) == QStringLiteral("--raw");
    if (raw) {
        arguments.removeAt(1);
    }
    if (arguments.size() < 4 || (raw && arguments.size() != 4)) {
        std::fprintf(stderr,
                     "usage: vk_render_icon ICON.svg OUTPUT_DIR SIZE...\n"
                     "       vk_render_icon --raw ICON.svg OUTPUT_FILE SIZE\n");
        return 2;
    }
    QSvgRenderer renderer(arguments.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    if (raw) {
        return writeRaw(renderer, arguments.at(2), arguments.at(3));
    }
    const QString name = QFileInfo(arguments.at(1)).completeBaseName();
    const QDir output(arguments.at(2));
    for (qsizetype index = 3; index < arguments.size(); ++index) {
        const std::optional<int> size = sizeArgument(arguments.at(index));
        if (!size) {
            return 2;
        }
        const QImage image = draw(renderer, *size, QImage::Format_ARGB32_Premultiplied);
        const QString directory = QStringLiteral("%1x%1/apps").arg(*size);
        const QString file =
            output.filePath(directory + QLatin1Char('/') + name + QStringLiteral(".png"));
        if (!output.mkpath(directory) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
