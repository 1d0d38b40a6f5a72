#include "ui/common/ScopePicker.h"

#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>

namespace vk::ui {

using theme::TextStyle;

ScopePicker::ScopePicker(QWidget* owner, const QString& singleSymbol, bool compact,
                         std::function<void(const QString&)> picked) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    picker_ = new QComboBox(owner);
    picker_->setFont(theme::font(compact ? TextStyle::caption : TextStyle::body));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QObject::connect(picker_, &QComboBox::activated, owner,
                     [combo = picker_, picked = std::move(picked)](int index) {
                         if (picked) {
                             picked(combo->itemData(index).toString());
                         }
                     });
    row->addWidget(picker_);
    single_ = new SymbolLabel(singleSymbol, QString(),
                              compact ? TextStyle::caption : TextStyle::subheadline,
                              theme::secondaryText(), owner);
    row->addWidget(single_);
    row->addStretch(1);
}

void ScopePicker::showChoices(const std::optional<Entry>& all, const std::vector<Entry>& entries,
                              const QString& current) {
    picker_->setVisible(true);
    single_->setVisible(false);
    picker_->clear();
    if (all) {
        picker_->addItem(all->label, all->value);
    }
    for (const Entry& entry : entries) {
        picker_->addItem(entry.label, entry.value);
    }
    picker_->setCurrentIndex(picker_->findData(current));
}

void ScopePicker::showSingle(const QString& text) {
    picker_->setVisible(false);
    single_->setVisible(true);
    single_->setText(text);
}

void ScopePicker::showNone() {
    picker_->setVisible(false);
    single_->setVisible(false);
}

}  // namespace vk::ui
