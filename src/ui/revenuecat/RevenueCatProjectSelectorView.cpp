/*
 * Shows the reporting model's visible projects as a drop-down, or as a plain label when there is
 * just one and no combined entry to offer. A user's pick goes through select() into the model, and
 * whenever the model signals a change the coalescer runs redraw(), which rebuilds the entries and
 * reads the selection back. The widget keeps no selection of its own, so it also follows changes
 * made elsewhere.
 */
#include "ui/revenuecat/RevenueCatProjectSelectorView.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>

namespace vk::ui {

using theme::TextStyle;

RevenueCatProjectSelectorView::RevenueCatProjectSelectorView(
    RevenueCatReportingModel& model, bool allowsAll, bool compact, QWidget* parent,
    std::function<void()> onSelectionChanged)
    : QWidget(parent),
      model_(&model),
      allowsAll_(allowsAll),
      compact_(compact),
      onSelectionChanged_(std::move(onSelectionChanged)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    picker_ = new QComboBox(this);
    theme::setIdentifier(picker_, QStringLiteral("insights.revenueCatProject"),
                         tr("RevenueCat project"));
    picker_->setFont(theme::font(compact ? TextStyle::caption : TextStyle::body));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // QComboBox emits activated for user choices only, so the clear() and setCurrentIndex() calls
    // in redraw() never write a selection back into the model.
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { select(picker_->itemData(index).toString()); });
    row->addWidget(picker_);
    single_ = new SymbolLabel(QStringLiteral("folder"), QString(),
                              compact ? TextStyle::caption : TextStyle::subheadline,
                              theme::secondaryText(), this);
    row->addWidget(single_);
    row->addStretch(1);
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &RevenueCatReportingModel::changed, redraw_, &RedrawCoalescer::request);
    redraw();
}

QString RevenueCatProjectSelectorView::selection() const {
    const QString all = QLatin1String(allProjectsKey);
    if (!model_) {
        return all;
    }
    if (allowsAll_ && model_->isShowingAllProjects()) {
        return all;
    }
    if (model_->selectedProjectID()) {
        return *model_->selectedProjectID();
    }
    // With no project selected, the first visible one counts as selected. An empty list yields the
    // all-projects key even where allowsAll_ is false.
    const auto visible = model_->visibleProjects();
    return visible.empty() ? all : visible.front().id;
}

void RevenueCatProjectSelectorView::select(const QString& value) {
    // The callback runs before the model is touched, so selection() still returns the old value
    // inside it. It also runs when the same entry is picked again.
    if (onSelectionChanged_) {
        onSelectionChanged_();
    }
    if (!model_) {
        return;
    }
    if (allowsAll_ && value == QLatin1String(allProjectsKey)) {
        model_->selectAllProjects();
    } else {
        model_->selectProject(value);
    }
}

QString RevenueCatProjectSelectorView::projectLabel(const RevenueCatProject& project) const {
    if (!model_) {
        return project.name;
    }
    // A recorded failure takes precedence over loading: a failed project that is being fetched
    // again keeps its failure suffix.
    if (model_->revenueFailuresByProjectID().contains(project.id)) {
        return project.name + QStringLiteral(" \u00B7 Failed");
    }
    if (model_->isLoading() && model_->includedProjectIDs().contains(project.id)) {
        return project.name + QStringLiteral(" \u00B7 Syncing");
    }
    return project.name;
}

void RevenueCatProjectSelectorView::redraw() {
    if (!model_) {
        return;
    }
    const auto visible = model_->visibleProjects();
    const bool offersAll = allowsAll_ && !visible.empty();
    // With allowsAll_, a single visible project already gives a picker of two entries. Without it,
    // one project gives the label and two give the picker. No visible project hides both.
    const bool showsPicker = offersAll || visible.size() >= 2;
    picker_->setVisible(showsPicker);
    single_->setVisible(!showsPicker && visible.size() == 1);
    if (showsPicker) {
        picker_->clear();
        if (offersAll) {
            picker_->addItem(tr("All Projects"), QLatin1String(allProjectsKey));
        }
        for (const RevenueCatProject& project : visible) {
            picker_->addItem(projectLabel(project), project.id);
        }
        // findData() returns -1 for a selected project that is not among the visible ones, which
        // leaves the picker without a current entry.
        picker_->setCurrentIndex(picker_->findData(selection()));
    } else if (visible.size() == 1) {
        single_->setText(visible.front().name);
    }
}

}  // namespace vk::ui
