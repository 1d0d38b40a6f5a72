/*
 * A tool button that draws itself and opens a menu of provider choices. Picking an option writes
 * it to the stored preference, and redraw() reads it back to set the label, the accessible name
 * and the menu's tick, also when the preference changes elsewhere. The label then drives both the
 * size hint and the painting.
 */
#include "ui/dashboard/InsightsSourcePicker.h"

#include "platform/StringCatalog.h"

#include "ui/common/Icons.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>

namespace vk::ui {

using theme::TextStyle;

namespace {

// Shared by sizeHint() and paintEvent(), which must agree, or the label or the chevron would be
// cut off.
constexpr int sidePadding = 10;
constexpr int verticalPadding = 6;
constexpr int gap = 8;

// Follows the caption font, so the chevron scales with the text.
int chevronSize() {
    return theme::pixelSize(TextStyle::caption);
}

}  // namespace

InsightsSourcePicker::InsightsSourcePicker(std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QToolButton(parent) {
    setObjectName(QLatin1String(identifier));
    setToolTip(uiText("Choose which providers to show in Insights"));
    setFont(theme::font(TextStyle::callout, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Pressing the button opens the menu straight away; the button has no action of its own.
    setPopupMode(QToolButton::InstantPopup);
    selection_ =
        new PreferenceBinding(std::move(defaults), preference::insightsProviderSelection, this);
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("insights.sourceMenu"));
    for (InsightsProviderFilter filter : allInsightsProviderFilters) {
        QAction* action = menu_->addAction(title(filter));
        // The name ends in the raw value, and redraw() finds the option to tick by it.
        action->setObjectName(QStringLiteral("insights.sourceOption.") + rawValue(filter));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, filter] { choose(filter); });
    }
    setMenu(menu_);
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(selection_, &PreferenceBinding::changed, redraw_, &RedrawCoalescer::request);
    redraw();
}

QString InsightsSourcePicker::selectionRawValue() const {
    return selection_->value();
}

InsightsProviderFilter InsightsSourcePicker::current() const {
    return insightsProviderFilterFromRawValue(selection_->value())
        .value_or(InsightsProviderFilter::all);
}

void InsightsSourcePicker::choose(InsightsProviderFilter filter) {
    selection_->setValue(rawValue(filter));
    // Drawn at once: the menu shows the tick the moment it is chosen.
    redraw();
}

void InsightsSourcePicker::redraw() {
    const InsightsProviderFilter shown = current();
    setText(title(shown));
    setAccessibleName(uiText("Insight sources, %1").arg(title(shown)));
    // Choosing a checkable action flips its tick, so picking the current option again would clear
    // it; setting every action here puts it back.
    for (QAction* action : menu_->actions()) {
        action->setChecked(action->objectName() ==
                           QStringLiteral("insights.sourceOption.") + rawValue(shown));
    }
    // A title of another length changes the size hint, so the layout has to ask for it again.
    updateGeometry();
    update();
}

// With text 80 wide and 16 high and a chevron of 11, this gives 10 + 80 + 8 + 11 + 10 = 119 by 6 +
// 16 + 6 = 28.
QSize InsightsSourcePicker::sizeHint() const {
    const QFontMetrics metrics(font());
    return {sidePadding + metrics.horizontalAdvance(text()) + gap + chevronSize() + sidePadding,
            verticalPadding + std::max(metrics.height(), chevronSize()) + verticalPadding};
}

void InsightsSourcePicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel, so a one-pixel edge would fall on whole pixels inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, theme::color(VembaKroltStyle::brown, underMouse() ? 0.12 : 0.07));
    // The base class does not paint here, so keyboard focus has to be drawn by hand.
    if (hasFocus()) {
        painter.setPen(QPen(theme::gold(), 2));
        painter.drawPath(shape);
    }
    painter.setPen(theme::brown());
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const QRect textRect(sidePadding, 0, metrics.horizontalAdvance(text()), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    const int size = chevronSize();
    const QPixmap chevron =
        icons::pixmap(QStringLiteral("chevron.up.chevron.down"), size, theme::secondaryText());
    // right() is the last column inside the rectangle: text 80 wide starting at 10 ends at 89,
    // which puts the chevron at 97.
    painter.drawPixmap(textRect.right() + gap, (height() - size) / 2, chevron);
}

}  // namespace vk::ui
