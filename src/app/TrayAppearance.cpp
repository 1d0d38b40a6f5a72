/*
 * Works out how the tray icon should look on its panel, and puts the symbolic icon where hosts can
 * find it by name. guessPanelLook() compares the primary screen's geometry and free area with
 * those of its last reading; when either differs, the strip between them is located, grabbed and
 * handed to panelLookOf(), which derives colour, darkness and icon height. With no strip or no
 * picture the look keeps its defaults, except that on KDE the palette decides the darkness.
 * trayIconThemePath() is independent of all this and touches only files.
 */
#include "app/TrayAppearance.h"

#include "platform/AtomicFile.h"
#include "ui/common/Theme.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

namespace vk {

namespace {

// Below this luminance white text has more contrast than black, above it black has.
constexpr double middleLuminance = 0.179;

}  // namespace

// On a 1920 × 1080 screen whose free area starts at y = 26, the top strip is 1920 × 26 and the
// other three have a side of zero, so they are invalid and skipped. Equal thicknesses keep the
// earlier strip, in the order top, bottom, left, right. A free area reaching outside the screen
// gives an empty result.
QRect reservedPanelStrip(const QRect& geometry, const QRect& available) {
    if (!geometry.isValid() || !available.isValid() || !geometry.contains(available)) {
        return {};
    }
    // QRect's bottom() and right() are the last row and column inside the rectangle, so the strips
    // after the free area start one further on.
    const QRect strips[] = {
        QRect(geometry.left(), geometry.top(), geometry.width(), available.top() - geometry.top()),
        QRect(geometry.left(), available.bottom() + 1, geometry.width(),
              geometry.bottom() - available.bottom()),
        QRect(geometry.left(), geometry.top(), available.left() - geometry.left(),
              geometry.height()),
        QRect(available.right() + 1, geometry.top(), geometry.right() - available.right(),
              geometry.height()),
    };
    QRect widest;
    int thickest = 0;
    for (const QRect& strip : strips) {
        const int thickness = std::min(strip.width(), strip.height());
        if (strip.isValid() && thickness > thickest) {
            thickest = thickness;
            widest = strip;
        }
    }
    return widest;
}

StatusNotifierItem::PanelLook panelLookOf(const QImage& strip) {
    StatusNotifierItem::PanelLook look;
    if (strip.isNull()) {
        return look;
    }
    // The panel's colour is its most common one: icons and texts on it cover little of it.
    QHash<QRgb, int> counts;
    // Bounds the work on long strips: 1920 × 26 gives a step of 4, so 480 × 7 points are read;
    // below 800 pixels every pixel is.
    const int step = std::max(1, std::max(strip.width(), strip.height()) / 400);
    for (int y = 0; y < strip.height(); y += step) {
        for (int x = 0; x < strip.width(); x += step) {
            // Alpha is forced to opaque, so pixels that differ only in alpha count as one colour.
            ++counts[strip.pixel(x, y) | 0xff000000u];
        }
    }
    QRgb common = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    }
    look.background = QColor::fromRgb(common);
    look.dark = ui::theme::relativeLuminance(look.background) < middleLuminance;
    // Panels draw their icons at about two thirds of their thickness (Xfce: 16 of 26).
    look.iconHeight = std::clamp(std::min(strip.width(), strip.height()) * 2 / 3, 16, 64);
    return look;
}

namespace {

StatusNotifierItem::PanelLook readPanelLook() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect geometry = screen->geometry();
        const QRect strip = reservedPanelStrip(geometry, screen->availableGeometry());
        if (!strip.isEmpty()) {
            // grabWindow() counts from the screen's own corner, so the origin is subtracted; it
            // matters when the primary screen starts at x = 1920, say.
            const QPixmap picture =
                screen->grabWindow(0, strip.x() - geometry.x(), strip.y() - geometry.y(),
                                   strip.width(), strip.height());
            if (!picture.isNull()) {
                return panelLookOf(picture.toImage());
            }
        }
    }
    StatusNotifierItem::PanelLook look;
    if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"))) {
        look.dark = ui::theme::relativeLuminance(
                        QGuiApplication::palette().color(QPalette::Window)) < middleLuminance;
    }
    return look;
}

}  // namespace

StatusNotifierItem::PanelLook guessPanelLook() {
    // Reading the panel grabs a strip of the screen: it is done again only when the screen's
    // free area moves (a panel appears, goes or changes size), not for every figure drawn.
    struct Cached {
        QRect geometry;
        QRect available;
        StatusNotifierItem::PanelLook look;
    };
    static std::optional<Cached> cached;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect geometry = screen != nullptr ? screen->geometry() : QRect();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    // With no screen both rectangles are empty, and the fallback look is kept in the same way
    // until one appears.
    if (!cached || cached->geometry != geometry || cached->available != available) {
        cached = Cached{geometry, available, readPanelLook()};
    }
    return cached->look;
}

QString trayIconThemePath() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty()) {
        return {};
    }
    QString folder = base + QStringLiteral("/vembakrolt-tray-icons");
    const QString name = QString::fromLatin1(StatusNotifierItem::symbolicIconName);
    const QString target = folder + QLatin1Char('/') + name + QStringLiteral(".svg");
    QFile source(QStringLiteral(":/tray/") + name + QStringLiteral(".svg"));
    if (!QDir().mkpath(folder) || !source.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray svg = source.readAll();
    // A file that already matches is left untouched; a missing or different one is written anew,
    // after the read handle is closed.
    QFile existing(target);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == svg) {
        return folder;
    }
    existing.close();
    return writeFileAtomically(target, svg) ? folder : QString();
}

}  // namespace vk
