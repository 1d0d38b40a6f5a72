/*
 * Works out how the tray panel looks (background, dark or light, icon height) and puts the tray
 * icon in a folder by name. TrayPanelLook keeps the last reading: current() reads the panel when
 * it has none or the screen geometry changed, and reread() reads it anyway and signals a
 * difference. A reading tries the pixels around the docked item, then the strip the panel
 * reserves, then a guess from the desktop's name. Both pixel paths take the most common colour and
 * compare its luminance with one threshold.
 */
#include "app/tray/TrayAppearance.h"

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

QRect reservedPanelStrip(const QRect& geometry, const QRect& available) {
    if (!geometry.isValid() || !available.isValid() || !geometry.contains(available)) {
        return {};
    }
    // QRect's bottom() and right() are the last row and column inside it, hence the + 1. On a
    // 1920x1080 screen whose free area starts at y = 26, the top strip is 1920x26 and the other
    // three have a zero side.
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
        // Strictly greater, so of two equally thick strips the earlier in the list wins: top,
        // bottom, left, right.
        if (strip.isValid() && thickness > thickest) {
            thickest = thickness;
            widest = strip;
        }
    }
    return widest;
}

namespace {

// The most common colour of the picture, outside `skip`: icons and texts on a panel cover little
// of it.
QColor commonColour(const QImage& picture, const QRect& skip = {}) {
    QHash<QRgb, int> counts;
    // Samples a grid to bound the work: a strip 1920 pixels wide gives step 4, so 480 columns and
    // every fourth row.
    const int step = std::max(1, std::max(picture.width(), picture.height()) / 400);
    for (int y = 0; y < picture.height(); y += step) {
        for (int x = 0; x < picture.width(); x += step) {
            if (!skip.contains(x, y)) {
                // Alpha is forced to opaque so that pixels differing only in alpha count as one
                // colour.
                ++counts[picture.pixel(x, y) | 0xff000000u];
            }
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
    // The colour is invalid when nothing was counted, as when `skip` covers the whole picture;
    // panelLookAround() tests for that.
    return most > 0 ? QColor::fromRgb(common) : QColor();
}

// Panels draw their icons at about two thirds of their thickness (Xfce: 16 of 26).
int iconHeightFor(int thickness) {
    // The division truncates, then the limits apply: 26 gives 17, 20 gives 13 and is raised to 16,
    // and from 96 up it stays 64.
    return std::clamp(thickness * 2 / 3, 16, 64);
}

}  // namespace

StatusNotifierItem::PanelLook panelLookOf(const QImage& strip) {
    StatusNotifierItem::PanelLook look;
    if (strip.isNull()) {
        return look;
    }
    look.background = commonColour(strip);
    look.dark = ui::theme::relativeLuminance(look.background) < middleLuminance;
    look.iconHeight = iconHeightFor(std::min(strip.width(), strip.height()));
    return look;
}

StatusNotifierItem::PanelLook panelLookAround(const QImage& around, const QRect& area,
                                              int iconHeight) {
    StatusNotifierItem::PanelLook look;
    look.iconHeight = iconHeight;
    const QColor background = commonColour(around, area);
    // With no pixel outside the area, only the icon height is set and the rest keeps its defaults.
    if (!background.isValid()) {
        return look;
    }
    look.background = background;
    look.dark = ui::theme::relativeLuminance(background) < middleLuminance;
    return look;
}

TrayPanelLook& TrayPanelLook::instance() {
    // Never deleted, so no destructor runs during static teardown, after the application object is
    // gone.
    static auto* look = new TrayPanelLook();
    return *look;
}

TrayPanelLook::TrayPanelLook() {
    poll_.setInterval(std::chrono::seconds(2));
    connect(&poll_, &QTimer::timeout, this, &TrayPanelLook::reread);
}

StatusNotifierItem::PanelLook TrayPanelLook::current() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect geometry = screen != nullptr ? screen->geometry() : QRect();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    if (!look_ || geometry != geometry_ || available != available_) {
        geometry_ = geometry;
        available_ = available;
        look_ = read();
    }
    // Only a display whose pixels can be read is watched.
    if (!poll_.isActive() && QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Started only when idle: start() on a running timer begins its interval again, so
        // frequent calls here would keep putting the next reading off.
        poll_.start();
    }
    return *look_;
}

void TrayPanelLook::setItemLocator(std::function<QRect()> locator) {
    // The locator is kept and called at later readings, so what it captures must stay alive until
    // it is replaced; TrayDockedFigure passes an empty one before destroying its window. changed()
    // may be emitted before this returns.
    locator_ = std::move(locator);
    reread();
}

void TrayPanelLook::reread() {
    const StatusNotifierItem::PanelLook before = current();
    // Stored before the signal, because slots ask for the look again through current() and must
    // get the new one.
    look_ = read();
    if (look_->dark != before.dark || look_->background != before.background ||
        look_->iconHeight != before.iconHeight) {
        Q_EMIT changed();
    }
}

// Reading the panel grabs a little of the screen: around the item (a few pixels on each side) or,
// before it is placed, the panel's strip.
StatusNotifierItem::PanelLook TrayPanelLook::read() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect itemArea = locator_ ? locator_() : QRect();
    if (screen != nullptr) {
        const QRect geometry = screen->geometry();
        const QRect strip = reservedPanelStrip(geometry, screen->availableGeometry());
        const int thickness =
            strip.isEmpty() ? itemArea.height() : std::min(strip.width(), strip.height());
        // An item not wholly on the primary screen is passed over, and the strip is tried instead.
        if (!itemArea.isEmpty() && geometry.contains(itemArea)) {
            constexpr int margin = 6;
            // A 24x24 item at (100, 2) grows to 36x36 at (94, -4); the screen cuts that to 36x32
            // at (94, 0), and a 26 pixel top strip to 36x26. In the picture the item then lies at
            // (6, 2).
            QRect around = itemArea.adjusted(-margin, -margin, margin, margin) & geometry;
            // Not below or beside the panel's own strip, where the desktop shows.
            if (!strip.isEmpty() && strip.contains(itemArea)) {
                around &= strip;
            }
            const QPixmap picture =
                screen->grabWindow(0, around.x() - geometry.x(), around.y() - geometry.y(),
                                   around.width(), around.height());
            if (!picture.isNull()) {
                return panelLookAround(picture.toImage(), itemArea.translated(-around.topLeft()),
                                       iconHeightFor(thickness));
            }
        }
        if (!strip.isEmpty()) {
            const QPixmap picture =
                screen->grabWindow(0, strip.x() - geometry.x(), strip.y() - geometry.y(),
                                   strip.width(), strip.height());
            if (!picture.isNull()) {
                return panelLookOf(picture.toImage());
            }
        }
    }
    StatusNotifierItem::PanelLook look;
    // The variable can hold several names separated by colons, so it is searched rather than
    // compared. Only `dark` is set here; the other fields keep their defaults.
    if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"))) {
        look.dark = ui::theme::relativeLuminance(
                        QGuiApplication::palette().color(QPalette::Window)) < middleLuminance;
    }
    return look;
}

StatusNotifierItem::PanelLook guessPanelLook() {
    return TrayPanelLook::instance().current();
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
    QFile existing(target);
    // Compared byte for byte, so an up-to-date icon is not written again; a missing, unreadable or
    // different one goes on to the write below.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == svg) {
        return folder;
    }
    existing.close();
    return writeFileAtomically(target, svg) ? folder : QString();
}

}  // namespace vk
