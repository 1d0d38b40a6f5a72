#pragma once

#include "domain/VembaKroltStyle.h"
#include "platform/Appearance.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <functional>

class QAbstractButton;
class QApplication;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace vk::ui {

// The look every view shares: the brand palette, the text styles, the spacing steps, and the
// handful of control styles (primary, secondary, link, destructive buttons; text fields; cards).
// Views build their controls through these helpers rather than spelling colours or sizes, so a
// later change of the look is made here once.
namespace theme {

// The desktop's light or dark appearance. Every colour below is the current appearance's: light
// is the cream look, dark its counterpart (warm near-black backgrounds, cream text, a lighter
// gold), both chosen so that every text colour keeps at least 4.5:1 on every background.
using Appearance = vk::Appearance;
Appearance appearance();
// Changes the colours the functions below hand out. Views built afterwards take the new ones;
// views already on screen are brought over by `restyle`.
void setAppearance(Appearance appearance);

// Spacing steps, in pixels.
inline constexpr int spacingSmall = 8;
inline constexpr int spacingMedium = 12;
inline constexpr int spacingLarge = 16;

// The named colours both looks are made of: one table holds each one's light and dark value, and
// every colour below is one of them or made from them.
enum class Ink {
    window,  // the window background (the brand's cream)
    card,    // cards on the background
    text,    // body text (the brand's brown)
    accent,  // accent, also used as text (the brand's gold)
    field,   // text fields and editors; also the text on an accent fill
    error,   // error text and symbols
    green,   // status colours, each readable as text on every background
    orange,
    blue,
    purple,
    pink,
    cyan,
    teal,
};
// The named colour in the current appearance.
QColor ink(Ink name);

QColor color(BrandColor brand, double opacity = 1.0);
QColor cream();
QColor cardCream();
QColor brown();
QColor gold();
// Secondary text: brown softened towards cream, still readable (above 4.5:1) on both creams.
QColor secondaryText();
// Error text and symbols; readable on both creams.
QColor errorRed();
// The background of text fields and editors.
QColor fieldBackground();
// The colour that stands for a background-independent accent (the desktop's named colours and the
// like) in the current appearance: `light` in the light one, `dark` in the dark one. Colours made
// here are known to `restyle`, so views holding them follow a change of appearance.
QColor tone(const QColor& light, const QColor& dark);
// `front` over `back` by `amount` (0 gives back, 1 gives front), opaque; and a lighter or darker
// shade (QColor's factors). Of theme colours, these are theme colours too.
QColor mix(const QColor& front, const QColor& back, double amount);
QColor lighter(const QColor& c, int factor);
QColor darker(const QColor& c, int factor);
// WCAG relative luminance of an opaque colour (0 for black to 1 for white).
double relativeLuminance(const QColor& c);
// WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);
// "#rrggbb" or "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& color);

// Text styles, from largest to smallest, with pixel sizes chosen for desktop reading distance at
// the desktop's standard text size, and scaled with the application font (the desktop's font
// setting), so that a larger desktop text size makes every view's text larger.
enum class TextStyle { title2, title3, headline, body, callout, subheadline, footnote, caption };
// The application font's size relative to the standard one (1 at 10 pt).
double textScale();
int pixelSize(TextStyle style);
// A length that belongs to text (a control's height around its label), scaled like the text.
int scaled(int pixels);
// The application font (its family) at the style's size and weight.
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);

// The whole palette of the current appearance, for the application and for every window: our own
// backgrounds always with our own texts, never the system palette's text on our cream.
QPalette palette(BrandColor background = VembaKroltStyle::cream);
// The application's style sheet in the current appearance: the rules every check box, radio
// button, combo box list and tool tip takes, with a focus ring on each, and the shared control
// looks below, each chosen by the role its `style…` function gives the widget.
QString applicationStyleSheet();
// Puts the current appearance on the whole application: a style that draws with the palette it is
// given (the desktop's own style may ignore it), the palette, and the application's style sheet.
// Call it again after `setAppearance`.
void applyToApplication(QApplication& application);
// Brings widgets built in the `from` appearance over to the current one: a view's own style
// sheet, given through `setStyleSheet` below, is made again from the current colours, and every
// colour of their palettes and symbols that a theme function handed out becomes the current
// appearance's colour of the same name. Call it on each top-level window after `setAppearance`
// and `applyToApplication`.
void restyle(QWidget* root, Appearance from);

// Gives `widget` a style sheet of its own (a look only this view has), made by `build` from the
// theme's colours, and has `restyle` make it again in the new appearance, so a live sheet is
// never rewritten, only made afresh. `build` is kept as long as the widget: it captures what it
// needs by value. The shared looks below need none: the application's sheet holds them.
void setStyleSheet(QWidget* widget, std::function<QString()> build);

// Paints a window or a view's root with the cream background and brown text. Views that may be
// embedded in any window call it on themselves, so they read the same inside a dark one.
void applyWindowBackground(QWidget* widget, BrandColor background = VembaKroltStyle::cream);

// A panel on the background: card cream, rounded corners (radius 14).
QFrame* makeCard(QWidget* parent = nullptr);
void styleCard(QFrame* frame);
// A one-pixel rule between rows (horizontal) or columns (vertical), in faint brown.
QFrame* makeDivider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal);

// A label that shows its text verbatim: never rich text, whatever the text contains. Every text
// from outside (backend messages, e-mail addresses, reference ids, user input) goes through it.
QLabel* makeLabel(const QString& text, TextStyle style, const QColor& color,
                  QWidget* parent = nullptr, QFont::Weight weight = QFont::Normal);
// The same for a label made elsewhere.
void makePlain(QLabel* label);

// Button styles. Primary: gold fill, light text (the window's main action). Secondary: bordered.
// Link: text only, in gold. Destructive: bordered, red text.
void stylePrimaryButton(QPushButton* button, int minimumHeight = 36);
void styleSecondaryButton(QPushButton* button);
void styleLinkButton(QPushButton* button);
void styleDestructiveButton(QPushButton* button);
// Narrower side padding for a row of several buttons; the button never shrinks below its text.
void useCompactPadding(QPushButton* button);

// The text field look: rounded, a gold 2 px border while focused, otherwise a faint brown
// hairline. The regular size is the sign-in form's (50 px high, 15 px text, radius 14); forms with
// many fields use the compact one (36 px, body text, radius 9). Both grow with the text.
enum class FieldSize { regular, compact };
void styleTextField(QLineEdit* field, FieldSize size = FieldSize::regular);
// The multi-line editor look: rounded (radius 10) with a faint brown hairline.
void styleTextEditor(QPlainTextEdit* editor);

// A scroll area on the cream background: no frame, a slim rounded scroll bar in faint brown.
void styleScrollArea(QScrollArea* area);

// Names a widget for tests and assistive technologies: the identifier becomes the objectName.
// A given accessible name is set as well; without one, assistive technologies read the widget's
// own text (a button's title, a label's text), which follows later changes of that text.
void setIdentifier(QWidget* widget, const QString& identifier,
                   const QString& accessibleName = QString());

}  // namespace theme
}  // namespace vk::ui
