#include "ui/common/ScopePicker.h"

#include "ui/common/PlainTextToolTip.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace vk::ui {

using theme::TextStyle;

namespace {

// A combo box of scopes whose names may be long (60 characters and more): as wide as its longest
// name where there is room, and narrower where there is not, its name then shortened at the end
// with the whole name as its tool tip, in its list, and as its value to assistive technologies. It
// never pushes what stands beside it out of a narrow window.
class ScopeComboBox final : public QComboBox {
public:
    explicit ScopeComboBox(QWidget* parent) : QComboBox(parent) {
        // The width follows the names through sizeHint() below, not through the combo box's own
        // adjustment to its contents: that one resizes the box to its full width on a timer after
        // every refill, past its row's edge until the row lays it out again.
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        connect(this, &QComboBox::currentTextChanged, this,
                [this](const QString& text) { setPlainTextToolTip(this, text); });
    }

    QSize sizeHint() const override {
        // As wide as the longest name.
        int widest = 0;
        for (int index = 0; index < count(); ++index) {
            widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(index)));
        }
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const QSize contents(widest, fontMetrics().height());
        const QSize full = style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, this);
        const QSize base = QComboBox::sizeHint();
        return {std::max(full.width(), base.width()), base.height()};
    }

    QSize minimumSizeHint() const override {
        // Room for about a dozen characters: enough to tell the names apart.
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const QSize contents(fontMetrics().averageCharWidth() * 12, fontMetrics().height());
        const QSize least = style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, this);
        const QSize full = sizeHint();
        return {std::min(full.width(), least.width()), full.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, this);
        option.currentText =
            fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

}  // namespace

ScopePicker::ScopePicker(QWidget* owner, const QString& singleSymbol, bool compact,
                         std::function<void(const QString&)> picked) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    picker_ = new ScopeComboBox(owner);
    picker_->setFont(theme::font(compact ? TextStyle::caption : TextStyle::body));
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
    setPlainTextToolTip(picker_, picker_->currentText());
    picker_->updateGeometry();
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
