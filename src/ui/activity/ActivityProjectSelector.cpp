/*
 * Builds a project chooser that adapts to the number of visible projects: a combo box for two or
 * more, a plain label for exactly one, and neither for none. A choice goes to the model, and the
 * model's change signal leads back to the redraw that fills the widgets. The returned widget is
 * the context or parent of all of this, so the connections end with it.
 */
#include "ui/activity/ActivityProjectSelector.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>

namespace vk::ui {

using theme::TextStyle;

QWidget* makeActivityProjectSelector(RevenueCatReportingModel& model, bool compact,
                                     QWidget* parent) {
    auto* selector = new QWidget(parent);
    selector->setObjectName(QStringLiteral("insights.revenueCatProject"));
    auto* row = new QHBoxLayout(selector);
    row->setContentsMargins(0, 0, 0, 0);
    auto* picker = new QComboBox(selector);
    theme::setIdentifier(picker, QStringLiteral("insights.revenueCatProject.picker"),
                         QObject::tr("RevenueCat project"));
    picker->setFont(theme::font(compact ? TextStyle::caption : TextStyle::body));
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(picker);
    auto* single = new SymbolLabel(QStringLiteral("folder"), QString(),
                                   compact ? TextStyle::caption : TextStyle::subheadline,
                                   theme::secondaryText(), selector);
    single->setObjectName(QStringLiteral("insights.revenueCatProject.current"));
    row->addWidget(single);

    // The lambdas can outlive the model, so they hold a guarded pointer and do nothing once it is
    // gone.
    QPointer<RevenueCatReportingModel> observed(&model);
    // activated is emitted for a user's choice only, so refilling the box in redraw does not
    // select a project in the model.
    QObject::connect(picker, &QComboBox::activated, selector, [observed, picker](int index) {
        if (observed) {
            observed->selectProject(picker->itemData(index).toString());
        }
    });
    const auto redraw = [observed, picker, single] {
        if (!observed) {
            return;
        }
        const std::vector<RevenueCatProject> visible = observed->visibleProjects();
        picker->setVisible(visible.size() >= 2);
        single->setVisible(visible.size() == 1);
        if (visible.size() >= 2) {
            // Emptied first, or each redraw would append the same projects again.
            picker->clear();
            for (const RevenueCatProject& project : visible) {
                picker->addItem(project.name, project.id);
            }
            const std::optional<QString>& selected = observed->selectedProjectID();
            // findData() gives -1 for an id that is not listed, and max turns that into 0. With
            // three projects, a selected third one gives 2, while a vanished one shows the first
            // entry, without changing the model's selection.
            picker->setCurrentIndex(selected ? std::max(0, picker->findData(*selected)) : 0);
        } else if (visible.size() == 1) {
            single->setText(visible.front().name);
            single->setAccessibleName(visible.front().name);
        }
    };
    auto* coalescer = new RedrawCoalescer(redraw, selector);
    QObject::connect(&model, &RevenueCatReportingModel::changed, coalescer,
                     &RedrawCoalescer::request);
    // Fills the widgets before they are returned, without waiting for the model's next change.
    redraw();
    return selector;
}

}  // namespace vk::ui
