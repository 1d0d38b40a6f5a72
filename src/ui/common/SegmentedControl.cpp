#include "ui/common/SegmentedControl.h"

#include "ui/common/Theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace vk::ui {

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("segmentedControl"));
    setStyleSheet(
        QStringLiteral("vk--ui--SegmentedControl { background-color: %1; border-radius: 9px; }"
                       "QPushButton { background: transparent; color: %2; border: none; "
                       "border-radius: 7px; padding: 4px 12px; }"
                       "QPushButton:checked { background-color: %3; color: %4; "
                       "border: 1px solid %5; }"
                       "QPushButton:hover:!checked { color: %4; }"
                       "QPushButton:focus { border: 2px solid %6; }"
                       "QPushButton:disabled { color: %7; }")
            .arg(theme::css(theme::cardCream()), theme::css(theme::secondaryText()),
                 theme::css(theme::fieldBackground()), theme::css(theme::brown()),
                 theme::css(theme::color(VembaKroltStyle::brown, 0.16)), theme::css(theme::gold()),
                 theme::css(theme::color(VembaKroltStyle::brown, 0.4))));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    group_->setExclusive(true);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles.at(i), this);
        button->setCheckable(true);
        button->setFont(theme::font(theme::TextStyle::callout, QFont::Medium));
        button->setMinimumHeight(28);
        button->setCursor(Qt::PointingHandCursor);
        group_->addButton(button, static_cast<int>(i));
        row->addWidget(button, 1);
    }
    if (QAbstractButton* first = group_->button(0)) {
        first->setChecked(true);
    }
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::currentIndexChanged);
}

int SegmentedControl::currentIndex() const {
    return group_->checkedId();
}

void SegmentedControl::setCurrentIndex(int index) {
    if (QAbstractButton* button = group_->button(index)) {
        button->setChecked(true);
    }
}

QPushButton* SegmentedControl::segment(int index) const {
    return qobject_cast<QPushButton*>(group_->button(index));
}

}  // namespace vk::ui
