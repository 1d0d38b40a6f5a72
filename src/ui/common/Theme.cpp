#include "ui/common/Theme.h"

#include "ui/common/Icons.h"
#include "ui/common/TextLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QListWidget>
#include <QMargins>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

namespace vk::ui::theme {

namespace {

Appearance current = Appearance::light;

// Mixes `front` over `back` by `amount` (0 gives back, 1 gives front), giving an opaque colour.
QColor blend(const QColor& front, const QColor& back, double amount) {
    const auto channel = [amount](int f, int b) {
        return static_cast<int>(std::lround(f * amount + b * (1.0 - amount)));
    };
    return QColor(channel(front.red(), back.red()), channel(front.green(), back.green()),
                  channel(front.blue(), back.blue()));
}

// A pair of colours, one per appearance, that behave as one colour of the theme.
struct Tone {
    QColor light;
    QColor dark;
};

// The table both looks are made of. Dark: a warm near-black window, a lighter card, cream text
// and a light gold that reads as text on both dark backgrounds; the status colours darkened in
// the light look and lightened in the dark one, so text in them stays readable on every
// background of either look.
struct NamedInk {
    Ink name;
    Tone tone;
};
constexpr std::size_t inkCount = static_cast<std::size_t>(Ink::teal) + 1;

QColor fromBrand(BrandColor brand) {
    return QColor::fromRgb(brand.rgb());
}

const std::array<NamedInk, inkCount>& inks() {
    static const std::array<NamedInk, inkCount> table{{
        {Ink::window, {fromBrand(VembaKroltStyle::cream), QColor(0x1E, 0x18, 0x12)}},
        {Ink::card, {fromBrand(VembaKroltStyle::cardCream), QColor(0x2C, 0x23, 0x1A)}},
        {Ink::text, {fromBrand(VembaKroltStyle::brown), QColor(0xF2, 0xE6, 0xD0)}},
        {Ink::accent, {fromBrand(VembaKroltStyle::gold), QColor(0xDD, 0xB8, 0x62)}},
        {Ink::field, {QColor(0xFF, 0xFE, 0xFB), QColor(0x16, 0x12, 0x0E)}},
        {Ink::error, {QColor(0xB0, 0x24, 0x1B), QColor(0xFF, 0x9A, 0x8F)}},
        {Ink::green, {QColor(0x1E, 0x6E, 0x32), QColor(0x7D, 0xD6, 0x8E)}},
        {Ink::orange, {QColor(0x9C, 0x4A, 0x00), QColor(0xF2, 0xA6, 0x5A)}},
        {Ink::blue, {QColor(0x1D, 0x5B, 0xA6), QColor(0x8F, 0xBE, 0xF2)}},
        {Ink::purple, {QColor(0x6B, 0x3F, 0xA0), QColor(0xC9, 0xA8, 0xF2)}},
        {Ink::pink, {QColor(0xA8, 0x2E, 0x6A), QColor(0xF2, 0x9C, 0xC6)}},
        {Ink::cyan, {QColor(0x0E, 0x6A, 0x80), QColor(0x7F, 0xD3, 0xE6)}},
        {Ink::teal, {QColor(0x15, 0x6B, 0x66), QColor(0x7E, 0xD2, 0xC9)}},
    }};
    return table;
}

Tone inkTone(Ink name) {
    return inks()[static_cast<std::size_t>(name)].tone;
}

// The brand colours are the table's first four; any other stays the same in both looks.
Tone brandTone(BrandColor brand) {
    if (brand == VembaKroltStyle::cream) {
        return inkTone(Ink::window);
    }
    if (brand == VembaKroltStyle::cardCream) {
        return inkTone(Ink::card);
    }
    if (brand == VembaKroltStyle::brown) {
        return inkTone(Ink::text);
    }
    if (brand == VembaKroltStyle::gold) {
        return inkTone(Ink::accent);
    }
    return {fromBrand(brand), fromBrand(brand)};
}

// Every colour handed out, with its counterpart in the other appearance (alpha is carried over as
// it is): what `restyle` maps a live palette's or symbol's colours through. Each colour value
// stands for one colour of the theme only: a colour made elsewhere with the same value in one
// look but another counterpart (two shades that meet in the light look and part in the dark one)
// is moved by the least step of blue, invisible, until its values are its own. So a live colour
// always finds its own counterpart, whichever came first.
struct ToneTable {
    std::map<std::pair<QRgb, QRgb>, std::pair<QRgb, QRgb>> given;
    std::map<QRgb, QRgb> lightToDark;
    std::map<QRgb, QRgb> darkToLight;
};

ToneTable& tones() {
    static ToneTable table;
    return table;
}

QRgb rgbOf(const QColor& c) {
    return c.rgb() & 0xFFFFFFu;
}

// The same colour one step of blue away (down, or up from none).
QRgb nudged(QRgb rgb) {
    const auto blue = rgb & 0xFFu;
    return blue > 0 ? rgb - 1 : rgb + 1;
}

// The values `tone` is handed out with: its own, unless another colour holds one of them.
Tone registered(const Tone& tone) {
    ToneTable& table = tones();
    const std::pair key{rgbOf(tone.light), rgbOf(tone.dark)};
    auto found = table.given.find(key);
    if (found == table.given.end()) {
        auto [light, dark] = key;
        const auto taken = [](const std::map<QRgb, QRgb>& map, QRgb from, QRgb to) {
            const auto entry = map.find(from);
            return entry != map.end() && entry->second != to;
        };
        while (taken(table.lightToDark, light, dark) || taken(table.darkToLight, dark, light)) {
            if (taken(table.lightToDark, light, dark)) {
                light = nudged(light);
            } else {
                dark = nudged(dark);
            }
        }
        table.lightToDark.emplace(light, dark);
        table.darkToLight.emplace(dark, light);
        found = table.given.emplace(key, std::pair{light, dark}).first;
    }
    const auto withAlpha = [](QRgb rgb, const QColor& of) {
        QColor c = QColor::fromRgb(rgb);
        c.setAlpha(of.alpha());
        return c;
    };
    return {withAlpha(found->second.first, tone.light), withAlpha(found->second.second, tone.dark)};
}

// The counterpart of `c` (a colour of appearance `from`) in the other appearance, alpha kept; `c`
// itself when no theme function made it.
QColor counterpart(const QColor& c, Appearance from) {
    const auto& table = from == Appearance::light ? tones().lightToDark : tones().darkToLight;
    const auto found = table.find(rgbOf(c));
    if (found == table.end()) {
        return c;
    }
    QColor mapped = QColor::fromRgb(found->second);
    mapped.setAlpha(c.alpha());
    return mapped;
}

Tone mixTone(const Tone& front, const Tone& back, double amount) {
    return {blend(front.light, back.light, amount), blend(front.dark, back.dark, amount)};
}

QColor use(const Tone& tone) {
    const Tone given = registered(tone);
    return current == Appearance::dark ? given.dark : given.light;
}

Tone creamTone() {
    return brandTone(VembaKroltStyle::cream);
}
Tone cardTone() {
    return brandTone(VembaKroltStyle::cardCream);
}
Tone brownTone() {
    return brandTone(VembaKroltStyle::brown);
}
Tone goldTone() {
    return brandTone(VembaKroltStyle::gold);
}
Tone fieldTone() {
    return inkTone(Ink::field);
}
Tone errorTone() {
    return inkTone(Ink::error);
}
// Text on a gold fill: the light field colour on dark gold, the dark one on light gold.
Tone onGoldTone() {
    return fieldTone();
}
}  // namespace

Appearance appearance() {
    return current;
}

void setAppearance(Appearance appearance) {
    current = appearance;
}

QColor ink(Ink name) {
    return use(inkTone(name));
}

QColor color(BrandColor brand, double opacity) {
    QColor result = use(brandTone(brand));
    result.setAlphaF(static_cast<float>(opacity));
    return result;
}

QColor cream() {
    return use(creamTone());
}
QColor cardCream() {
    return use(cardTone());
}
QColor brown() {
    return use(brownTone());
}
QColor gold() {
    return use(goldTone());
}

QColor secondaryText() {
    // 75 % text over the window background stays above 5:1 on both backgrounds, in both looks.
    return use(mixTone(brownTone(), creamTone(), 0.75));
}

QColor errorRed() {
    return use(errorTone());
}

QColor fieldBackground() {
    return use(fieldTone());
}

QColor tone(const QColor& light, const QColor& dark) {
    return use({light, dark});
}

double relativeLuminance(const QColor& c) {
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mix(const QColor& front, const QColor& back, double amount) {
    const QColor here = blend(front, back, amount);
    const QColor there = blend(counterpart(front, current), counterpart(back, current), amount);
    return use(current == Appearance::light ? Tone{here, there} : Tone{there, here});
}

QColor lighter(const QColor& c, int factor) {
    const QColor there = counterpart(c, current);
    return use(current == Appearance::light ? Tone{c.lighter(factor), there.lighter(factor)}
                                            : Tone{there.lighter(factor), c.lighter(factor)});
}

QColor darker(const QColor& c, int factor) {
    const QColor there = counterpart(c, current);
    return use(current == Appearance::light ? Tone{c.darker(factor), there.darker(factor)}
                                            : Tone{there.darker(factor), c.darker(factor)});
}

QString css(const QColor& c) {
    if (c.alpha() == 255) {
        return c.name(QColor::HexRgb);
    }
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF(), 0, 'f', 3);
}

namespace {

// The style's size at the desktop's standard text size (10 pt).
int basePixelSize(TextStyle style) {
    switch (style) {
        case TextStyle::title2:
            return 22;
        case TextStyle::title3:
            return 19;
        case TextStyle::headline:
            return 15;
        case TextStyle::body:
            return 14;
        case TextStyle::callout:
            return 13;
        case TextStyle::subheadline:
            return 13;
        case TextStyle::footnote:
            return 12;
        case TextStyle::caption:
            return 12;
    }
    return 14;
}

}  // namespace

double textScale() {
    // The desktop's font setting reaches the application as its font; the styles keep their
    // proportions to it. A font given in pixels is compared at 96 dots per inch.
    const QFont application = QGuiApplication::font();
    constexpr double standardPoints = 10.0;
    double points = application.pointSizeF();
    if (points <= 0 && application.pixelSize() > 0) {
        points = application.pixelSize() * 72.0 / 96.0;
    }
    if (points <= 0) {
        return 1.0;
    }
    return std::clamp(points / standardPoints, 0.75, 4.0);
}

int pixelSize(TextStyle style) {
    return static_cast<int>(std::lround(basePixelSize(style) * textScale()));
}

int scaled(int pixels) {
    return static_cast<int>(std::lround(pixels * textScale()));
}

QFont font(TextStyle style, QFont::Weight weight) {
    QFont result = QGuiApplication::font();
    result.setPixelSize(pixelSize(style));
    if (style == TextStyle::headline && weight == QFont::Normal) {
        weight = QFont::DemiBold;
    }
    result.setWeight(weight);
    return result;
}

QPalette palette(BrandColor background) {
    const QColor back = color(background);
    const QColor text = brown();
    const QColor field = fieldBackground();
    const QColor faded = mix(text, back, 0.45);
    QPalette result;
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        result.setColor(group, QPalette::Window, back);
        result.setColor(group, QPalette::WindowText, text);
        result.setColor(group, QPalette::Base, field);
        result.setColor(group, QPalette::AlternateBase, cardCream());
        result.setColor(group, QPalette::Text, text);
        result.setColor(group, QPalette::PlaceholderText, mix(text, field, 0.55));
        result.setColor(group, QPalette::Button, field);
        result.setColor(group, QPalette::ButtonText, text);
        result.setColor(group, QPalette::BrightText, field);
        result.setColor(group, QPalette::Highlight, gold());
        result.setColor(group, QPalette::HighlightedText, use(onGoldTone()));
        result.setColor(group, QPalette::ToolTipBase, field);
        result.setColor(group, QPalette::ToolTipText, text);
        result.setColor(group, QPalette::Link, gold());
        result.setColor(group, QPalette::LinkVisited, gold());
        // The bevel shades the style draws frames and indicators with.
        result.setColor(group, QPalette::Light, lighter(field, 110));
        result.setColor(group, QPalette::Midlight, mix(text, field, 0.12));
        result.setColor(group, QPalette::Mid, mix(text, back, 0.3));
        result.setColor(group, QPalette::Dark, mix(text, back, 0.5));
        result.setColor(group, QPalette::Shadow, mix(text, back, 0.7));
    }
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        result.setColor(QPalette::Disabled, role, faded);
    }
    return result;
}

