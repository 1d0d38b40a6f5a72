#pragma once

#include "ui/common/Theme.h"

#include <QFont>
#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vk::ui {

// A money figure on one line that is never cut and never shortened with an ellipsis: a number
// cut on the right reads as another, smaller number. When the figure does not fit its width at
// the label's font it is drawn smaller, down to a readable floor, and when even that does not fit
// it takes the shorter forms the tray uses (without cents, then "$1.2M", rounded toward zero).
// The tool tip and the accessible name always carry the full figure.
//
// text() is what is drawn now; figure() is the full figure. setFont() sets the size the figure is
// drawn at when it fits.
class FigureLabel : public QLabel {
    Q_OBJECT
public:
    explicit FigureLabel(QWidget* parent = nullptr);

    // The full figure; also the tool tip and the accessible name.
    void setFigure(const QString& figure);
    QString figure() const { return figure_; }
    // Read before the figure by assistive technologies ("Total revenue: $1,234.56").
    void setAccessiblePrefix(const QString& prefix);

    // The font the figure is drawn at when it fits (font() is the one it is drawn at now).
    QFont baseFont() const { return base_; }
    // Whether a shorter form than the full figure is shown.
    bool isCompact() const { return text() != figure_; }
    // The smallest pixel size the label draws at.
    int floorPixelSize() const;

    // The full figure at the base font.
    QSize sizeHint() const override;
    // The shortest form at the floor size (reckoned, never less than measured): narrower than
    // that, the label would cut.
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Measure {
        QString text;
        int pixelSize;
        int advance;
    };

    int basePixelSize() const;
    int room() const;
    // The label's size around a text of `advance` pixels on one line of the base font.
    QSize sizeForAdvance(int advance) const;
    // The advance of `text` at `pixelSize` of the base font, measured once per text, size and
    // base font.
    int advanceOf(const QString& text, int pixelSize) const;
    // The largest size from `largest` down to `smallest` at which `text` fits `width`; none when
    // it does not fit even at `smallest`.
    std::optional<int> largestFitting(const QString& text, int largest, int smallest,
                                      int width) const;
    void forgetMeasures();
    void fit();
    void updateAccessibility();

    QString figure_;
    // The forms of the figure, fullest first (the figure alone when it is no amount).
    QStringList forms_{QString()};
    QString prefix_;
    QFont base_;
    bool applying_ = false;
    // The measures a layout pass asks for again and again (each size hint, each width tried),
    // and the base font's line height; forgotten when the figure or the base font changes.
    mutable QList<Measure> measures_;
    mutable int lineHeight_ = -1;
};

// A figure label in one of the theme's text styles and colours, as theme::makeLabel makes labels.
FigureLabel* makeFigureLabel(const QString& figure, theme::TextStyle style, const QColor& color,
                             QWidget* parent, QFont::Weight weight = QFont::Normal);

}  // namespace vk::ui
