// The one write path of the RevenueCat model: updates are announced once per event-loop turn,
// equal writes are silent, and project choices changed by an update reach the preferences.

#include "ModelTestSupport.h"

#include <QCoreApplication>

namespace vk::test {
namespace {

using State = RevenueCatReportingState;

class RevenueCatModelUpdateTest : public test::RevenueCatModelTest {
protected:
    RevenueCatModelUpdateTest() { withArchive = false; }
};

TEST_F(RevenueCatModelUpdateTest, UpdatesOfOneTurnAreAnnouncedOnceAfterIt) {
    const auto model = makeModel();
    int changes = 0;
    QObject::connect(model.get(), &RevenueCatReportingModel::changed, [&changes] { ++changes; });

    model->update([](State& s) { return replaceIfDifferent(s.isLoading, true); });
    model->update([](State& s) {
        return replaceIfDifferent(s.message, std::optional<QString>(QStringLiteral("one")));
    });
    model->update([](State& s) { return replaceIfDifferent(s.isConnected, true); });
    // The state is written at once; observers hear of it in the next turn, once.
    EXPECT_TRUE(model->isLoading());
    EXPECT_EQ(changes, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(changes, 1);

    // Writing what is there announces nothing.
    model->update([](State& s) {
        bool changed = false;
        changed |= replaceIfDifferent(s.isLoading, true);
        changed |= replaceIfDifferent(s.message, std::optional<QString>(QStringLiteral("one")));
        return changed;
    });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(changes, 1);

    // A later turn's change is announced again.
    model->update([](State& s) { return replaceIfDifferent(s.isLoading, false); });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(changes, 2);
}

TEST_F(RevenueCatModelUpdateTest, SelectionThroughAnUpdateClearsTheOldFiguresAndIsStored) {
    const auto model = makeModel();
    model->update([](State& s) {
        bool changed = false;
        changed |= replaceIfDifferent(
            s.projects,
            std::vector<RevenueCatProject>{{QStringLiteral("p1"), QStringLiteral("Alpha")},
                                           {QStringLiteral("p2"), QStringLiteral("Beta")}});
        changed |= changeSelectedProject(s, QStringLiteral("p1"));
        changed |=
            replaceIfDifferent(s.revenue, std::optional<RevenueCatPeriodRevenue>(
                                              RevenueCatPeriodRevenue{QStringLiteral("USD"), 5}));
        changed |= replaceIfDifferent(s.isShowingAllProjects, true);
        return changed;
    });
    const QString key = preference::revenueCatSelectedProjectID.key();
    EXPECT_EQ(preferences->string(key), QStringLiteral("p1"));

    model->update([](State& s) { return changeSelectedProject(s, QStringLiteral("p2")); });
    EXPECT_EQ(preferences->string(key), QStringLiteral("p2"));
    EXPECT_FALSE(model->revenue().has_value());
    EXPECT_FALSE(model->isShowingAllProjects());
    EXPECT_FALSE(preferences->boolValue(preference::revenueCatShowAllProjects.key()));
}

}  // namespace
}  // namespace vk::test
