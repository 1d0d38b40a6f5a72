/*
 * Builds the small widgets the popover's sections have in common, each from a free function that
 * creates, styles and returns one piece for the caller to place. Most of them only set an
 * appearance and hold no state. The period picker also hands the user's choice back through a
 * callback. The scroll column goes furthest: it installs an event filter that keeps the area's
 * minimum width in step with whatever the caller later puts into the column.
 */
#include "ui/popover/PopoverStyle.h"

#include "ui/common/ActivityProviderLogo.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"

#include <QEvent>
#include <QScrollBar>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vk::ui::popover {

using theme::TextStyle;

namespace {

// Keeps a scroll area's minimum width at its content's: the content's layout posts a layout
// request whenever what it holds changes.
class ContentWidthFollower final : public QObject {
public:
    // The area is the follower's parent, so the follower is destroyed with it and needs no owner
    // of its own.
    explicit ContentWidthFollower(QScrollArea* area) : QObject(area), area_(area) {}

    // Content that needs 300, a frame of 1 and a scroll bar of 12 give 300 + 2 + 12 = 314. The
    // bar's width is counted even while the bar is hidden, so its appearing does not squeeze the
    // content below its minimum.
    void follow() {
        QWidget* content = area_->widget();
        if (content == nullptr) {
            return;
        }
        const int wanted = content->minimumSizeHint().width() + 2 * area_->frameWidth() +
                           area_->verticalScrollBar()->sizeHint().width();
        if (area_->minimumWidth() != wanted) {
            area_->setMinimumWidth(wanted);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest && watched == area_->widget()) {
            follow();
        }
        // Returning false lets the layout request go on to the content, which still has to lay
        // itself out.
        return false;
    }

private:
    QScrollArea* area_;
};

}  // namespace

// The row is made without a parent, so the caller has to put it into a layout that takes ownership
// of it.
WrappingRow* headerRow() {
    auto* row = new WrappingRow;
    row->setHorizontalSpacing(10);
    row->setVerticalSpacing(8);
    return row;
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    QLabel* label =
        theme::makeLabel(text, TextStyle::title2, theme::brown(), parent, QFont::DemiBold);
    label->setWordWrap(true);
    return label;
}

QLabel* subtitle(const QString& text, QWidget* parent) {
    QLabel* label = theme::makeLabel(text, TextStyle::subheadline, theme::secondaryText(), parent);
    label->setWordWrap(true);
    return label;
}

QPushButton* prominentButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    theme::stylePrimaryButton(button, 32);
    return button;
}

QToolButton* symbolButton(const QString& symbol, const QString& help, const QString& accessibleName,
                          QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    icons::setSymbol(button, symbol, 16, theme::brown());
    button->setToolTip(help);
    button->setAccessibleName(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton* borderlessButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    theme::styleLinkButton(button);
    return button;
}

QComboBox* periodPicker(StripeReportingPeriod current, const QString& accessibleName,
                        std::function<void(StripeReportingPeriod)> choose, QWidget* parent) {
    auto* picker = new QComboBox(parent);
    picker->setAccessibleName(accessibleName);
    picker->setFont(theme::font(TextStyle::callout));
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (StripeReportingPeriod period : allStripeReportingPeriods) {
        picker->addItem(title(period), rawValue(period));
        if (period == current) {
            // The item has just been appended, so its index is the count less one: the third
            // period gives index 2.
            picker->setCurrentIndex(picker->count() - 1);
        }
    }
    // QComboBox emits activated only for a choice by the user, so selecting an item from code
    // never calls back. An item whose raw value matches no period is ignored.
    QObject::connect(picker, &QComboBox::activated, picker, [picker, choose](int index) {
        if (const auto period =
                stripeReportingPeriodFromRawValue(picker->itemData(index).toString())) {
            choose(*period);
        }
    });
    return picker;
}

// Writes the column's layout through `column`, which must not be null. The layout is set on the
// inner widget before setWidget(), as QScrollArea needs in order to size its content properly.
QScrollArea* scrollColumn(const QString& identifier, int spacing, QVBoxLayout** column,
                          QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setObjectName(identifier);
    theme::styleScrollArea(area);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(area);
    inner->setObjectName(identifier + QStringLiteral(".content"));
    theme::applyWindowBackground(inner);
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 4, 4);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    area->setWidget(inner);
    auto* follower = new ContentWidthFollower(area);
    inner->installEventFilter(follower);
    // The filter reacts only to later layout requests, so the first width is set by hand while the
    // column is still empty. Widgets added by the caller then bring the filter into play.
    follower->follow();
    *column = layout;
    return area;
}

QWidget* providerLogo(UnifiedActivity::Provider provider, QWidget* parent) {
    auto* logo = new ActivityProviderLogo(provider, parent);
    logo->setFixedSize(30, 24);
    return logo;
}

}  // namespace vk::ui::popover
