#pragma once

#include "reporting/InsightsProviderFilter.h"

#include <QToolButton>

#include <memory>

class QMenu;

namespace vk {
class UserDefaults;
}

namespace vk::ui {

class PreferenceBinding;
class RedrawCoalescer;

// The drop-down that chooses which providers the insights show: Stripe, RevenueCat or All
// Sources, stored as the raw value under "insights.providerSelection". A stored text that names
// no option reads as All Sources and stays stored as it is until the user picks an option;
// picking writes the option's raw value, also when it is the current one.
class InsightsSourcePicker final : public QToolButton {
    Q_OBJECT
public:
    static constexpr auto identifier = "insights.sourceDropdown";

    explicit InsightsSourcePicker(std::shared_ptr<UserDefaults> defaults,
                                  QWidget* parent = nullptr);

    // The stored text, or "all" when nothing is stored.
    QString selectionRawValue() const;
    InsightsProviderFilter current() const;
    // What choosing an option does.
    void choose(InsightsProviderFilter filter);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();

    PreferenceBinding* selection_;
    RedrawCoalescer* redraw_;
    QMenu* menu_;
};

}  // namespace vk::ui
