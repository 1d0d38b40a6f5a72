#pragma once

#include "stripe/StripeConnectedAccount.h"
#include "ui/common/ScopePicker.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;

namespace vk {
class StripeSandboxDashboardModel;
}

namespace vk::ui {

class RedrawCoalescer;
class SymbolLabel;

// Chooses which connected Stripe account the Stripe figures describe: one visible account or,
// where the embedding allows it, all included accounts together. The selection is the model's;
// the model's selection calls restore the new scope's cached report and refresh it.
class StripeAccountSelectorView final : public QWidget {
    Q_OBJECT
public:
    // The picker value of the "All Accounts" entry; never stored.
    static constexpr auto allAccountKey = "__vembakrolt_all_included_live_accounts__";

    StripeAccountSelectorView(StripeSandboxDashboardModel& model, bool compact, bool allowsAll,
                              QWidget* parent = nullptr,
                              std::function<void()> onSelectionChanged = {});

    // The value the picker shows.
    QString selection() const;
    // What picking a value does.
    void select(const QString& value);
    // An account's entry text: name, mode, and a failed or syncing note.
    QString accountLabel(const StripeConnectedAccount& account) const;

    QComboBox* picker() const { return row_.picker(); }
    SymbolLabel* singleAccountLabel() const { return row_.single(); }

private:
    void redraw();

    QPointer<StripeSandboxDashboardModel> model_;
    bool allowsAll_;
    std::function<void()> onSelectionChanged_;
    ScopePicker row_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
