#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace vk::ui {

class MenuBarPopoverView;
class RedrawCoalescer;

// Whether RevenueCat and Stripe are connected, and the way to the dashboard's integrations to
// manage them. RevenueCat counts as connected when its grant is in the keyring (the popover's own
// check at start-up); Stripe says "Live" or "Test" once its balance tells which.
class PopoverSourcesSection final : public QWidget {
    Q_OBJECT
public:
    PopoverSourcesSection(MenuBarPopoverView& popover, QWidget* parent = nullptr);

    // The Stripe row's status text for the model's state.
    static QString stripeStatus(bool connected, std::optional<bool> balanceLivemode);

    // A provider row: logo, name above status, and a connected mark.
    static QWidget* sourceRow(const QString& name, const QString& status, const QString& assetName,
                              bool connected, QWidget* parent);

private:
    void redraw();

    MenuBarPopoverView& popover_;
    QWidget* rows_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
