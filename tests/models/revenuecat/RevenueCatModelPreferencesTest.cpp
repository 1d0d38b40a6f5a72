// Project preferences of the RevenueCat model: reconciliation with newly seen projects, the
// Show / Include switches, selection, the all-projects scope, change signals and disconnection.

#include "ModelTestSupport.h"

#include <QCoreApplication>

namespace vk::test {
namespace {

using test::at;

// Fixture with three healthy projects that RevenueCat lists as p2, p1, p3. That order differs from
// the sorted one on purpose: a selection of p2 can only come from API order, and a stored list of
// p1, p2, p3 only from sorting.
class RevenueCatModelPreferencesTest : public test::RevenueCatModelTest {
protected:
    RevenueCatModelPreferencesTest() {
        rc.projects({{"p2", "Beta"}, {"p1", "Alpha"}, {"p3", "Gamma"}});
        for (const char* id : {"p1", "p2", "p3"}) {
            rc.healthyProject(id);
        }
        // Without a stored grant the refresh would end as not connected and no project would be
        // listed.
        storeTokens();
    }

    // Reads the preference store rather than the model, so a test sees what was written and not
    // just what the model holds in memory.
    QStringList stored(const PreferenceKey<QStringList>& key) const {
        return preferences->value(key);
    }

    // A model whose project list came from one forced refresh.
    std::unique_ptr<RevenueCatReportingModel> loadedModel() {
        auto model = makeModel();
        refresh(*model, true);
        return model;
    }