namespace {

// Fusion, with check box and radio button indicators of our own: Fusion outlines an unticked one
// in a shade of the window colour, too faint to find (under 2:1). Ours are outlined in the
// window text mixed into the window colour, at least 3:1 on the window, the cards and the fields
// in both looks, and grow with the text beside them. Drawn from the palette the control is given,
// so they follow a change of look by themselves.
class ControlStyle final : public QProxyStyle {
public:
    explicit ControlStyle(QStyle* base) : QProxyStyle(base) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int base = QProxyStyle::pixelMetric(metric, option, widget);
        switch (metric) {
            case PM_IndicatorWidth:
            case PM_IndicatorHeight:
            case PM_ExclusiveIndicatorWidth:
            case PM_ExclusiveIndicatorHeight: {
                const QFont text = widget != nullptr ? widget->font() : QApplication::font();
                return std::max(base, static_cast<int>(std::lround(QFontMetricsF(text).height() *
                                                                   indicatorToLine)));
            }
            default:
                return base;
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) {
            drawIndicator(element == PE_IndicatorRadioButton, *option, *painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    // The indicator's size to the height of a line of its label's text.
    static constexpr double indicatorToLine = 0.9;
    // How much of the window text goes into an unticked indicator's outline.
    static constexpr double outlineShare = 0.65;

private:
    static void drawIndicator(bool radio, const QStyleOption& option, QPainter& painter) {
        const QPalette& colours = option.palette;
        const bool enabled = (option.state & State_Enabled) != 0;
        const bool on = (option.state & (State_On | State_NoChange)) != 0;
        const QColor text = colours.color(QPalette::Active, QPalette::WindowText);
        const QColor window = colours.color(QPalette::Active, QPalette::Window);
        const QColor accent = colours.color(QPalette::Active, QPalette::Highlight);
        QColor outline = blend(text, window, enabled ? outlineShare : 0.3);
        QColor fill = colours.color(QPalette::Active, QPalette::Base);
        if (on) {
            outline = enabled ? accent : blend(accent, window, 0.4);
            fill = outline;
        }
        const qreal side = std::min(option.rect.width(), option.rect.height());
        const qreal pen = std::max<qreal>(1.5, side / 10.0);
        const QRectF box = QRectF(option.rect.topLeft(), QSizeF(side, side))
                               .translated(0, (option.rect.height() - side) / 2.0)
                               .adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(outline, pen));
        painter.setBrush(radio ? colours.color(QPalette::Active, QPalette::Base) : fill);
        if (radio) {
            painter.drawEllipse(box);
        } else {
            painter.drawRoundedRect(box, side / 5.0, side / 5.0);
        }
        const QColor mark = colours.color(QPalette::Active, QPalette::HighlightedText);
        if (radio && on) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(outline);
            const qreal inset = side * 0.28;
            painter.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
        } else if ((option.state & State_NoChange) != 0) {
            painter.setPen(QPen(mark, pen * 1.3, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(box.left() + side * 0.25, box.center().y()),
                             QPointF(box.right() - side * 0.25, box.center().y()));
        } else if (on) {
            painter.setPen(QPen(mark, pen * 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.3);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(tick);
        }
        painter.restore();
    }
};

}  // namespace

namespace {

// The rules of every shared control look, each selected by the role a `style…` function below
// gives the widget as a property, made from the current colours. One sheet on the application, so
// a change of look makes it once, and no widget carries a copy of it. First the buttons.
QString buttonRules() {
    const QColor text = brown();
    const QColor faded = mix(text, cream(), 0.4);
    const QString primary = QStringLiteral("QPushButton[vkButtonStyle=\"primary\"]");
    // A destructive button is a secondary one with red text.
    const QString secondary = QStringLiteral(
        "QPushButton[vkButtonStyle=\"secondary\"]%1, "
        "QPushButton[vkButtonStyle=\"destructive\"]%1");
    const QString link = QStringLiteral("QPushButton[vkButtonStyle=\"link\"]");
    QString rules;
    // Primary: gold fill, light text.
    rules += QStringLiteral(
                 "%1 { background-color: %2; color: %3; border: 2px solid %2; "
                 "border-radius: 10px; padding: 4px 16px; outline: none; }"
                 "%1:hover { background-color: %4; border-color: %4; }"
                 "%1:pressed { background-color: %5; border-color: %5; }"
                 "%1:focus { border-color: %6; }"
                 "%1:disabled { background-color: %7; border-color: transparent; color: %3; }")
                 .arg(primary, css(gold()), css(use(onGoldTone())), css(lighter(gold(), 115)),
                      css(darker(gold(), 115)), css(text), css(mix(gold(), cream(), 0.4)));
    // Secondary (and destructive): bordered on the field colour.
    rules += QStringLiteral(
                 "%1 { background-color: %2; color: %3; border: 1px solid %4; "
                 "border-radius: 9px; padding: 4px 14px; outline: none; }")
                 .arg(secondary.arg(QString()), css(fieldBackground()), css(text),
                      css(color(VembaKroltStyle::brown, 0.28)));
    rules += QStringLiteral("%1 { background-color: %2; }")
                 .arg(secondary.arg(QStringLiteral(":hover")), css(cardCream()));
    rules += QStringLiteral("%1 { background-color: %2; }")
                 .arg(secondary.arg(QStringLiteral(":pressed")), css(darker(cardCream(), 106)));
    rules += QStringLiteral("%1 { border: 2px solid %2; padding: 3px 13px; }")
                 .arg(secondary.arg(QStringLiteral(":focus")), css(gold()));
    rules += QStringLiteral("%1 { color: %2; border-color: %3; }")
                 .arg(secondary.arg(QStringLiteral(":disabled")), css(faded),
                      css(color(VembaKroltStyle::brown, 0.12)));
    rules += QStringLiteral("QPushButton[vkButtonStyle=\"destructive\"]:enabled { color: %1; }")
                 .arg(css(errorRed()));
    // Link: text only, in gold. Hover underlines; keyboard focus draws a ring, so the two never
    // look alike. The ring's border is always there (transparent without focus), so focus never
    // moves the text.
    rules += QStringLiteral(
                 "%1 { background: transparent; color: %2; border: 2px solid transparent; "
                 "border-radius: 5px; padding: 0px 3px; text-align: left; outline: none; }"
                 "%1:hover { text-decoration: underline; }"
                 "%1:focus { border-color: %2; }"
                 "%1:disabled { color: %3; }")
                 .arg(link, css(gold()), css(faded));
    // Narrower sides for a button in a row of several; after the looks, so it wins over their
    // padding, while their focus padding (more specific) still wins under focus.
    rules += QStringLiteral(
        "QPushButton[vkCompact=\"true\"] { padding-left: 10px; padding-right: 10px; }");
    return rules;
}

// Text fields and editors.
QString fieldRules() {
    const QColor text = brown();
    const QColor hairline = color(VembaKroltStyle::brown, 0.18);
    const QColor selection = color(VembaKroltStyle::gold, 0.3);
    QString rules;
    // Text fields: a faint hairline, a gold 2 px border while focused (the padding gives the
    // extra pixel back, so the text never moves).
    for (const auto& [size, radius, padding] : {std::tuple{QStringLiteral("regular"), 14, 14},
                                                std::tuple{QStringLiteral("compact"), 9, 10}}) {
        rules += QStringLiteral(
                     "QLineEdit[vkField=\"%1\"] { background-color: %2; color: %3; "
                     "border: 1px solid %4; border-radius: %5px; padding: 0px %6px; "
                     "selection-background-color: %7; selection-color: %3; }"
                     "QLineEdit[vkField=\"%1\"]:focus { border: 2px solid %8; padding: 0px %9px; }")
                     .arg(size, css(fieldBackground()), css(text), css(hairline))
                     .arg(radius)
                     .arg(padding - 1)
                     .arg(css(selection), css(gold()))
                     .arg(padding - 2);
    }
    rules +=
        QStringLiteral(
            "QPlainTextEdit[vkRole=\"editor\"] { background-color: %1; color: %2; "
            "border: 1px solid %3; border-radius: 10px; padding: 5px; "
            "selection-background-color: %4; selection-color: %2; }"
            "QPlainTextEdit[vkRole=\"editor\"]:focus { border: 2px solid %5; padding: 4px; }")
            .arg(css(fieldBackground()), css(text), css(hairline), css(selection), css(gold()));
    return rules;
}

// Scroll areas, cards and dividers.
QString containerRules() {
    QString rules;
    // Scroll areas: no background of their own, a slim rounded bar in faint brown for every
    // vertical bar inside them.
    rules +=
        QStringLiteral(
            "QScrollArea[vkRole=\"scroll\"] { background: transparent; }"
            "QScrollArea[vkRole=\"scroll\"] QScrollBar:vertical { background: transparent; "
            "width: 10px; margin: 4px 2px 4px 0px; }"
            "QScrollArea[vkRole=\"scroll\"] QScrollBar::handle:vertical { background: %1; "
            "border-radius: 4px; min-height: 32px; }"
            "QScrollArea[vkRole=\"scroll\"] QScrollBar::handle:vertical:hover "
            "{ background: %2; }"
            "QScrollArea[vkRole=\"scroll\"] QScrollBar::add-line:vertical, "
            "QScrollArea[vkRole=\"scroll\"] QScrollBar::sub-line:vertical { height: 0px; }"
            "QScrollArea[vkRole=\"scroll\"] QScrollBar::add-page:vertical, "
            "QScrollArea[vkRole=\"scroll\"] QScrollBar::sub-page:vertical "
            "{ background: transparent; }")
            .arg(css(color(VembaKroltStyle::brown, 0.22)), css(color(VembaKroltStyle::brown, 0.4)));
    // Cards (only the card itself: labels inside are frames too and keep their own look) and
    // dividers.
    rules += QStringLiteral(
                 "QFrame[vkRole=\"card\"] { background-color: %1; border-radius: 14px; }"
                 "QFrame[vkRole=\"divider\"] { background-color: %2; border: none; }")
                 .arg(css(cardCream()), css(color(VembaKroltStyle::brown, 0.12)));
    // The dashboard's revenue card and metric cards, by their class: a sheet of their own on
    // each would be read again for every card and matched against everything inside it.
    rules += QStringLiteral(
                 "vk--ui--CombinedRevenueTotalView { background-color: %1; "
                 "border: 1px solid %2; border-radius: 14px; }"
                 "vk--ui--RevenueCatMetricCard { background-color: %1; border: 1px solid %3; "
                 "border-radius: 14px; }")
                 .arg(css(cardCream()), css(color(VembaKroltStyle::brown, 0.1)),
                      css(color(VembaKroltStyle::brown, 0.09)));
    return rules;
}

QString controlRules() {
    return buttonRules() + fieldRules() + containerRules();
}

// Gives `widget` a role the application's sheet selects by. A widget (or a part of it, such as a
// scroll area's bars) styled before is styled again, so the role's rules reach it too.
void takeRole(QWidget* widget, const char* property, const QString& value) {
    if (widget->property(property).toString() == value) {
        return;
    }
    widget->setProperty(property, value);
    QList<QWidget*> styled = widget->findChildren<QWidget*>();
    styled.prepend(widget);
    for (QWidget* each : styled) {
        if (each->testAttribute(Qt::WA_WState_Polished)) {
            each->style()->unpolish(each);
            each->style()->polish(each);
        }
    }
}

}  // namespace

QString applicationStyleSheet() {
    const QColor text = brown();
    // Check boxes and radio buttons carry a ring's room all the time (transparent without focus),
    // so focus never moves their label.
    return QStringLiteral(
               "QToolTip { color: %1; background-color: %2; border: 1px solid %3; "
               "padding: 3px; }"
               "QCheckBox, QRadioButton { color: %1; border: 2px solid transparent; "
               "border-radius: 6px; padding: 1px 2px; }"
               "QCheckBox:focus, QRadioButton:focus { border-color: %4; }"
               "QCheckBox:disabled, QRadioButton:disabled { color: %5; }"
               "QComboBox QAbstractItemView { color: %1; background-color: %2; "
               "selection-background-color: %6; selection-color: %1; }")
               .arg(css(text), css(fieldBackground()), css(color(VembaKroltStyle::brown, 0.25)),
                    css(gold()), css(mix(text, cream(), 0.45)),
                    css(color(VembaKroltStyle::gold, 0.3))) +
           controlRules();
}

void applyToApplication(QApplication& application) {
    // The desktop's style may draw with colours of its own theme whatever palette it is given;
    // Fusion draws with the palette alone, so our text always sits on our background.
    if (dynamic_cast<ControlStyle*>(QApplication::style()) == nullptr) {
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
            QApplication::setStyle(new ControlStyle(fusion));
        }
    }
    QApplication::setPalette(palette());
    application.setStyleSheet(applicationStyleSheet());
}

namespace {

// The maker of a widget's style sheet, kept as the widget's child so that it lives as long.
class StyleSheetMaker final : public QObject {
public:
    StyleSheetMaker(std::function<QString()> make, QWidget* widget)
        : QObject(widget), make_(std::move(make)) {
        setObjectName(QStringLiteral("vkStyleSheetMaker"));
    }
    const std::function<QString()>& make() const { return make_; }

private:
    std::function<QString()> make_;
};

StyleSheetMaker* makerOf(const QWidget* widget) {
    return widget->findChild<StyleSheetMaker*>(QStringLiteral("vkStyleSheetMaker"),
                                               Qt::FindDirectChildrenOnly);
}

void restylePalette(QWidget* widget, Appearance from) {
    QPalette mapped = widget->palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            if (mapped.isBrushSet(g, r)) {
                mapped.setColor(g, r, counterpart(mapped.color(g, r), from));
            }
        }
    }
    widget->setPalette(mapped);
}

