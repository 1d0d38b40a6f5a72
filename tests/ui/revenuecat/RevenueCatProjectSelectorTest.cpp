/*
 * Checks which entries the project selector offers and how a choice travels back into the
 * RevenueCat model. Each test first puts projects, visible ids and included ids into the model,
 * since the selector derives its entries, marks and hidden parts from them. Choices are made
 * through select(), and the outcome is read from the model's selected project and its all mode.
 * Selectors in one test share the fixture's model.
 */
#include "ui/common/RevenueCatProjectSelectorView.h"

#include "ui/common/SymbolLabel.h"
#include "ui/revenuecat/RevenueCatViewFixture.h"

#include <QComboBox>

namespace vk::test {
namespace {

using ui::RevenueCatProjectSelectorView;

// Adds a reader for the picker's entries to the shared fixture, which supplies the model.
class RevenueCatProjectSelectorTest : public RevenueCatViewTest {
public:
    // Returns the texts in the picker's order, so comparisons also cover the place of the all
    // entry and the order of the projects.
    QStringList entries(const RevenueCatProjectSelectorView& selector) {
        QStringList texts;
        for (int i = 0; i < selector.picker()->count(); ++i) {
            texts.append(selector.picker()->itemText(i));
        }
        return texts;
    }
};

TEST_F(RevenueCatProjectSelectorTest, EntriesShowFailuresAndSyncingOfIncludedProjects) {
    // Visibility and inclusion are separate sets: a, b and c are visible, but just a and b are
    // included. The project d is known to the model and in neither set.
    RevenueCatAccess::setProjects(
        rcModel(),
        {RevenueCatProject{QStringLiteral("a"), QStringLiteral("Alpha")},
         RevenueCatProject{QStringLiteral("b"), QStringLiteral("Beta")},
         RevenueCatProject{QStringLiteral("c"), QStringLiteral("Gamma")},
         RevenueCatProject{QStringLiteral("d"), QStringLiteral("Hidden")}},
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
        {QStringLiteral("a"), QStringLiteral("b")});
    RevenueCatAccess::setRevenueFailures(rcModel(), {{QStringLiteral("b"), QStringLiteral("x")}});
    RevenueCatAccess::setLoading(rcModel(), true);
    RevenueCatProjectSelectorView selector(rcModel(), true, false);
    EXPECT_EQ(selector.picker()->objectName(), QStringLiteral("insights.revenueCatProject"));
    // Loading is on for the whole model, yet the marks differ. Alpha is included and syncing; Beta
    // is included too, but its failure takes precedence; Gamma is not included and stays bare;
    // Hidden is not visible and gets no entry.
    EXPECT_EQ(entries(selector),
              (QStringList{"All Projects", "Alpha \u00B7 Syncing", "Beta \u00B7 Failed", "Gamma"}));
    selector.select(QLatin1String(RevenueCatProjectSelectorView::allProjectsKey));
    EXPECT_TRUE(rcModel().isShowingAllProjects());
    selector.select(QStringLiteral("c"));
    // Picking a project must also end the all mode set just before; otherwise the model would hold
    // a selected project and still show all of them.
    EXPECT_FALSE(rcModel().isShowingAllProjects());
    EXPECT_EQ(rcModel().selectedProjectID(), QStringLiteral("c"));
    selector.show();
    EXPECT_TRUE(saveScreenshot(&selector, QStringLiteral("revenuecat-project-selector")));
}

TEST_F(RevenueCatProjectSelectorTest, OneVisibleProjectWithAndWithoutTheAllEntry) {
    RevenueCatAccess::setProjects(
        rcModel(), {RevenueCatProject{QStringLiteral("a"), QStringLiteral("<i>A</i>")}},
        {QStringLiteral("a")}, {QStringLiteral("a")});
    RevenueCatProjectSelectorView withAll(rcModel(), true, false);
    // A single project still makes a choice of two once the all entry is offered, so the picker
    // has a use here.
    EXPECT_EQ(entries(withAll), (QStringList{"All Projects", "<i>A</i>"}));
    RevenueCatProjectSelectorView plain(rcModel(), false, true);
    // Without the all entry there is nothing to choose, and a label replaces the picker. The test
    // asks isHidden() because the selector has not been shown yet, and isVisible() would be false
    // for all its children.
    EXPECT_TRUE(plain.picker()->isHidden());
    EXPECT_EQ(plain.singleProjectLabel()->text(), QStringLiteral("<i>A</i>"));
    EXPECT_EQ(plain.singleProjectLabel()->textLabel()->textFormat(), Qt::PlainText);
    plain.show();
    EXPECT_TRUE(saveScreenshot(&plain, QStringLiteral("revenuecat-project-selector-single")));
}

TEST_F(RevenueCatProjectSelectorTest, AllWithoutVisibleProjectsChangesNothing) {
    // The project is included but not visible, and the selector goes by visibility: it has neither
    // a picker nor a single name to show.
    RevenueCatAccess::setProjects(rcModel(),
                                  {RevenueCatProject{QStringLiteral("a"), QStringLiteral("A")}}, {},
                                  {QStringLiteral("a")});
    RevenueCatProjectSelectorView selector(rcModel(), true, false);
    EXPECT_TRUE(selector.picker()->isHidden());
    selector.select(QLatin1String(RevenueCatProjectSelectorView::allProjectsKey));
    // Even a direct select() with the all key is refused while no project is visible, so the model
    // cannot enter an all mode with nothing in it.
    EXPECT_FALSE(rcModel().isShowingAllProjects());
    EXPECT_TRUE(selector.singleProjectLabel()->isHidden());
}

TEST_F(RevenueCatProjectSelectorTest, WithoutTheAllEntryTheAllModeShowsAProjectAndPickingLeavesIt) {
    RevenueCatAccess::setProjects(rcModel(),
                                  {RevenueCatProject{QStringLiteral("a"), QStringLiteral("A")},
                                   RevenueCatProject{QStringLiteral("b"), QStringLiteral("B")}},
                                  {QStringLiteral("a"), QStringLiteral("b")}, {});
    // The all mode is on with no project selected, a state that this selector has no entry for.
    RevenueCatAccess::setSelection(rcModel(), std::nullopt, true);
    RevenueCatProjectSelectorView selector(rcModel(), false, true);
    EXPECT_EQ(entries(selector), (QStringList{"A", "B"}));
    // Nothing selected: the first visible project stands for the selection.
    EXPECT_EQ(selector.selection(), QStringLiteral("a"));
    EXPECT_EQ(selector.picker()->currentText(), QStringLiteral("A"));
    int changes = 0;
    // A second selector on the same model, with a callback that counts the changes made through
    // it.
    RevenueCatProjectSelectorView counting(rcModel(), false, true, nullptr, [&] { ++changes; });
    counting.select(QStringLiteral("b"));
    EXPECT_EQ(changes, 1);
    // The choice of b does two things: it becomes the selected project, and the all mode that was
    // on until now ends.
    EXPECT_FALSE(rcModel().isShowingAllProjects());
    EXPECT_EQ(rcModel().selectedProjectID(), QStringLiteral("b"));
    // The key of the all entry is no project: nothing changes.
    counting.select(QLatin1String(RevenueCatProjectSelectorView::allProjectsKey));
    EXPECT_EQ(rcModel().selectedProjectID(), QStringLiteral("b"));
    EXPECT_FALSE(rcModel().isShowingAllProjects());
}

}  // namespace
}  // namespace vk::test
