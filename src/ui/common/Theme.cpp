#include "ui/common/Theme.h"

#include <QFrame>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vk::ui::theme {

namespace {

// Mixes `front` over `back` by `amount` (0 gives back, 1 gives front), giving an opaque colour.
QColor mix(const QColor& front, const QColor& back, double amount) {
    const auto channel = [amount](int f, int b) {
        return static_cast<int>(f * amount + b * (1.0 - amount) + 0.5);
    };
    return QColor(channel(front.red(), back.red()), channel(front.green(), back.green()),
                  channel(front.blue(), back.blue()));
}

}  // namespace

QColor color(BrandColor brand, double opacity) {
    QColor result = QColor::fromRgb(brand.rgb());
    result.setAlphaF(static_cast<float>(opacity));
    return result;
}

QColor cream() {
    return color(VembaKroltStyle::cream);
}
QColor cardCream() {
    return color(VembaKroltStyle::cardCream);
}
QColor brown() {
    return color(VembaKroltStyle::brown);
}
QColor gold() {
    return color(VembaKroltStyle::gold);
}

QColor secondaryText() {
    // 75 % brown over cream stays above 5:1 on cream and on card cream.
    return mix(brown(), cream(), 0.75);
}

QColor errorRed() {
    return QColor(0xB0, 0x24, 0x1B);
}

QColor fieldBackground() {
    return QColor(0xFF, 0xFE, 0xFB);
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

void applyWindowBackground(QWidget* widget, BrandColor background) {
    QPalette palette = widget->palette();
    const QColor back = color(background);
    palette.setColor(QPalette::Window, back);
    palette.setColor(QPalette::WindowText, brown());
    palette.setColor(QPalette::Base, fieldBackground());
    palette.setColor(QPalette::AlternateBase, cardCream());
    palette.setColor(QPalette::Text, brown());
    palette.setColor(QPalette::PlaceholderText, mix(brown(), fieldBackground(), 0.55));
    palette.setColor(QPalette::Button, back);
    palette.setColor(QPalette::ButtonText, brown());
    palette.setColor(QPalette::Highlight, gold());
    palette.setColor(QPalette::HighlightedText, fieldBackground());
    palette.setColor(QPalette::ToolTipBase, fieldBackground());
    palette.setColor(QPalette::ToolTipText, brown());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, mix(brown(), back, 0.45));
    palette.setColor(QPalette::Disabled, QPalette::Text, mix(brown(), back, 0.45));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, mix(brown(), back, 0.45));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void styleCard(QFrame* frame) {
    // Only the card itself: labels inside are frames too and keep their own look.
    frame->setProperty("vkRole", QStringLiteral("card"));
    frame->setStyleSheet(QStringLiteral("QFrame[vkRole=\"card\"] { background-color: %1; "
                                        "border-radius: 14px; }")
                             .arg(css(cardCream())));
}

QFrame* makeCard(QWidget* parent) {
    auto* card = new QFrame(parent);
    styleCard(card);
    return card;
}

void makePlain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setOpenExternalLinks(false);
}

QLabel* makeLabel(const QString& text, TextStyle style, const QColor& textColor, QWidget* parent,
                  QFont::Weight weight) {
    auto* label = new QLabel(parent);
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
    const QColor light = fieldBackground();
    button->setProperty("vkButtonStyle", QStringLiteral("primary"));
    button->setMinimumHeight(minimumHeight);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { background-color: %1; color: %2; border: 2px solid %1; "
            "border-radius: 10px; padding: 4px 16px; outline: none; }"
            "QPushButton:hover { background-color: %3; border-color: %3; }"
            "QPushButton:pressed { background-color: %4; border-color: %4; }"
            "QPushButton:focus { border-color: %5; }"
            "QPushButton:disabled { background-color: %6; border-color: transparent; color: %2; }")
            .arg(css(gold()), css(light), css(gold().lighter(115)), css(gold().darker(115)),
                 css(brown()), css(mix(gold(), cream(), 0.4))));
}