// The symbols drawn on a button or label, on each tab of a tab bar and each item of a list.
void restyleSymbols(QWidget* widget, Appearance from) {
    const QVariant tint = widget->property(icons::symbolTintProperty);
    const QString symbol = icons::symbolOf(widget);
    if (tint.isValid() && !symbol.isEmpty()) {
        const QColor mapped = counterpart(tint.value<QColor>(), from);
        const int size = widget->property(icons::symbolSizeProperty).toInt();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            icons::setSymbol(button, symbol, size, mapped);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            icons::setSymbol(label, symbol, size, mapped);
        }
    }
    if (auto* tabs = qobject_cast<QTabBar*>(widget); tabs != nullptr && tint.isValid()) {
        const QVariantList symbols = tabs->property(icons::symbolNameProperty).toList();
        const QColor mapped = counterpart(tint.value<QColor>(), from);
        const int size = tabs->property(icons::symbolSizeProperty).toInt();
        for (int index = 0; index < symbols.size() && index < tabs->count(); ++index) {
            if (!symbols[index].toString().isEmpty()) {
                icons::setSymbol(tabs, index, symbols[index].toString(), size, mapped);
            }
        }
    }
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            const QString name = item->data(icons::symbolNameRole).toString();
            if (!name.isEmpty()) {
                icons::setSymbol(
                    item, name, item->data(icons::symbolSizeRole).toInt(),
                    counterpart(item->data(icons::symbolTintRole).value<QColor>(), from));
            }
        }
    }
}

}  // namespace

