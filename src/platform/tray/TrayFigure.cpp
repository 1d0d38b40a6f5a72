#include "platform/tray/TrayFigure.h"

#include <QFontMetrics>

#include <algorithm>
#include <array>

namespace vk {

namespace {

bool isAmountCharacter(QChar c) {
    return c.isDigit() || c == QLatin1Char(',') || c == QLatin1Char('.');
}

}  // namespace

QStringList TrayFigure::forms(const QString& figure) {
    QStringList out{figure};
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < figure.size(); ++i) {
        if (figure.at(i).isDigit()) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    if (first < 0) {
        return out;
    }
    const QString prefix = figure.left(first);
    const QString suffix = figure.mid(last + 1);
    const QString number = figure.mid(first, last - first + 1);
    if (!std::all_of(number.cbegin(), number.cend(), isAmountCharacter) ||
        number.count(QLatin1Char('.')) > 1) {
        return out;
    }
    const QString whole = number.section(QLatin1Char('.'), 0, 0);
    if (whole.isEmpty()) {
        return out;
    }
    if (whole != number) {
        out << prefix + whole + suffix;
    }
    bool ok = false;
    const qulonglong units = QString(whole).remove(QLatin1Char(',')).toULongLong(&ok);
    if (!ok) {
        return out;
    }
    struct Unit {
        qulonglong size;
        char letter;
    };
    static constexpr std::array<Unit, 4> scale{{{1'000'000'000'000ULL, 'T'},
                                                {1'000'000'000ULL, 'B'},
                                                {1'000'000ULL, 'M'},
                                                {1'000ULL, 'k'}}};
    for (const Unit& unit : scale) {
        if (units < unit.size) {
            continue;
        }
        // Toward zero: $12,399 is "$12.3k", never "$12.4k".
        const qulonglong tenths = units / (unit.size / 10);
        const QString letter(QLatin1Char(unit.letter));
        if (tenths % 10 != 0) {
            out << prefix + QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10) + letter +
                       suffix;
        }
        out << prefix + QString::number(tenths / 10) + letter + suffix;
        break;
    }
    out.removeDuplicates();
    return out;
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
