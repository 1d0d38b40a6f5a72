#include "platform/tray/TrayFigure.h"

#include "platform/FigureForms.h"

#include <QFontMetrics>

#include <algorithm>

namespace vk {

QStringList TrayFigure::forms(const QString& figure) {
    return figureForms(figure);
}

QFont TrayFigure::font(int pixelSize) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

int TrayFigure::naturalPixelSize(int height) {
    return std::max(9, height * 3 / 4);
}

// Below about half a panel's height the digits blur together (at 22 pixels, 11).
int TrayFigure::smallestPixelSize(int height) {
    return std::min(naturalPixelSize(height), std::max(10, height / 2));
}

int TrayFigure::widthFor(const QString& text, int pixelSize) {
    // A third of the text's height, split on both sides: a tray that packs its icons without
    // spacing (trayer) would otherwise set the figure against the item's icon.
    return QFontMetrics(font(pixelSize)).horizontalAdvance(text) + 1 + std::max(4, pixelSize / 3);
}

std::optional<TrayFigure::Fit> TrayFigure::fit(const QString& figure, QSize room) {
    if (figure.isEmpty() || room.isEmpty()) {
        return std::nullopt;
    }
    const int largest = naturalPixelSize(room.height());
    const int smallest = smallestPixelSize(room.height());
    for (const QString& form : forms(figure)) {
        for (int size = largest; size >= smallest; --size) {
            if (widthFor(form, size) <= room.width()) {
                return Fit{form, size};
            }
        }
    }
    return std::nullopt;
}

bool TrayFigure::readableIn(const QString& figure, QSize asked, QSize given) {
    const bool shrunk = given.height() > 2 * asked.height();
    return !shrunk && fit(figure, given).has_value();
}

}  // namespace vk
