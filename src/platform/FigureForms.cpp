/*
 * Shortens a money figure by splitting it into prefix, number and suffix and rebuilding it around
 * ever shorter numbers. The list grows from the full figure onwards, and each check that fails
 * returns the forms gathered so far.
 */
#include "platform/FigureForms.h"

#include <algorithm>
#include <array>

namespace vk {

namespace {

bool isAmountCharacter(QChar c) {
    return c.isDigit() || c == QLatin1Char(',') || c == QLatin1Char('.');
}

}  // namespace

QStringList figureForms(const QString& figure) {
    QStringList out{figure};
    qsizetype first = -1;
    qsizetype last = -1;
    // Finds the first and last digit; what lies outside them is kept in every form. In "$1,234.56"
    // these are positions 1 and 8, so the prefix is "$" and the suffix is empty.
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
    // Text between the digits, as in "3 of 5", or a second point means this is not one amount.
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
    // A number too large for 64 bits ends here, keeping only the forms without a unit.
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
    // The units run from largest to smallest, so the first that fits is the right one and the loop
    // stops there. Below 1,000 none fits.
    for (const Unit& unit : scale) {
        if (units < unit.size) {
            continue;
        }
        // Toward zero: $12,399 is "$12.3k", never "$12.4k".
        const qulonglong tenths = units / (unit.size / 10);
        const QString letter(QLatin1Char(unit.letter));
        // For 1,234,567 the tenths are 1,234,567 / 100,000 = 12, giving "1.2M" and then "1M". For
        // 2,000,000 they are 20, and only "2M" is added. 999,999 gives "999.9k" and does not round
        // up into the next unit.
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

}  // namespace vk
