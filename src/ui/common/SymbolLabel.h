#pragma once

#include "ui/common/Theme.h"

#include <QWidget>

class QLabel;

namespace vk::ui {

// A symbol followed by a text on one row, the symbol centred on the text's first line. The text
// is always plain (never rich text) and may wrap; the symbol is decoration, hidden from assistive
// technologies, which read the text.
class SymbolLabel final : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString& symbol, const QString& text, theme::TextStyle style,
                const QColor& color, QWidget* parent = nullptr,
                QFont::Weight weight = QFont::Normal);

    QString text() const;
    void setText(const QString& text);
    void setSymbol(const QString& symbol, const QColor& color);
    QString symbol() const;
    void setWordWrap(bool wrap);

    QLabel* textLabel() const { return text_; }
    QLabel* symbolLabel() const { return symbol_; }

private:
    QLabel* symbol_;
    QLabel* text_;
    int symbolSize_;
};

}  // namespace vk::ui
