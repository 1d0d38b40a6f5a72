/*
 * Measures and paints a check box label that can take several lines. The size hints, the height
 * for a width and the painting all start from besideText(), the width the style uses around the
 * text. Measuring and painting both break lines through wrapped() with the same width, so the
 * height a layout reserves matches the lines drawn. Nothing is cached, so a new font or text
 * counts from the next call.
 */
#include "ui/settings/WrappingCheckBox.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

#include <algorithm>

namespace vk::ui {

namespace {

// A preferred width of about this many characters: longer texts prefer to wrap.
constexpr int preferredCharacters = 36;

}  // namespace

WrappingCheckBox::WrappingCheckBox(QWidget* parent) : QCheckBox(parent) {
    QSizePolicy policy = sizePolicy();
    // Preferred lets a layout make the box narrower than its size hint, down to the minimum.
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::besideText() const {
    // The box's own hint for a one-character text, less that character.
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = QStringLiteral("M");
    const QSize contents(fontMetrics().horizontalAdvance(option.text), fontMetrics().height());
    const QSize whole = style()->sizeFromContents(
        QStyle::CT_CheckBox, &option,
        QSize(style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this) +
                  style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this) +
                  contents.width(),
              std::max(contents.height(),
                       style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this))),
        this);
    return whole.width() - contents.width();
}

QString WrappingCheckBox::wrapped(int width) const {
    // Breaks are measured on the text as seen, so "R&&D &team" is laid out as "R&D team".
    const QString plain = text().replace(QStringLiteral("&&"), QStringLiteral("\u0001"))
                              .remove(QLatin1Char('&'))
                              .replace(QChar(0x0001), QLatin1Char('&'));
    QTextLayout layout(plain, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width left beside the indicator can be zero or negative, hence the floor of one
        // pixel.
        line.setLineWidth(std::max(1, width));
        lines << plain.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // Shown as it stands: every ampersand doubled again, so none marks a shortcut.
    return lines.join(QLatin1Char('\n')).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QSize WrappingCheckBox::sizeHint() const {
    const QSize single = QCheckBox::sizeHint();
    // With 26 px beside the text and an average character of 7 px the cap is 26 + 36 * 7 = 278, so
    // a 400 px label asks for 278 and a 120 px one keeps 120.
    const int cap = besideText() + fontMetrics().averageCharWidth() * preferredCharacters;
    const int width = std::min(single.width(), std::max(cap, minimumSizeHint().width()));
    return {width, heightForWidth(width)};
}

QSize WrappingCheckBox::minimumSizeHint() const {
    // The widest single character beside the box: every text fits on enough lines.
    const int width = besideText() + fontMetrics().maxWidth();
    return {width, QCheckBox::sizeHint().height()};
}

bool WrappingCheckBox::hasHeightForWidth() const {
    return true;
}

int WrappingCheckBox::heightForWidth(int width) const {
    // Three lines with a single-line height of 22 and a spacing of 16 give 22 + 2 * 16 = 54. Empty
    // text counts as one line.
    const int lines =
        static_cast<int>(wrapped(width - besideText()).count(QLatin1Char('\n'))) + 1;
    const int single = QCheckBox::sizeHint().height();
    return single + (lines - 1) * fontMetrics().lineSpacing();
}

void WrappingCheckBox::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = wrapped(width() - besideText());
    painter.drawControl(QStyle::CE_CheckBox, option);
}

}  // namespace vk::ui