void restyle(QWidget* root, Appearance from) {
    if (from == current || root == nullptr) {
        return;
    }
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (widget->testAttribute(Qt::WA_SetPalette)) {
            restylePalette(widget, from);
        }
        if (const StyleSheetMaker* maker = makerOf(widget)) {
            widget->setStyleSheet(maker->make()());
        }
        restyleSymbols(widget, from);
        widget->update();
    }
}

void setStyleSheet(QWidget* widget, std::function<QString()> build) {
    widget->setStyleSheet(build());
    delete makerOf(widget);
    new StyleSheetMaker(std::move(build), widget);
}

void applyWindowBackground(QWidget* widget, BrandColor background) {
    widget->setPalette(palette(background));
    widget->setAutoFillBackground(true);
}

void styleCard(QFrame* frame) {
    takeRole(frame, "vkRole", QStringLiteral("card"));
}

QFrame* makeCard(QWidget* parent) {
    auto* card = new QFrame(parent);
    styleCard(card);
    return card;
}

QFrame* makeDivider(QWidget* parent, Qt::Orientation orientation) {
    auto* divider = new QFrame(parent);
    if (orientation == Qt::Horizontal) {
        divider->setFixedHeight(1);
    } else {
        divider->setFixedWidth(1);
    }
    takeRole(divider, "vkRole", QStringLiteral("divider"));
    return divider;
}

