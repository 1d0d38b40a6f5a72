/*
 * Turns symbol names into tinted pictures and puts them on buttons, labels, list rows and tabs. A
 * request runs from setSymbol through icon or pixmap to renderSvg, which answers from a cache of
 * finished pictures or has drawSvg tint and render the SVG text that svgSource keeps. Both caches
 * are function statics without a lock, so calls belong on the GUI thread. The setters also record
 * name, tint and size beside the picture, which is what a later redraw in another tint needs.
 */
#include "ui/common/Icons.h"

#include "ui/common/SvgImage.h"

#include <QAbstractButton>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QListWidgetItem>
#include <QPainter>
#include <QTabBar>

#include <algorithm>
#include <array>
#include <utility>

// Resources of a static library are registered explicitly by the program that links it.
static void initIconResources() {
    // The macro declares a function at the scope where it stands, so it must be used outside any
    // namespace; that is why this wrapper sits at global scope.
    Q_INIT_RESOURCE(vk_ui_icons);
}

namespace vk::ui::icons {

namespace {

// The symbol table: every symbol a view names.
constexpr std::array symbolTable{
    "apple.logo",
    "arrow.clockwise",
    "arrow.down.app.fill",
    "arrow.down.right",
    "arrow.left.arrow.right",
    "arrow.triangle.2.circlepath",
    "arrow.up.arrow.down",
    "arrow.up.right",
    "arrow.up.right.square",
    "arrow.uturn.backward.circle",
    "arrow.uturn.backward.circle.fill",
    "arrow.uturn.down",
    "bell.badge",
    "bell.slash",
    "chart.bar.fill",
    "chart.bar.xaxis",
    "chart.line.uptrend.xyaxis",
    "chart.xyaxis.line",
    "checkmark",
    "checkmark.circle",
    "checkmark.circle.fill",
    "chevron.up.chevron.down",
    "circle",
    "circle.dashed",
    "circle.fill",
    "clock",
    "clock.fill",
    "creditcard",
    "creditcard.fill",
    "doc.on.doc",
    "doc.text",
    "dollarsign.circle.fill",
    "ellipsis",
    "envelope",
    "equal",
    "equal.circle",
    "exclamationmark.circle",
    "exclamationmark.circle.fill",
    "exclamationmark.triangle",
    "eye.slash",
    "folder",
    "gearshape",
    "google_icon",
    "hand.raised.fill",
    "info.circle",
    "key",
    "ladybug",
    "list.bullet.rectangle",
    "lock.shield",
    "minus.circle",
    "paperplane",
    "percent",
    "person.2.fill",
    "person.3.fill",
    "person.badge.plus",
    "person.crop.circle",
    "person.crop.circle.badge.dollar",
    "person.crop.circle.fill",
    "person.text.rectangle",
    "plus",
    "power",
    "questionmark.circle",
    "sparkle",
    "speaker.slash.fill",
    "speaker.wave.2.fill",
    "square.and.arrow.up",
    "square.and.pencil",
    "square.stack.3d.up",
    "sun.max",
    "trash",
    "waveform.path.ecg",
    "wrench.and.screwdriver",
    "xmark",
    "xmark.circle.fill",
};

// An exact, case-sensitive match. Only hasSymbol asks this; drawing goes straight to the resource
// file.
bool known(const QString& symbol) {
    return std::ranges::any_of(symbolTable,
                               [&](const char* name) { return symbol == QLatin1String(name); });
}

// The drawing's SVG text, read once.
const QByteArray& svgSource(const QString& symbol) {
    static QHash<QString, QByteArray> cache;
    auto found = cache.find(symbol);
    if (found == cache.end()) {
        initIconResources();
        QFile file(QStringLiteral(":/icons/%1.svg").arg(symbol));
        QByteArray data;
        if (file.open(QIODevice::ReadOnly)) {
            data = file.readAll();
        }
        // A file that could not be opened is stored too, as empty text, so a missing drawing is
        // looked for once and not again.
        found = cache.insert(symbol, data);
    }
    return *found;
}

QPixmap drawSvg(const QString& symbol, int size, const QColor& tint, qreal ratio) {
    // A copy, because the replacement below edits it: the cached text must keep "currentColor" for
    // the next tint.
    QByteArray source = svgSource(symbol);
    if (source.isEmpty()) {
        return {};
    }
    // The drawings paint in "currentColor"; the tint stands in for it. Opacity is applied when
    // painting, since the SVG colour syntax the renderer reads has no alpha.
    source.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
    // Logical size to device pixels: 15 at a ratio of 1.5 is 22.5, rounded to 23. At least one
    // pixel, so the image is never empty.
    const int pixels = qMax(1, qRound(size * ratio));
    const QImage drawing = svg::render(source, QSize(pixels, pixels));
    if (drawing.isNull()) {
        return {};
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setOpacity(tint.alphaF());
        painter.drawImage(0, 0, drawing);
    }
    // Set only after painting. With the ratio already on the image, the painter would scale its
    // coordinates and the drawing, already in device pixels, would come out too large.
    image.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(image);
}

// A symbol is drawn once per size, tint and pixel ratio and the picture kept: building a window
// asks for the same few symbols many times over, and drawing one means parsing its SVG. Only the
// GUI thread draws symbols.
QPixmap renderSvg(const QString& symbol, int size, const QColor& tint, qreal ratio) {
    static QHash<QString, QPixmap> drawn;
    // The 64-bit colour includes alpha, so the faded picture of a disabled icon gets an entry
    // apart from the normal one.
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(symbol)
                            .arg(size)
                            .arg(quint64(tint.rgba64()), 0, 16)
                            .arg(ratio);
    if (const auto found = drawn.constFind(key); found != drawn.cend()) {
        return *found;
    }
    QPixmap pixmap = drawSvg(symbol, size, tint, ratio);
    drawn.insert(key, pixmap);
    return pixmap;
}

}  // namespace

QStringList symbolNames() {
    QStringList names;
    for (const char* name : symbolTable) {
        names.append(QLatin1String(name));
    }
    return names;
}

// Needs both a table entry and a drawing that was read with some content.
bool hasSymbol(const QString& symbol) {
    return known(symbol) && !svgSource(symbol).isEmpty();
}

QPixmap pixmap(const QString& symbol, int size, const QColor& tint, qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : qApp->devicePixelRatio();
    return renderSvg(symbol, size, tint, ratio);
}

QIcon icon(const QString& symbol, int size, const QColor& tint) {
    QIcon result;
    const QPixmap normal = pixmap(symbol, size, tint);
    if (normal.isNull()) {
        return result;
    }
    result.addPixmap(normal, QIcon::Normal);
    // The disabled picture keeps the hue at 40% of the tint's own opacity: an opaque tint drops to
    // 0.4, one at 0.5 to 0.2.
    QColor faded = tint;
    faded.setAlphaF(tint.alphaF() * 0.4f);
    result.addPixmap(pixmap(symbol, size, faded), QIcon::Disabled);
    return result;
}

void setSymbol(QAbstractButton* button, const QString& symbol, int size, const QColor& tint) {
    button->setIcon(icon(symbol, size, tint));
    button->setIconSize(QSize(size, size));
    button->setProperty(symbolNameProperty, symbol);
    button->setProperty(symbolTintProperty, tint);
    button->setProperty(symbolSizeProperty, size);
}

void setSymbol(QLabel* label, const QString& symbol, int size, const QColor& tint) {
    label->setPixmap(pixmap(symbol, size, tint));
    // The label takes the full square even when the pixmap is null, so an unknown symbol still
    // holds its place in the layout.
    label->setFixedSize(size, size);
    label->setProperty(symbolNameProperty, symbol);
    label->setProperty(symbolTintProperty, tint);
    label->setProperty(symbolSizeProperty, size);
}

void setSymbol(QListWidgetItem* item, const QString& symbol, int size, const QColor& tint) {
    item->setIcon(icon(symbol, size, tint));
    item->setData(symbolNameRole, symbol);
    item->setData(symbolTintRole, tint);
    item->setData(symbolSizeRole, size);
}

void setSymbol(QTabBar* tabs, int index, const QString& symbol, int size, const QColor& tint) {
    tabs->setTabIcon(index, icon(symbol, size, tint));
    QVariantList symbols = tabs->property(symbolNameProperty).toList();
    // The bar holds one list of names indexed by tab, padded with empty names up to this one:
    // index 2 on a fresh bar gives two empty names, then the symbol. The index must not be
    // negative.
    while (symbols.size() <= index) {
        symbols.append(QString());
    }
    symbols[index] = symbol;
    tabs->setProperty(symbolNameProperty, symbols);
    // Unlike the names, tint and size are held once for the whole bar, so the latest call sets
    // them for all its tabs.
    tabs->setProperty(symbolTintProperty, tint);
    tabs->setProperty(symbolSizeProperty, size);
}

// Reads a single name, as the button and label setters store it; a tab bar keeps a list under the
// same property.
QString symbolOf(const QWidget* widget) {
    return widget->property(symbolNameProperty).toString();
}

}  // namespace vk::ui::icons
