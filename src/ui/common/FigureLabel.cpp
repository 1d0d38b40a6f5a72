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

QSize FigureLabel::sizeFor(const QString& text, int pixelSize) const {
    const QFontMetrics metrics(withPixelSize(base_, pixelSize));
    const QMargins frame = contentsMargins();
    const int margins = 2 * margin() + std::max(0, indent());
    // One pixel more than the advance: antialiased glyphs reach a little past it.
    return {metrics.horizontalAdvance(text) + 1 + margins + frame.left() + frame.right(),
            QFontMetrics(base_).height() + 2 * margin() + frame.top() + frame.bottom()};
}

QSize FigureLabel::sizeHint() const {
    return sizeFor(figure_, basePixelSize());
}

QSize FigureLabel::minimumSizeHint() const {
    const QStringList forms = TrayFigure::forms(figure_);
    return sizeFor(forms.isEmpty() ? figure_ : forms.last(), floorPixelSize());
}

void FigureLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange && !applying_) {
        // Set from outside (the view, a style sheet): the size the figure is drawn at when it
        // fits.
        base_ = font();
        updateGeometry();
        fit();
    }
}

void FigureLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

// The fullest form at the largest size that fits: the full figure from the base size down to
// the floor, then each shorter form the same way. With no room for any, the shortest at the
// floor (the layout gives at least that much wherever it can: see minimumSizeHint).
void FigureLabel::fit() {
    const QStringList forms =
        figure_.isEmpty() ? QStringList{QString()} : TrayFigure::forms(figure_);
    const int largest = basePixelSize();
    const int smallest = floorPixelSize();
    const int width = room();
    QString chosen = forms.last();
    int chosenSize = smallest;
    bool found = false;
    for (const QString& form : forms) {
        for (int size = largest; size >= smallest && !found; --size) {
            if (QFontMetrics(withPixelSize(base_, size)).horizontalAdvance(form) + 1 <= width) {
                chosen = form;
                chosenSize = size;
                found = true;
            }
        }
        if (found) {
            break;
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
