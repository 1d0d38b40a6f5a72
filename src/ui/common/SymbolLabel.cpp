#include "ui/common/SymbolLabel.h"

#include "ui/common/Icons.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vk::ui {

SymbolLabel::SymbolLabel(const QString& symbol, const QString& text, theme::TextStyle style,
                         const QColor& color, QWidget* parent, QFont::Weight weight)
    : QWidget(parent),
      symbol_(new QLabel(this)),
      text_(theme::makeLabel(text, style, color, this, weight)),
      symbolSize_(theme::pixelSize(style) + 3) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The symbol sits on the first text line: a top-aligned cell as high as one line.
    auto* symbolCell = new QWidget(this);
    auto* symbolColumn = new QVBoxLayout(symbolCell);
    symbolColumn->setContentsMargins(0, 0, 0, 0);
    symbolColumn->addWidget(symbol_, 0, Qt::AlignCenter);
    symbolCell->setFixedSize(symbolSize_, qMax(symbolSize_, text_->fontMetrics().height()));
    symbol_->setAccessibleName(QString());
    symbol_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(symbolCell, 0, Qt::AlignTop);
    // Given more height than it needs, the text keeps to the top beside the symbol.
    text_->setAlignment((text_->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
    row->addWidget(text_, 1);
    setSymbol(symbol, color);
}

QString SymbolLabel::text() const {
    return text_->text();
}

void SymbolLabel::setText(const QString& text) {
    text_->setText(text);
}

void SymbolLabel::setSymbol(const QString& symbol, const QColor& color) {
    icons::setSymbol(symbol_, symbol, symbolSize_, color);
    setProperty(icons::symbolNameProperty, symbol);
}

QString SymbolLabel::symbol() const {
    return icons::symbolOf(this);
}

void SymbolLabel::setWordWrap(bool wrap) {
    text_->setWordWrap(wrap);
}

}  // namespace vk::ui
