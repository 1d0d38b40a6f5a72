/*
 * Builds a row of checkable buttons in an exclusive button group and gives each button its
 * position in the title list as its group id. The group holds the selection, so reading, setting
 * and looking up a segment all go through it by that id. A click travels from the button through
 * the group's idClicked to currentIndexChanged. Building the first control also installs an
 * accessibility factory, which hands Qt the interfaces that present the row as a tab list.
 */
#include "ui/common/SegmentedControl.h"

#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace vk::ui {

namespace {

// A segment reads as a page tab (selected or not), not as a check box: it picks one of several
// modes, and exactly one is always on.
class SegmentAccessibility final : public QAccessibleWidget {
public:
    explicit SegmentAccessibility(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::PageTab) {}

    QString text(QAccessible::Text kind) const override {
        // An accessible name set on the button wins; otherwise its caption is the name, which the
        // generic widget interface would not supply.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return button()->text();
        }
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        // The base state is kept, so focus and disabled flags still reach assistive technologies;
        // only the tab's own flags are added.
        QAccessible::State result = QAccessibleWidget::state();
        result.selectable = true;
        result.selected = button()->isChecked();
        return result;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    // Pressing goes through click(), so it takes the same path as the mouse: the group unchecks
    // the old segment and idClicked fires. A disabled button ignores it.
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because the constructor accepts nothing but a QAbstractButton.
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Qt offers each object to the installed factories by class name. A null result means "not mine"
// and leaves the object to other factories; Qt owns an interface that is returned.
QAccessibleInterface* segmentedAccessibility(const QString& className, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    if (className == QLatin1String(SegmentedControl::staticMetaObject.className())) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::PageTabList);
    }
    if (className == QLatin1String(SegmentButton::staticMetaObject.className())) {
        return new SegmentAccessibility(static_cast<QAbstractButton*>(object));
    }
    return nullptr;
}

}  // namespace

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    // A function-local static runs its initializer once per process, so later controls skip the
    // installation.
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(segmentedAccessibility);
        return true;
    }();
    Q_UNUSED(accessibilityInstalled);
    // A QWidget subclass paints no style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("segmentedControl"));
    theme::setStyleSheet(this, [=] {
        // In a style sheet selector the "::" of a namespaced class name is written "--".
        return QStringLiteral(
                   "vk--ui--SegmentedControl { background-color: %1; border-radius: 9px; }"
                   // The border is always there (transparent when idle), so that the
                   // keyboard focus only colours it and never changes the segment's size;
                   // the style's own focus frame is off, as the border is the focus mark.
                   "QPushButton { background: transparent; color: %2; "
                   "border: 2px solid transparent; border-radius: 7px; padding: 3px 11px; "
                   "outline: none; }"
                   "QPushButton:checked { background-color: %3; color: %4; "
                   "border-color: %5; }"
                   "QPushButton:hover:!checked { color: %4; }"
                   "QPushButton:focus { border-color: %6; }"
                   "QPushButton:disabled { color: %7; }")
            .arg(theme::css(theme::cardCream()), theme::css(theme::secondaryText()),
                 theme::css(theme::fieldBackground()), theme::css(theme::brown()),
                 theme::css(theme::color(VembaKroltStyle::brown, 0.16)), theme::css(theme::gold()),
                 theme::css(theme::color(VembaKroltStyle::brown, 0.4)));
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    group_->setExclusive(true);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto* button = new SegmentButton(titles.at(i), this);
        button->setCheckable(true);
        button->setFont(theme::font(theme::TextStyle::callout, QFont::Medium));
        button->setMinimumHeight(28);
        button->setCursor(Qt::PointingHandCursor);
        // Without an explicit id the group would number buttons from -2 downwards, and lookup by
        // index would fail.
        group_->addButton(button, static_cast<int>(i));
        row->addWidget(button, 1);
    }
    // With no titles there is no button 0, nothing is checked and currentIndex() gives -1.
    if (QAbstractButton* first = group_->button(0)) {
        first->setChecked(true);
    }
    // idClicked comes from clicks, not from setChecked(), so setCurrentIndex() and the initial
    // selection emit nothing.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::currentIndexChanged);
}

int SegmentedControl::currentIndex() const {
    return group_->checkedId();
}

// An index without a segment is ignored and the selection stays.
void SegmentedControl::setCurrentIndex(int index) {
    if (QAbstractButton* button = group_->button(index)) {
        button->setChecked(true);
    }
}

QPushButton* SegmentedControl::segment(int index) const {
    return qobject_cast<QPushButton*>(group_->button(index));
}

}  // namespace vk::ui