void styleSecondaryButton(QPushButton* button) {
    button->setProperty("vkButtonStyle", QStringLiteral("secondary"));
    button->setMinimumHeight(34);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 9px; padding: 4px 14px; outline: none; }"
                       "QPushButton:hover { background-color: %4; }"
                       "QPushButton:pressed { background-color: %5; }"
                       "QPushButton:focus { border: 2px solid %6; padding: 3px 13px; }"
                       "QPushButton:disabled { color: %7; border-color: %8; }")
            .arg(css(fieldBackground()), css(brown()), css(color(VembaKroltStyle::brown, 0.28)),
                 css(cardCream()), css(cardCream().darker(106)), css(gold()),
                 css(mix(brown(), cream(), 0.4)), css(color(VembaKroltStyle::brown, 0.12))));
}

void styleLinkButton(QPushButton* button) {
    button->setProperty("vkButtonStyle", QStringLiteral("link"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Hover underlines; keyboard focus draws a ring, so the two never look alike. The ring's
    // border is always there (transparent without focus), so focus never moves the text.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; "
                       "border: 2px solid transparent; border-radius: 5px; padding: 0px 3px; "
                       "text-align: left; outline: none; }"
                       "QPushButton:hover { text-decoration: underline; }"
                       "QPushButton:focus { border-color: %1; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(css(gold()), css(mix(brown(), cream(), 0.4))));
}

void styleDestructiveButton(QPushButton* button) {
    styleSecondaryButton(button);
    button->setProperty("vkButtonStyle", QStringLiteral("destructive"));
    button->setStyleSheet(
        button->styleSheet() +
        QStringLiteral("QPushButton:enabled { color: %1; }").arg(css(errorRed())));
}

void useCompactPadding(QPushButton* button) {
    button->setStyleSheet(
        button->styleSheet() +
        QStringLiteral("QPushButton { padding-left: 10px; padding-right: 10px; }"));
    button->ensurePolished();
    button->setMinimumWidth(button->sizeHint().width());
}

void styleTextField(QLineEdit* field, int height, int cornerRadius) {
    // The height grows with the text, so a larger desktop font never clips the field's text.
    const bool large = height >= 44;
    QFont fieldFont = font(large ? TextStyle::headline : TextStyle::body);
    fieldFont.setWeight(QFont::Normal);
    field->setFixedHeight(std::max(height, QFontMetrics(fieldFont).height() + (large ? 24 : 12)));
    field->setFont(fieldFont);
    const int padding = height >= 44 ? 14 : 10;
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; "
                       "border-radius: %6px; padding: 0px %7px; selection-background-color: %4; "
                       "selection-color: %2; }"
                       "QLineEdit:focus { border: 2px solid %5; padding: 0px %8px; }")
            .arg(css(fieldBackground()), css(brown()), css(color(VembaKroltStyle::brown, 0.18)),
                 css(color(VembaKroltStyle::gold, 0.3)), css(gold()))
            .arg(cornerRadius)
            .arg(padding - 1)
            .arg(padding - 2));
}

void styleTextEditor(QPlainTextEdit* editor) {
    editor->setFont(font(TextStyle::body));
    editor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 10px; padding: 5px; selection-background-color: %4; "
                       "selection-color: %2; }"
                       "QPlainTextEdit:focus { border: 2px solid %5; padding: 4px; }")
            .arg(css(fieldBackground()), css(brown()), css(color(VembaKroltStyle::brown, 0.18)),
                 css(color(VembaKroltStyle::gold, 0.3)), css(gold())));
}

void styleScrollArea(QScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    area->setStyleSheet(
        QStringLiteral(
            "QScrollArea { background: transparent; }"
            "QScrollBar:vertical { background: transparent; width: 10px; "
            "margin: 4px 2px 4px 0px; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: 4px; "
            "min-height: 32px; }"
            "QScrollBar::handle:vertical:hover { background: %2; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical "
            "{ background: transparent; }")
            .arg(css(color(VembaKroltStyle::brown, 0.22)),
                 css(color(VembaKroltStyle::brown, 0.4))));
}

void setIdentifier(QWidget* widget, const QString& identifier, const QString& accessibleName) {
    widget->setObjectName(identifier);
    if (!accessibleName.isEmpty()) {
        widget->setAccessibleName(accessibleName);
    }
}

}  // namespace vk::ui::theme
