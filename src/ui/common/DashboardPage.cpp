/*
 * Provides a vertically scrolling page with one column of limited width, and helpers that fill and
 * empty such columns. The page never scrolls sideways, so its minimum width has to follow that of
 * its content; an event filter on the content keeps the two in step. The helpers in the page
 * namespace build a heading or a guidance panel as a child of the given parent, and clear()
 * empties a layout before its sections are built again.
 */
#include "ui/common/DashboardPage.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QEvent>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

DashboardPage::DashboardPage(const QString& identifier, int maxWidth, int spacing, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(identifier);
    theme::styleScrollArea(this);
    setWidgetResizable(true);
    // With no horizontal bar, content wider than the viewport would be out of reach;
    // minimumSizeHint() therefore reserves enough width.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* content = new QWidget(this);
    theme::applyWindowBackground(content);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    columnWidget_ = new QWidget(content);
    // The limit applies to the content inside the padding: a maxWidth of 900 with a padding of 20
    // would cap the widget at 940.
    columnWidget_->setMaximumWidth(maxWidth + 2 * padding);
    // The column may become as narrow as the detail column; its children wrap.
    columnWidget_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column_ = new QVBoxLayout(columnWidget_);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(spacing);
    // The column takes the width first, up to its maximum. What is left goes to the stretch after
    // it, which keeps the column at the leading edge, and the alignment keeps it at the top of a
    // tall page.
    row->addWidget(columnWidget_, 1, Qt::AlignTop);
    row->addStretch(0);
    setWidget(content);
    // The content's smallest width changes as sections are rebuilt: the page's own follows it.
    content->installEventFilter(this);
}

QSize DashboardPage::minimumSizeHint() const {
    QSize size = QScrollArea::minimumSizeHint();
    if (const QWidget* content = widget()) {
        const int frame = 2 * frameWidth();
        // The vertical bar is always counted, even while hidden, so its appearance does not narrow
        // the content below its minimum. A content of 300, a frame of 1 and a bar of 14 give 300 +
        // 2 + 14 = 316.
        const int bar = verticalScrollBar()->sizeHint().width();
        size.setWidth(std::max(size.width(), content->minimumSizeHint().width() + frame + bar));
    }
    return size;
}

bool DashboardPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // Tells the layout around the page to ask for minimumSizeHint() again. The event itself is
        // passed on, since the scroll area handles its content's events too.
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

namespace page {

QFont largeTitleFont() {
    QFont font = theme::font(TextStyle::title2, QFont::DemiBold);
    font.setPixelSize(theme::scaled(28));
    return font;
}

QWidget* makeHeading(const QString& title, const QString& subtitle, int spacing, QWidget* parent) {
    auto* heading = new QWidget(parent);
    auto* column = new QVBoxLayout(heading);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    auto* titleLabel = theme::makeLabel(title, TextStyle::title2, theme::brown(), heading);
    titleLabel->setFont(largeTitleFont());
    titleLabel->setAccessibleName(title);
    titleLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    auto* subtitleLabel =
        theme::makeLabel(subtitle, TextStyle::body, theme::secondaryText(), heading);
    subtitleLabel->setWordWrap(true);
    column->addWidget(subtitleLabel);
    return heading;
}

QWidget* makeGuidance(const QString& identifier, const QString& symbol, const QString& title,
                      const QString& description, const QString& action,
                      std::function<void()> onAction, int minimumHeight, QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(identifier);
    // Zero or less leaves the panel at its natural height.
    if (minimumHeight > 0) {
        panel->setMinimumHeight(minimumHeight);
    }
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    // Together with the equal stretch at the end, this centres the content vertically in a panel
    // taller than it needs.
    column->addStretch(1);
    auto* image = new QLabel(panel);
    icons::setSymbol(image, symbol, 40, theme::secondaryText());
    column->addWidget(image, 0, Qt::AlignHCenter);
    auto* heading =
        theme::makeLabel(title, TextStyle::title3, theme::brown(), panel, QFont::DemiBold);
    heading->setObjectName(identifier + QStringLiteral(".title"));
    heading->setAlignment(Qt::AlignHCenter);
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* text =
        theme::makeLabel(description, TextStyle::subheadline, theme::secondaryText(), panel);
    text->setObjectName(identifier + QStringLiteral(".description"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    // An empty action text means no button, and onAction is then unused.
    if (!action.isEmpty()) {
        auto* button = new QPushButton(action, panel);
        button->setObjectName(identifier + QStringLiteral(".action"));
        theme::stylePrimaryButton(button, 34);
        // The panel is the connection's context, so the stored callback ends with the panel at the
        // latest.
        QObject::connect(button, &QPushButton::clicked, panel, [onAction = std::move(onAction)] {
            if (onAction) {
                onAction();
            }
        });
        column->addSpacing(4);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return panel;
}

// Each item taken out belongs to this function, which must delete it. The layout itself stays and
// can be filled again.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater() acts only once control is back in the event loop. Hiding at once keeps
            // old widgets from showing among their replacements, and the delay lets a widget be
            // cleared from within its own signal.
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            auto* box = qobject_cast<QVBoxLayout*>(inner);
            if (box != nullptr) {
                // Emptied first, because deleting a layout does not delete the widgets it
                // arranges.
                clear(box);
            }
        }
        // For a widget this frees only the layout's wrapper around it; for a nested layout the
        // item is that layout.
        delete item;
    }
}

}  // namespace page

}  // namespace vk::ui
