#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace vk {

// The figure beside the tray icon, fitted to the room a panel gives it. A panel decides the size
// of what it shows, often a square of its icon size, so the figure cannot always stand whole: it
// is then shown in a shorter form (without its cents, then in thousands or millions, rounded
// toward zero: "$12,345.67", "$12,345", "$12.3k", "$12k"), or not at all. It is never cut, so
// the panel never shows digits that read as another number; the tool tip carries the full figure.
struct TrayFigure {
    // The forms of `figure`, from the fullest to the shortest. A text that is no amount (the
    // ellipsis, the dash) has only itself.
    static QStringList forms(const QString& figure);

    // The font the figure is drawn in at `pixelSize`.
    static QFont font(int pixelSize);
    // The font size for a panel `height` pixels high, and the smallest still readable there.
    static int naturalPixelSize(int height);
    static int smallestPixelSize(int height);
    // The width a text needs at `pixelSize`, with the room that keeps it off the panel's next
    // item.
    static int widthFor(const QString& text, int pixelSize);

    struct Fit {
        QString text;
        int pixelSize = 0;

        friend bool operator==(const Fit&, const Fit&) = default;
    };
    // The fullest form that fits `room` at a readable size, the largest such size; none when no
    // form fits.
    static std::optional<Fit> fit(const QString& figure, QSize room);

    // Whether some form of `figure` can be read in the cell `given` that a tray gave a window
    // that asked for `asked`. A tray that gives far more height than asked (LXQt's gives 128
    // pixels) shows a picture of the window shrunk to its icon size, too small to read whatever
    // is drawn.
    static bool readableIn(const QString& figure, QSize asked, QSize given);
};

}  // namespace vk
