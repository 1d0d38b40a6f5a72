#pragma once

#include "ui/common/Theme.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vk::ui {

class SymbolLabel;

// A grouped form: sections one under another, each a heading over a card of rows, on the
// window's cream, scrolling when the window is too short. The tabs of the settings window are
// built on it.
class SettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // A new section at the end; the layout of its card, where the caller adds the rows.
    QVBoxLayout* addSection(const QString& title);

    // Rows every form uses: an explanation in callout size and secondary colour, wrapping; a
    // symbol with a text (a warning, a confirmation).
    static QLabel* caption(const QString& text, QWidget* parent,
                           theme::TextStyle style = theme::TextStyle::callout);
    static SymbolLabel* symbolRow(const QString& symbol, const QString& text, const QColor& color,
                                  QWidget* parent);

private:
    QVBoxLayout* sections_;
};

}  // namespace vk::ui
