#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QComboBox;
class QToolButton;
class QVBoxLayout;

namespace vk::ui {

class WrappingRow;

class MenuBarPopoverView;
class RedrawCoalescer;

// The subscription insights of the source chosen for insights: the RevenueCat metric cards, or
// the Stripe insights with their metrics and payment-activity tabs, under the period, the source
// picker and the selectors that apply to that source.
class PopoverInsightsSection final : public QWidget {
    Q_OBJECT
public:
    PopoverInsightsSection(MenuBarPopoverView& popover, QWidget* parent = nullptr);

    // The Stripe insights for the sources Stripe and All; nothing for RevenueCat.
    QWidget* stripeInsightsSection(QWidget* parent);

private:
    void redraw();
    void rebuildForSource();

    MenuBarPopoverView& popover_;
    QComboBox* period_;
    QToolButton* refresh_;
    QComboBox* sourceMenu_ = nullptr;
    WrappingRow* selectors_;
    QVBoxLayout* content_;
    QString shownSource_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
