/*
 * Stacks titled cards in a scrolling column for other views to fill. The constructor leaves a
 * closing stretch in sections_, and addSection inserts a heading and a card before it, handing
 * back the card's layout. FormScrollArea raises its own minimum width to fit that column and
 * announces a new one when the column's layout changes, so the limit follows rows added after
 * construction.
 */
#include "ui/settings/SettingsForm.h"

#include "ui/common/SymbolLabel.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vk::ui {

namespace {

// A scroll area without a horizontal scroll bar is never narrower than its content at the
// content's smallest, with room for the vertical bar: what does not fit is never cut off
// unseen, and the window that holds the form cannot be made narrower than that.
class FormScrollArea final : public QScrollArea {
public:
    explicit FormScrollArea(QWidget* parent) : QScrollArea(parent) {}

    QSize minimumSizeHint() const override {
        QSize size = QScrollArea::minimumSizeHint();
        if (const QWidget* content = widget()) {
            // Content 300 wide, a frame of 1 and a bar of 14 give 300 + 2 + 14 = 316. The bar is
            // counted even while it is hidden, so there is room when it appears.
            size.setWidth(std::max(size.width(), content->minimumSizeHint().width() +
                                                     2 * frameWidth() +
                                                     verticalScrollBar()->sizeHint().width()));
        }
        return size;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A layout request means the content's smallest size may have changed; updateGeometry
        // makes the enclosing layout ask for minimumSizeHint again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
        }
        return QScrollArea::eventFilter(watched, event);
    }
};

}  // namespace

SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent) {
    theme::applyWindowBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new FormScrollArea(this);
    theme::styleScrollArea(scroll);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    theme::applyWindowBackground(content);
    sections_ = new QVBoxLayout(content);
    sections_->setContentsMargins(4, 4, 8, 4);
    sections_->setSpacing(6);
    sections_->addStretch(1);
    scroll->setWidget(content);
    content->installEventFilter(scroll);
    outer->addWidget(scroll);
}

QVBoxLayout* SettingsForm::addSection(const QString& title) {
    auto* parent = sections_->parentWidget();
    const int at = sections_->count() - 1;  // before the closing stretch
    QLabel* heading = theme::makeLabel(title, theme::TextStyle::subheadline, theme::secondaryText(),
                                       parent, QFont::DemiBold);
    // The first section finds one item, the stretch, so at is 0 and no gap is added above; the
    // second finds three, so at is 2 and its heading gets 14.
    heading->setContentsMargins(6, at == 0 ? 0 : 14, 0, 2);
    sections_->insertWidget(at, heading);
    QFrame* card = theme::makeCard(parent);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(16, 14, 16, 14);
    rows->setSpacing(10);
    sections_->insertWidget(at + 1, card);
    return rows;
}

QLabel* SettingsForm::caption(const QString& text, QWidget* parent, theme::TextStyle style) {
    QLabel* label = theme::makeLabel(text, style, theme::secondaryText(), parent);
    label->setWordWrap(true);
    return label;
}

SymbolLabel* SettingsForm::symbolRow(const QString& symbol, const QString& text,
                                     const QColor& color, QWidget* parent) {
    auto* row = new SymbolLabel(symbol, text, theme::TextStyle::callout, color, parent);
    row->setWordWrap(true);
    // Set once from the text given here; a caller that changes the text later has to change the
    // accessible name too.
    row->setAccessibleName(text);
    return row;
}

}  // namespace vk::ui
