#include "widgets/WidgetSymbols.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <array>

// The drawings are compiled into this library; a plug-in has no start-up code of its own that
// would register them.
static void initWidgetSymbolResources() {
    Q_INIT_RESOURCE(vk_widget_symbols);
}

namespace vk::widgetsymbols {

namespace {

constexpr std::array symbolTable{
    "arrow.clockwise",
    "arrow.left.arrow.right",
    "building.columns",
    "calendar",
    "creditcard",
    "pawprint",
    "person.2",
    "sparkle.magnifyingglass",
    "sum",
};

QByteArray svgSource(const QString& name) {
    initWidgetSymbolResources();
    QFile file(QStringLiteral(":/widget-symbols/%1.svg").arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

QStringList names() {
    QStringList list;
    for (const char* name : symbolTable) {
        list.append(QLatin1String(name));
    }
    return list;
}

bool contains(const QString& name) {
    for (const char* entry : symbolTable) {
        if (name == QLatin1String(entry)) {
            return true;
        }
    }
    return false;
}

QPixmap pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio) {
    if (!contains(name) || size <= 0) {
        return {};
    }
    QByteArray source = svgSource(name);
    if (source.isEmpty()) {
        return {};
    }
    // The drawings paint in "currentColor"; the tint takes its place.
    source.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int pixels = qMax(1, qRound(size * ratio));
    // Read through Qt's image plug-in for SVG, so this library links no SVG module of its own.
    QBuffer buffer(&source);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    reader.setScaledSize(QSize(pixels, pixels));
    QImage drawn = reader.read();
    if (drawn.isNull()) {
        return {};
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setOpacity(tint.alphaF());
        painter.drawImage(0, 0, drawn);
    }
    image.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(image);
}

}  // namespace vk::widgetsymbols