void makePlain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setOpenExternalLinks(false);
}

QLabel* makeLabel(const QString& text, TextStyle style, const QColor& textColor, QWidget* parent,
                  QFont::Weight weight) {
    auto* label = new TextLabel(parent);
    makePlain(label);
    label->setText(text);
    label->setFont(font(style, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, textColor);
    palette.setColor(QPalette::Text, textColor);
    label->setPalette(palette);
    return label;
}

void stylePrimaryButton(QPushButton* button, int minimumHeight) {
    button->setMinimumHeight(minimumHeight);
    button->setCursor(Qt::PointingHandCursor);
    takeRole(button, "vkButtonStyle", QStringLiteral("primary"));
}

void styleSecondaryButton(QPushButton* button) {
    button->setMinimumHeight(34);
    button->setCursor(Qt::PointingHandCursor);
    takeRole(button, "vkButtonStyle", QStringLiteral("secondary"));
}

void styleLinkButton(QPushButton* button) {
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    takeRole(button, "vkButtonStyle", QStringLiteral("link"));
}

void styleDestructiveButton(QPushButton* button) {
    styleSecondaryButton(button);
    takeRole(button, "vkButtonStyle", QStringLiteral("destructive"));
}

void useCompactPadding(QPushButton* button) {
    takeRole(button, "vkCompact", QStringLiteral("true"));
    button->ensurePolished();
    button->setMinimumWidth(button->sizeHint().width());
}

void styleTextField(QLineEdit* field, FieldSize size) {
    // The height grows with the text, so a larger desktop font never clips the field's text.
    const bool regular = size == FieldSize::regular;
    QFont fieldFont = font(regular ? TextStyle::headline : TextStyle::body);
    fieldFont.setWeight(QFont::Normal);
    field->setFixedHeight(
        std::max(regular ? 50 : 36, QFontMetrics(fieldFont).height() + (regular ? 24 : 12)));
    field->setFont(fieldFont);
    takeRole(field, "vkField", regular ? QStringLiteral("regular") : QStringLiteral("compact"));
}

void styleTextEditor(QPlainTextEdit* editor) {
    editor->setFont(font(TextStyle::body));
    takeRole(editor, "vkRole", QStringLiteral("editor"));
}

void styleScrollArea(QScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    // The controls inside take the focus; the area itself would be a Tab stop with nothing to
    // show for it. It still scrolls to whichever control Tab reaches.
    area->setFocusPolicy(Qt::NoFocus);
    takeRole(area, "vkRole", QStringLiteral("scroll"));
}

void setIdentifier(QWidget* widget, const QString& identifier, const QString& accessibleName) {
    widget->setObjectName(identifier);
    if (!accessibleName.isEmpty()) {
        widget->setAccessibleName(accessibleName);
    }
}

}  // namespace vk::ui::theme
