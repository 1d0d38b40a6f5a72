#pragma once

#include "revenuecat/RevenueCatProject.h"
#include "ui/common/ScopePicker.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;

namespace vk {
class RevenueCatReportingModel;
}

namespace vk::ui {

class RedrawCoalescer;
class SymbolLabel;

// Chooses which RevenueCat project the RevenueCat figures describe: one visible project or, where
// the embedding allows it, all included projects together. The selection is the model's; the
// views that show RevenueCat figures refresh when it changes.
class RevenueCatProjectSelectorView final : public QWidget {
    Q_OBJECT
public:
    // The picker value of the "All Projects" entry; never stored.
    static constexpr auto allProjectsKey = "__vembakrolt_all_included_revenuecat_projects__";

    RevenueCatProjectSelectorView(RevenueCatReportingModel& model, bool allowsAll, bool compact,
                                  QWidget* parent = nullptr,
                                  std::function<void()> onSelectionChanged = {});

    QString selection() const;
    void select(const QString& value);
    QString projectLabel(const RevenueCatProject& project) const;

    QComboBox* picker() const { return row_.picker(); }
    SymbolLabel* singleProjectLabel() const { return row_.single(); }

private:
    void redraw();

    QPointer<RevenueCatReportingModel> model_;
    bool allowsAll_;
    std::function<void()> onSelectionChanged_;
    ScopePicker row_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
