/*
 * Shows account toasts in a real window and checks what a user sees, can click and has announced.
 * Each test gets a fresh host window holding a button above an area that the presenter fills only
 * while there is a toast. Messages go in through present(), and the outcome is read back from the
 * presenter's current toast, from the view widgets under the host, and from the announced signal.
 * Toasts expire through the event loop, so the timing test has to keep it running while it
 * measures.
 */
#include "ui/account/AuthenticationToastPresenter.h"
#include "ui/account/AuthenticationToastView.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include "common/TestCeiling.h"
#include "ui/UiTestSupport.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

namespace vk::test {
namespace {

using namespace std::chrono_literals;
using ui::AuthenticationToast;
using ui::AuthenticationToastPresenter;
using ui::AuthenticationToastView;

// Only host is held by value. The layout, the button and the area are its children, so Qt deletes
// them with it after each test.
class ToastTest : public ::testing::Test {
protected:
    ToastTest() {
        ui::theme::applyWindowBackground(&host);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        underneath = new QPushButton(QStringLiteral("Underneath"), &host);
        // The expanding policy gives the button whatever height the area does not need, so a toast
        // that appears takes its room from the button.
        underneath->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(underneath);
        area = new QWidget(&host);
        layout->addWidget(area);
        host.resize(480, 180);
        host.show();
        presenter = new AuthenticationToastPresenter(area);
    }

    std::vector<AuthenticationToastView*> visibleToasts() const {
        std::vector<AuthenticationToastView*> shown;
        // The search covers the whole host instead of asking the presenter, so a replaced view
        // that stayed on screen would be counted as well.
        for (auto* view : host.findChildren<AuthenticationToastView*>()) {
            if (view->isVisible()) {
                shown.push_back(view);
            }
        }
        return shown;
    }

    QWidget host;
    QPushButton* underneath = nullptr;
    QWidget* area = nullptr;
    AuthenticationToastPresenter* presenter = nullptr;
};

TEST_F(ToastTest, ASecondToastWithinTheDisplayTimeReplacesTheFirstAndKeepsItsFullTime) {
    // Long times and wide margins, so that a slow machine cannot blur the order of events.
    presenter->setDisplayTimes(3000ms, 3000ms);
    QElapsedTimer clock;
    clock.start();
    presenter->present(QStringLiteral("First outcome"), AuthenticationToast::Kind::success);
    const QUuid first = presenter->toast()->id;
    // The first toast would end at about 3000 ms and the second, shown at about 1500 ms, at about
    // 4500 ms. The later check at 3200 ms falls between the two ends.
    QTest::qWait(1500);
    presenter->present(QStringLiteral("Second outcome"), AuthenticationToast::Kind::success);
    const qint64 secondShownAt = clock.elapsed();
    ASSERT_EQ(visibleToasts().size(), 1U);
    EXPECT_EQ(visibleToasts().front()->message(), QStringLiteral("Second outcome"));
    EXPECT_NE(presenter->toast()->id, first);

    // Past the first toast's end, the second stays for its own full time.
    QTest::qWait(static_cast<int>(qMax<qint64>(0, 3200 - clock.elapsed())));
    // On a stalled machine the clock may already be past the second toast's end, and then its
    // absence is correct, so the check is skipped.
    if (clock.elapsed() < secondShownAt + 3000) {
        ASSERT_TRUE(presenter->toast().has_value());
        EXPECT_EQ(presenter->toast()->message, QStringLiteral("Second outcome"));
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !presenter->toast().has_value(); }, vk::test::waitCeiling()));
    // Had the first toast's timer ended the second one, the wait would be over near 3000 ms
    // instead of 4500 ms and this would fail.
    EXPECT_GE(clock.elapsed(), secondShownAt + 3000);
    QApplication::processEvents();
    EXPECT_TRUE(visibleToasts().empty());
}

TEST_F(ToastTest, EveryToastIsAnnouncedAsAnAlertEvenWhenTheMessageRepeats) {
    // The spy has to be connected before the first present(), or it would miss that announcement.
    QSignalSpy announced(presenter, &AuthenticationToastPresenter::announced);
    presenter->present(QStringLiteral("Wrong password."), AuthenticationToast::Kind::error);
    const QUuid first = presenter->toast()->id;
    presenter->present(QStringLiteral("Wrong password."), AuthenticationToast::Kind::error);
    // Text and kind are the same both times, so the id is what tells the two toasts apart.
    EXPECT_NE(presenter->toast()->id, first);
    ASSERT_EQ(announced.size(), 2);
    EXPECT_EQ(announced.at(0).at(0).toUuid(), first);
    EXPECT_EQ(announced.at(1).at(0).toUuid(), presenter->toast()->id);
    EXPECT_EQ(announced.at(1).at(1).toString(), QStringLiteral("Wrong password."));

    AuthenticationToastView* view = presenter->view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->objectName(), QStringLiteral("account.toast"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::AlertMessage);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Wrong password."));
    EXPECT_EQ(view->property("announcementPriority").toInt(), 90);
    EXPECT_EQ(ui::icons::symbolOf(view), QStringLiteral("exclamationmark.circle.fill"));
}

// The toast takes a place of its own below the controls, and a click on it stays there.
TEST_F(ToastTest, TheToastCoversNoControlAndKeepsItsClicks) {
    EXPECT_FALSE(area->isVisible());  // no room is taken while there is no toast
    presenter->present(QStringLiteral("Check your inbox for the reset link."),
                       AuthenticationToast::Kind::success);
    QApplication::processEvents();
    AuthenticationToastView* view = presenter->view();
    ASSERT_NE(view, nullptr);
    // The view may sit deeper in the tree, so its corner is mapped to host coordinates, the ones
    // the button's geometry already uses.
    const QRect toast(view->mapTo(&host, QPoint(0, 0)), view->size());
    EXPECT_GE(toast.top(), underneath->geometry().bottom());
    // QRect::bottom() is the last row inside the rectangle. At a host height of 180 the limit is
    // 171, which leaves rows 172 to 179 as an 8 pixel margin.
    EXPECT_LE(toast.bottom(), host.height() - 8 - 1);
    EXPECT_LE(view->width(), 440);
    EXPECT_EQ(view->property("announcementPriority").toInt(), 50);
    EXPECT_EQ(ui::icons::symbolOf(view), QStringLiteral("checkmark.circle.fill"));
    int clicks = 0;
    QObject::connect(underneath, &QPushButton::clicked, [&clicks] { ++clicks; });
    // mouseClick() sends the event straight to the widget it is given, so childAt() first finds
    // the one a real click would hit, which may be a child of the toast.
    QWidget* target = host.childAt(toast.center());
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target == view || view->isAncestorOf(target));
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&host, toast.center()));
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(saveScreenshot(&host, QStringLiteral("toast-success")));
    presenter->present(QStringLiteral("The account service could not be reached. Check your "
                                      "connection and try again."),
                       AuthenticationToast::Kind::error);
    EXPECT_TRUE(saveScreenshot(&host, QStringLiteral("toast-error")));
}

}  // namespace
}  // namespace vk::test