    // Runs the action and returns how many times the model announced a change. The signal is
    // posted, not emitted inside the setter, so several changes made by one action arrive as a
    // single announcement and a count taken straight after the action would miss it.
    static int countChanges(RevenueCatReportingModel& model, const std::function<void()>& action) {
        int changes = 0;
        const auto connection =
            QObject::connect(&model, &RevenueCatReportingModel::changed, [&changes] { ++changes; });
        // The connection must exist before the action runs, and the posted events must be
        // delivered before it is cut; otherwise the count would stay 0 whatever the action did.
        action();
        // changed() follows in the next event-loop turn.
        QCoreApplication::sendPostedEvents();
        // The lambda holds a reference to the local counter, so it must not outlive this call: the
        // model lives on and signals again later.
        QObject::disconnect(connection);
        return changes;
    }
};

TEST_F(RevenueCatModelPreferencesTest, FirstReconcileMakesEveryProjectVisibleAndIncludedSorted) {
    const auto model = loadedModel();
    const QStringList sorted{"p1", "p2", "p3"};
    EXPECT_EQ(stored(preference::revenueCatVisibleProjectIDs), sorted);
    EXPECT_EQ(stored(preference::revenueCatIncludedProjectIDs), sorted);
    EXPECT_EQ(stored(preference::revenueCatEverKnownProjectIDs), sorted);
    // The first project in API order becomes selected.
    EXPECT_EQ(model->selectedProjectID(), QStringLiteral("p2"));
    EXPECT_EQ(preferences->string(preference::revenueCatSelectedProjectID.key()),
              QStringLiteral("p2"));
}

TEST_F(RevenueCatModelPreferencesTest, HiddenProjectsStayHiddenAndNewOnesAreTakenIn) {
    // The lists are seeded before the model exists, so its first refresh reconciles against them.
    // Only p3 is missing from the ever-known list, so it alone is added: visible goes from p1 to
    // p1 and p3, included from nothing to p3. The empty included list is kept as the user's
    // choice, not refilled.
    preferences->setStringList(preference::revenueCatVisibleProjectIDs.key(), {"p1"});
    preferences->setStringList(preference::revenueCatIncludedProjectIDs.key(), {});
    preferences->setStringList(preference::revenueCatEverKnownProjectIDs.key(), {"p1", "p2"});
    const auto model = loadedModel();
    // p2 was hidden and excluded by the user; p3 was never seen and comes in on both lists.
    EXPECT_EQ(model->visibleProjectIDs(), (RevenueCatReportingModel::IDSet{"p1", "p3"}));
    EXPECT_EQ(model->includedProjectIDs(), (RevenueCatReportingModel::IDSet{"p3"}));
    EXPECT_EQ(stored(preference::revenueCatEverKnownProjectIDs), (QStringList{"p1", "p2", "p3"}));
    EXPECT_EQ(model->visibleProjects().size(), 2U);
    EXPECT_EQ(model->visibleProjects().front().id, QStringLiteral("p1"));
}

TEST_F(RevenueCatModelPreferencesTest, EqualWritesEmitNoChangeButRewriteThePreference) {
    const auto model = loadedModel();
    // With the key removed, the full list can only reappear if the setter writes it even though
    // the model's own state does not change.
    preferences->remove(preference::revenueCatVisibleProjectIDs.key());
    // Showing an already visible project with a visible selection changes nothing observable.
    EXPECT_EQ(countChanges(*model, [&] { model->setProject("p1", true, std::nullopt); }), 0);
    EXPECT_EQ(stored(preference::revenueCatVisibleProjectIDs), (QStringList{"p1", "p2", "p3"}));
    // Selecting the selected project again keeps the figures and is silent.
    const auto metricsBefore = model->metrics();
    ASSERT_FALSE(metricsBefore.empty());
    EXPECT_EQ(countChanges(*model, [&] { model->selectProject("p2"); }), 0);
    EXPECT_EQ(model->metrics(), metricsBefore);
    // A real change is announced once, whatever it touched.
    EXPECT_EQ(countChanges(*model, [&] { model->selectProject("p1"); }), 1);
    EXPECT_TRUE(model->metrics().empty());
    EXPECT_FALSE(model->revenue().has_value());
    EXPECT_FALSE(model->lastUpdated().has_value());
}

TEST_F(RevenueCatModelPreferencesTest, SetProjectWithUnknownIdentifierWritesNothing) {
    const auto model = loadedModel();
    const QStringList before = preferences->keys();
    // Any write by the call below would bring this key back, so its absence afterwards shows that
    // an unknown identifier is turned away before anything is stored.
    preferences->remove(preference::revenueCatIncludedProjectIDs.key());
    EXPECT_EQ(countChanges(*model, [&] { model->setProject("nope", false, false); }), 0);
    EXPECT_FALSE(preferences->contains(preference::revenueCatIncludedProjectIDs.key()));
}

TEST_F(RevenueCatModelPreferencesTest, HidingTheOnlyVisibleSelectedProjectLeavesNoSelection) {
    const auto model = loadedModel();
    // The other two are hidden first, while p2 is selected, so the selection stays put until p2
    // itself goes and no visible project is left to take over.
    model->setProject("p1", false, std::nullopt);
    model->setProject("p3", false, std::nullopt);
    ASSERT_EQ(model->selectedProjectID(), QStringLiteral("p2"));
    model->setProject("p2", false, std::nullopt);
    EXPECT_FALSE(model->selectedProjectID().has_value());
    EXPECT_FALSE(preferences->contains(preference::revenueCatSelectedProjectID.key()));
    EXPECT_TRUE(model->metrics().empty());
    EXPECT_FALSE(model->revenue().has_value());
    // Nothing visible: the all-projects scope cannot be chosen.
    model->selectAllProjects();
    EXPECT_FALSE(model->isShowingAllProjects());
}

TEST_F(RevenueCatModelPreferencesTest, ShowingAProjectInAllProjectsScopeKeepsTheScope) {
    const auto model = loadedModel();
    model->setProject("p2", false, std::nullopt);  // selection moves to the first visible: p1
    ASSERT_EQ(model->selectedProjectID(), QStringLiteral("p1"));
    // The scope has to be chosen while a project is still visible, since with none visible the
    // call is ignored. Once chosen, it survives the last project being hidden.
    model->selectAllProjects();
    model->setProject("p1", false, std::nullopt);  // selection moves to p3
    model->setProject("p3", false, std::nullopt);  // nothing visible any more
    ASSERT_FALSE(model->selectedProjectID().has_value());
    ASSERT_TRUE(model->isShowingAllProjects());
    // With no selection, the project shown again becomes the selected one. This is not the same as
    // selecting it by hand, which would end the all-projects scope.
    model->setProject("p2", true, std::nullopt);
    EXPECT_EQ(model->selectedProjectID(), QStringLiteral("p2"));
    EXPECT_TRUE(model->isShowingAllProjects());
    EXPECT_EQ(preferences->boolean(preference::revenueCatShowAllProjects.key()), true);
}

TEST_F(RevenueCatModelPreferencesTest, SelectingHiddenOrUnknownProjectChangesNothing) {
    const auto model = loadedModel();
    model->setProject("p3", false, std::nullopt);
    // An accepted selection would end this scope and change the selected project, so both staying
    // as they are shows that the hidden p3 and the unknown identifier were each ignored.
    model->selectAllProjects();
    model->selectProject("p3");
    model->selectProject("unknown");
    EXPECT_TRUE(model->isShowingAllProjects());
    EXPECT_EQ(model->selectedProjectID(), QStringLiteral("p2"));
    // Selecting the selected project turns the all-projects scope off.
    model->selectProject("p2");
    EXPECT_FALSE(model->isShowingAllProjects());
}

TEST_F(RevenueCatModelPreferencesTest, DisconnectKeepsPreferencesAndForgetsSelection) {
    const auto model = loadedModel();
    // Both switches of p3 are turned off so that the lists checked after disconnecting differ from
    // the defaults, which would hold all three projects.
    model->setProject("p3", false, false);
    model->selectAllProjects();
    const auto disconnected = test::runTask(model->disconnect());
    ASSERT_TRUE(disconnected.has_value());
    // The outer optional tells whether the task gave a result; the inner value tells whether the
    // grant was removed.
    EXPECT_TRUE(*disconnected);
    EXPECT_FALSE(hasTokens());
    EXPECT_TRUE(model->projects().empty());
    EXPECT_FALSE(model->isConnected());
    EXPECT_FALSE(model->isShowingAllProjects());
    EXPECT_FALSE(preferences->contains(preference::revenueCatSelectedProjectID.key()));
    EXPECT_EQ(preferences->boolean(preference::revenueCatShowAllProjects.key()), false);
    // The project list is empty by now, yet the user's choices remain: they are kept as
    // identifiers and do not depend on the projects being loaded.
    EXPECT_EQ(model->visibleProjectIDs(), (RevenueCatReportingModel::IDSet{"p1", "p2"}));
    EXPECT_EQ(stored(preference::revenueCatIncludedProjectIDs), (QStringList{"p1", "p2"}));
}

TEST_F(RevenueCatModelPreferencesTest, FailedKeychainDeletionKeepsFiguresAndSaysSo) {
    const auto model = loadedModel();
    // The failure is armed after the load and applies to the next removal, which is the one the
    // disconnection makes.
    keychain->failNext(InMemoryKeychain::Operation::remove, keychain_status::interactionNotAllowed);
    const auto disconnected = test::runTask(model->disconnect());
    ASSERT_TRUE(disconnected.has_value());
    EXPECT_FALSE(*disconnected);
    EXPECT_EQ(model->message(),
              QStringLiteral("RevenueCat could not be disconnected on this computer."));
    // The grant is still in the keychain, so the projects stay as well: the model does not look
    // disconnected while its tokens remain.
    EXPECT_EQ(model->projects().size(), 3U);
    EXPECT_TRUE(hasTokens());
}

}  // namespace
}  // namespace vk::test
