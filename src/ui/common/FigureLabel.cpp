#include "ui/common/FigureLabel.h"

#include "platform/tray/TrayFigure.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace vk::ui {

namespace {

// About three quarters of the figure's own size still reads as the same figure; below 9 pt the
// digits blur on a normal screen.
constexpr double floorShare = 0.75;
constexpr double floorPoints = 9.0;

double dotsPerPoint() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return (screen != nullptr ? screen->logicalDotsPerInchY() : 96.0) / 72.0;
}

QFont withPixelSize(QFont font, int pixelSize) {
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

FigureLabel::FigureLabel(QWidget* parent) : QLabel(parent), base_(font()) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FigureLabel::setFigure(const QString& figure) {
    if (figure == figure_ && !text().isEmpty()) {
        return;
    }
    figure_ = figure;
    forms_ = figure.isEmpty() ? QStringList{QString()} : TrayFigure::forms(figure);
    if (forms_.isEmpty()) {
        forms_ = QStringList{figure};
    }
    forgetMeasures();
    setToolTip(figure);
    updateAccessibility();
    updateGeometry();
    fit();
}

void FigureLabel::setAccessiblePrefix(const QString& prefix) {
    prefix_ = prefix;
    updateAccessibility();
}

void FigureLabel::updateAccessibility() {
    setAccessibleName(prefix_.isEmpty() ? figure_ : prefix_ + QStringLiteral(": ") + figure_);
}

int FigureLabel::basePixelSize() const {
    if (base_.pixelSize() > 0) {
        return base_.pixelSize();
    }
    return std::max(1, static_cast<int>(std::lround(base_.pointSizeF() * dotsPerPoint())));
}

int FigureLabel::floorPixelSize() const {
    const int base = basePixelSize();
    const int readable = static_cast<int>(std::ceil(floorPoints * dotsPerPoint()));
    const int share = static_cast<int>(std::ceil(base * floorShare));
    return std::min(base, std::max(share, readable));
}

int FigureLabel::room() const {
    const int margins = 2 * margin() + std::max(0, indent());
    return contentsRect().width() - margins;
}

int FigureLabel::advanceOf(const QString& text, int pixelSize) const {
    for (const Measure& measure : measures_) {
        if (measure.pixelSize == pixelSize && measure.text == text) {
            return measure.advance;
        }
    }
    const int advance = QFontMetrics(withPixelSize(base_, pixelSize)).horizontalAdvance(text);
    measures_.append({text, pixelSize, advance});
    return advance;
}

void FigureLabel::forgetMeasures() {
    measures_.clear();
    lineHeight_ = -1;
}

QSize FigureLabel::sizeForAdvance(int advance) const {
    if (lineHeight_ < 0) {
        lineHeight_ = QFontMetrics(base_).height();
    }
    const QMargins frame = contentsMargins();
    const int margins = 2 * margin() + std::max(0, indent());
    // One pixel more than the advance: antialiased glyphs reach a little past it.
    return {advance + 1 + margins + frame.left() + frame.right(),
            lineHeight_ + 2 * margin() + frame.top() + frame.bottom()};
}

QSize FigureLabel::sizeHint() const {
    return sizeForAdvance(advanceOf(figure_, basePixelSize()));
}

// The shortest form's advance at the floor size is reckoned from its advance at the base size, in
// proportion, with a pixel per character (and two more) for the rounding of each glyph at the
// smaller size: never less than it measures there. Measuring it would load the font at the floor
// size, which the label is drawn at only when it is squeezed (fit() measures it then).
QSize FigureLabel::minimumSizeHint() const {
    const QString& shortest = forms_.last();
    const int base = basePixelSize();
    const int floor = floorPixelSize();
    const int atBase = advanceOf(shortest, base);
    if (floor >= base) {
        return sizeForAdvance(atBase);
    }
    const auto scaled = static_cast<int>(std::ceil(double(atBase) * floor / base));
    const int slack = static_cast<int>(shortest.size()) + 2;
    return sizeForAdvance(std::min(atBase, scaled + slack));
}

void FigureLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange && !applying_) {
        // Set from outside (the view, a style sheet): the size the figure is drawn at when it
        // fits.
        base_ = font();
        forgetMeasures();
        updateGeometry();
        fit();
    }
}

void FigureLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

// The largest size at which `text` fits: a text's advance grows with its size, so the size in
// proportion to the room is measured first and the search walks from there, a step or two at most,
// rather than measuring every size from the largest down.
std::optional<int> FigureLabel::largestFitting(const QString& text, int largest, int smallest,
                                               int width) const {
    const auto fits = [&](int size) { return advanceOf(text, size) + 1 <= width; };
    if (fits(largest)) {
        return largest;
    }
    if (largest <= smallest || !fits(smallest)) {
        return std::nullopt;
    }
    // Between them: `smallest` fits, `largest` does not.
    const int advance = std::max(1, advanceOf(text, largest));
    int size = std::clamp(largest * (width - 1) / advance, smallest, largest - 1);
    if (fits(size)) {
        while (size + 1 < largest && fits(size + 1)) {
            ++size;
        }
    } else {
        while (size > smallest && !fits(size)) {
            --size;
        }
    }
    return size;
}

// The fullest form at the largest size that fits: the full figure from the base size down to
// the floor, then each shorter form the same way. With no room for any, the shortest at the
// floor (the layout gives at least that much wherever it can: see minimumSizeHint).
void FigureLabel::fit() {
    const int largest = basePixelSize();
    const int smallest = floorPixelSize();
    const int width = room();
    QString chosen = forms_.last();
    int chosenSize = smallest;
    if (!isVisible() && !testAttribute(Qt::WA_Resized)) {
        // Never given a size yet (made, not laid out): its width says nothing, and measuring
        // the forms against it would load fonts at sizes it may never be drawn at. The full
        // figure stands until the label is given its width.
        chosen = forms_.first();
        chosenSize = largest;
    } else {
        for (const QString& form : forms_) {
            if (const std::optional<int> size = largestFitting(form, largest, smallest, width)) {
                chosen = form;
                chosenSize = *size;
                break;
            }
        }
    }
    const QFont shown = chosenSize == largest ? base_ : withPixelSize(base_, chosenSize);
    applying_ = true;
    if (font() != shown) {
        setFont(shown);
    }
    if (text() != chosen) {
        setText(chosen);
    }
    applying_ = false;
}

FigureLabel* makeFigureLabel(const QString& figure, theme::TextStyle style, const QColor& color,
                             QWidget* parent, QFont::Weight weight) {
    auto* label = new FigureLabel(parent);
    label->setFont(theme::font(style, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
    label->setFigure(figure);
    return label;
}

}  // namespace vk::ui
