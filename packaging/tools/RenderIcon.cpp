// Draws the scalable application icon into square PNGs for the fixed-size hicolor directories,
// so panels and menus that pick a bitmap size get a sharp one instead of scaling the SVG or
// falling back to a generic icon.
//
//   vk_render_icon ICON.svg OUTPUT_DIR SIZE...
// writes OUTPUT_DIR/<SIZE>x<SIZE>/apps/<name of ICON>.png for every size.

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
    // Drawing needs no display: the offscreen platform is enough for QPainter on an image.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: vk_render_icon ICON.svg OUTPUT_DIR SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(arguments.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    const QString name = QFileInfo(arguments.at(1)).completeBaseName();
    const QDir output(arguments.at(2));
    for (qsizetype index = 3; index < arguments.size(); ++index) {
        bool valid = false;
        const int size = arguments.at(index).toInt(&valid);
        if (!valid || size <= 0 || size > 1024) {
            std::fprintf(stderr, "not a size: %s\n", qPrintable(arguments.at(index)));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            renderer.render(&painter, QRectF(0, 0, size, size));
        }
        const QString directory = QStringLiteral("%1x%1/apps").arg(size);
        const QString file =
            output.filePath(directory + QLatin1Char('/') + name + QStringLiteral(".png"));
        if (!output.mkpath(directory) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
