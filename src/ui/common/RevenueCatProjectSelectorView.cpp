/*
 * Keeps a scope picker in step with the model's project selection. The model owns that selection:
 * a pick goes through select() into the model, and the model's change signal requests a redraw
 * that refills the row from its current state. The model is held weakly, so the methods that use
 * it first check that it still exists.
 */
#include "ui/common/RevenueCatProjectSelectorView.h"

#include "platform/StringCatalog.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QComboBox>

namespace vk::ui {

RevenueCatProjectSelectorView::RevenueCatProjectSelectorView(
    RevenueCatReportingModel& model, bool allowsAll, bool compact, QWidget* parent,
    std::function<void()> onSelectionChanged)
    : QWidget(parent),
      model_(&model),
      allowsAll_(allowsAll),
      onSelectionChanged_(std::move(onSelectionChanged)),
      row_(this, QStringLiteral("folder"), compact,
           [this](const QString& value) { select(value); }) {
    theme::setIdentifier(row_.picker(), QStringLiteral("insights.revenueCatProject"),
                         uiText("RevenueCat project"));
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &RevenueCatReportingModel::changed, redraw_, &RedrawCoalescer::request);
    // Fills the row at once, as the model may have no change to announce for a while.
    redraw();
}

// Falls through in order: all projects if offered and shown, the model's selected project, the
// first visible one. The all-projects key is also the answer when there is no model or no visible
// project.
QString RevenueCatProjectSelectorView::selection() const {
    QString all = QLatin1String(allProjectsKey);
    if (!model_) {
        return all;
    }
    if (allowsAll_ && model_->isShowingAllProjects()) {
        return all;
    }
    if (model_->selectedProjectID()) {
        return *model_->selectedProjectID();
    }
    const auto visible = model_->visibleProjects();
    return visible.empty() ? all : visible.front().id;
}

void RevenueCatProjectSelectorView::select(const QString& value) {
    // Runs before the model is touched, so the callback still sees the old selection; it runs even
    // when the model is gone.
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
    // Failure is tested first, so a failed project still reads as failed while a new load is
    // running.
    if (model_->revenueFailuresByProjectID().contains(project.id)) {
        return project.name + uiText(" \u00B7 Failed");
    }
    if (model_->isLoading() && model_->includedProjectIDs().contains(project.id)) {
        return project.name + uiText(" \u00B7 Syncing");
    }
    return project.name;
}

void RevenueCatProjectSelectorView::redraw() {
    if (!model_) {
        return;
    }
    const auto visible = model_->visibleProjects();
    const bool offersAll = allowsAll_ && !visible.empty();
    // With "All Projects" on offer, a single visible project already makes a picker of two
    // entries. Without it, one project is shown as a plain label and a picker needs at least two.
    // No visible project hides both.
    if (offersAll || visible.size() >= 2) {
        std::vector<ScopePicker::Entry> entries;
        entries.reserve(visible.size());
        for (const RevenueCatProject& project : visible) {
            entries.push_back({projectLabel(project), project.id});
        }
        std::optional<ScopePicker::Entry> all;
        if (offersAll) {
            all = ScopePicker::Entry{uiText("All Projects"), QLatin1String(allProjectsKey)};
        }
        // Refilling does not loop back into select(): the picker reports through
        // QComboBox::activated, which Qt emits for the user's choices and not for an index set by
        // code.
        row_.showChoices(all, entries, selection());
    } else if (visible.size() == 1) {
        row_.showSingle(visible.front().name);
    } else {
        row_.showNone();
    }
}

}  // namespace vk::ui
