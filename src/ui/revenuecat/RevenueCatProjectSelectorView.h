#pragma once

#include "revenuecat/RevenueCatProject.h"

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

    QComboBox* picker() const { return picker_; }
    SymbolLabel* singleProjectLabel() const { return single_; }

private:
    void redraw();

    QPointer<RevenueCatReportingModel> model_;
    bool allowsAll_;
    bool compact_;
    std::function<void()> onSelectionChanged_;
    QComboBox* picker_;
    SymbolLabel* single_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
