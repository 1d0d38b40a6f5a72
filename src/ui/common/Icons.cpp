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

#include <array>
#include <utility>

// Resources of a static library are registered explicitly by the program that links it.
static void initIconResources() {
    Q_INIT_RESOURCE(vk_ui_icons);
}

namespace vk::ui::icons {

namespace {

struct SymbolEntry {
    const char* symbol;
    const char* themeName;  // freedesktop naming; empty when no theme icon fits
};

// The symbol table: every symbol a view names, with the desktop theme's nearest icon.
constexpr std::array symbolTable{
    SymbolEntry{"apple.logo", ""},
    SymbolEntry{"arrow.clockwise", "view-refresh"},
    SymbolEntry{"arrow.down.app.fill", "system-software-update"},
    SymbolEntry{"arrow.down.right", ""},
    SymbolEntry{"arrow.left.arrow.right", ""},
    SymbolEntry{"arrow.triangle.2.circlepath", "emblem-synchronizing"},
    SymbolEntry{"arrow.up.arrow.down", ""},
    SymbolEntry{"arrow.up.right", ""},
    SymbolEntry{"arrow.up.right.square", "external-link"},
    SymbolEntry{"arrow.uturn.backward.circle", "edit-undo"},
    SymbolEntry{"arrow.uturn.backward.circle.fill", "edit-undo"},
    SymbolEntry{"arrow.uturn.down", ""},
    SymbolEntry{"bell.badge", "preferences-system-notifications"},
    SymbolEntry{"bell.slash", "notifications-disabled"},
    SymbolEntry{"chart.bar.fill", ""},
    SymbolEntry{"chart.bar.xaxis", ""},
    SymbolEntry{"chart.line.uptrend.xyaxis", ""},
    SymbolEntry{"chart.xyaxis.line", ""},
    SymbolEntry{"checkmark", "object-select"},
    SymbolEntry{"checkmark.circle", "emblem-ok-symbolic"},
    SymbolEntry{"checkmark.circle.fill", "emblem-ok"},
    SymbolEntry{"chevron.up.chevron.down", ""},
    SymbolEntry{"circle", ""},
    SymbolEntry{"circle.dashed", ""},
    SymbolEntry{"circle.fill", ""},
    SymbolEntry{"clock", ""},
    SymbolEntry{"clock.fill", ""},
    SymbolEntry{"creditcard", ""},
    SymbolEntry{"creditcard.fill", ""},
    SymbolEntry{"doc.on.doc", "edit-copy"},
    SymbolEntry{"doc.text", "text-x-generic"},
    SymbolEntry{"dollarsign.circle.fill", ""},
    SymbolEntry{"ellipsis", "view-more"},
    SymbolEntry{"envelope", "mail-message-new"},
    SymbolEntry{"equal", ""},
    SymbolEntry{"equal.circle", ""},
    SymbolEntry{"exclamationmark.circle", "dialog-warning"},
    SymbolEntry{"exclamationmark.circle.fill", "dialog-error"},
    SymbolEntry{"exclamationmark.triangle", "dialog-warning"},
    SymbolEntry{"eye.slash", ""},
    SymbolEntry{"folder", "folder"},
    SymbolEntry{"gearshape", "preferences-system"},
    SymbolEntry{"google_icon", ""},
    SymbolEntry{"hand.raised.fill", ""},
    SymbolEntry{"info.circle", "dialog-information"},
    SymbolEntry{"key", "dialog-password"},
    SymbolEntry{"ladybug", ""},
    SymbolEntry{"list.bullet.rectangle", "view-list-details"},
    SymbolEntry{"lock.shield", "security-high"},
    SymbolEntry{"minus.circle", "list-remove"},
    SymbolEntry{"paperplane", "mail-send"},
    SymbolEntry{"percent", ""},
    SymbolEntry{"person.2.fill", ""},
    SymbolEntry{"person.3.fill", ""},
    SymbolEntry{"person.badge.plus", "contact-new"},
    SymbolEntry{"person.crop.circle", "avatar-default"},
    SymbolEntry{"person.crop.circle.badge.dollar", ""},
    SymbolEntry{"person.crop.circle.fill", "avatar-default"},
    SymbolEntry{"person.text.rectangle", ""},
    SymbolEntry{"plus", "list-add"},
    SymbolEntry{"power", "system-shutdown"},
    SymbolEntry{"questionmark.circle", "dialog-question"},
    SymbolEntry{"sparkle", ""},
    SymbolEntry{"speaker.slash.fill", "audio-volume-muted"},
    SymbolEntry{"speaker.wave.2.fill", "audio-volume-high"},
    SymbolEntry{"square.and.arrow.up", "document-save-as"},
    SymbolEntry{"square.and.pencil", "document-edit"},
    SymbolEntry{"square.stack.3d.up", ""},
    SymbolEntry{"sun.max", "weather-clear"},
    SymbolEntry{"trash", "user-trash"},
    SymbolEntry{"waveform.path.ecg", ""},
    SymbolEntry{"wrench.and.screwdriver", "preferences-other"},
    SymbolEntry{"xmark", "window-close"},
    SymbolEntry{"xmark.circle.fill", "process-stop"},
};

bool prefersTheme = false;

const SymbolEntry* entry(const QString& symbol) {
    for (const SymbolEntry& item : symbolTable) {
        if (symbol == QLatin1String(item.symbol)) {
            return &item;
        }
    }
    return nullptr;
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
        found = cache.insert(symbol, data);
    }
    return *found;
}

QPixmap drawSvg(const QString& symbol, int size, const QColor& tint, qreal ratio) {
    QByteArray source = svgSource(symbol);
    if (source.isEmpty()) {
        return {};
    }
    // The drawings paint in "currentColor"; the tint stands in for it. Opacity is applied when
    // painting, since the SVG colour syntax the renderer reads has no alpha.
    source.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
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
    image.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(image);
}

// A symbol is drawn once per size, tint and pixel ratio and the picture kept: building a window
// asks for the same few symbols many times over, and drawing one means parsing its SVG. Only the
// GUI thread draws symbols.
QPixmap renderSvg(const QString& symbol, int size, const QColor& tint, qreal ratio) {
    static QHash<QString, QPixmap> drawn;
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
    for (const SymbolEntry& item : symbolTable) {
        names.append(QLatin1String(item.symbol));
    }
    return names;
}

bool hasSymbol(const QString& symbol) {
    return entry(symbol) != nullptr && !svgSource(symbol).isEmpty();
}

QString themeIconName(const QString& symbol) {
    const SymbolEntry* item = entry(symbol);
    return item == nullptr ? QString() : QLatin1String(item->themeName);
}

void setPrefersDesktopTheme(bool prefers) {
    prefersTheme = prefers;
}

bool prefersDesktopTheme() {
    return prefersTheme;
}

QPixmap pixmap(const QString& symbol, int size, const QColor& tint, qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : qApp->devicePixelRatio();
    if (prefersTheme) {
        const QString themeName = themeIconName(symbol);
        if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName)) {
            QPixmap themed = QIcon::fromTheme(themeName).pixmap(QSize(size, size), ratio);
            if (!themed.isNull()) {
                return themed;
            }
        }
    }
    return renderSvg(symbol, size, tint, ratio);
}

QIcon icon(const QString& symbol, int size, const QColor& tint) {
    QIcon result;
    const QPixmap normal = pixmap(symbol, size, tint);
    if (normal.isNull()) {
        return result;
    }
    result.addPixmap(normal, QIcon::Normal);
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
    while (symbols.size() <= index) {
        symbols.append(QString());
    }
    symbols[index] = symbol;
    tabs->setProperty(symbolNameProperty, symbols);
    tabs->setProperty(symbolTintProperty, tint);
    tabs->setProperty(symbolSizeProperty, size);
}

QString symbolOf(const QWidget* widget) {
    return widget->property(symbolNameProperty).toString();
}

}  // namespace vk::ui::icons
