/*
 * Checks the widget that demands an update and the overlay that lays it over a host window. Three
 * tests build the gate straight from a policy and look at its labels, button and layout. The two
 * overlay tests write a policy as JSON into the defaults, call refresh() on the store and then
 * process events, and expect the overlay to have added or dropped its gate by then. The store gets
 * a null backend client there, so the stored JSON is its one source of policy. Where a test clicks
 * the download button, a callback takes the link, so no browser starts.
 */
#include "ui/support/ForcedUpdateGate.h"

#include "common/TaskRunner.h"
#include "support/AppUpdatePolicyStore.h"
#include "ui/support/ForcedUpdateGateOverlay.h"

#include "ui/UiTestSupport.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <vector>

namespace vk::test {
namespace {

using ui::ForcedUpdateGate;

// The minimum of 1.5.0 is what the overlay tests rely on: their installed version 1.0.0 lies below
// it, so an update is enforced. A nullopt link or message means the policy carries none.
AppVersionPolicy policyWith(std::optional<QString> downloadURL,
                            std::optional<QString> message = std::nullopt) {
    AppVersionPolicy policy;
    policy.latestVersion = QStringLiteral("2.0.0");
    policy.minimumSupportedVersion = QStringLiteral("1.5.0");
    policy.downloadURL = std::move(downloadURL);
    policy.updateMessage = std::move(message);
    return policy;
}

TEST(ForcedUpdateGateTest, HttpsLinkShowsTheDownloadButtonWhichOpensExactlyThatLink) {
    std::vector<QUrl> opened;
    const QString link =
        QStringLiteral("https://downloads.vembakrolt.invalid/VembaKrolt-2.0.0.tar.gz?ref=gate");
    // The message has spaces and a line break at its ends and one break inside, so trimming and
    // keeping can be told apart in a single text.
    ForcedUpdateGate gate(
        policyWith(link, QStringLiteral("  Version 1.4 stops working with the new "
                                        "billing API.\nPlease update.  \n")),
        nullptr, [&opened](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    gate.resize(640, 480);
    gate.show();

    EXPECT_EQ(gate.objectName(), QStringLiteral("update.required"));
    auto* message = findView<QLabel>(&gate, QStringLiteral("update.message"));
    ASSERT_NE(message, nullptr);
    // Trimmed at both ends; the inner line break stays.
    EXPECT_EQ(
        message->text(),
        QStringLiteral("Version 1.4 stops working with the new billing API.\nPlease update."));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(findView(&gate, QStringLiteral("update.contact")), nullptr);

    auto* download = findView<QPushButton>(&gate, QStringLiteral("update.download"));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->text(), QStringLiteral("Download update"));
    download->click();
    ASSERT_EQ(opened.size(), 1U);
    // Compared in fully encoded form, so a lost query or a changed escape in the link would show
    // up here.
    EXPECT_EQ(opened.front().toString(QUrl::FullyEncoded), link);
    EXPECT_TRUE(saveScreenshot(&gate, QStringLiteral("forced-update-gate-download")));
}

TEST(ForcedUpdateGateTest, WithoutAnExactHttpsLinkTheContactLineReplacesTheButton) {
    // Decoding keeps a link whose scheme is written in capitals; the gate offers no button for it.
    for (const std::optional<QString>& link :
         {std::optional<QString>(QStringLiteral("HTTPS://downloads.vembakrolt.invalid/")),
          std::optional<QString>()}) {
        bool opened = false;
        // The message is whitespace alone, which trims to nothing, so the gate must fall back to
        // its standard text. The callback assigns and returns true in one expression.
        ForcedUpdateGate gate(policyWith(link, QStringLiteral(" \n \t")), nullptr,
                              [&opened](const QUrl&) { return opened = true; });
        gate.resize(640, 480);
        gate.show();
        EXPECT_EQ(findView(&gate, QStringLiteral("update.download")), nullptr);
        auto* contact = findView<QLabel>(&gate, QStringLiteral("update.contact"));
        ASSERT_NE(contact, nullptr);
        EXPECT_EQ(contact->text(), QStringLiteral("Contact %1 to get the current release.")
                                       .arg(QStringLiteral(VK_TEST_SUPPORT_EMAIL)));
        auto* message = findView<QLabel>(&gate, QStringLiteral("update.message"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), QStringLiteral("This version is no longer supported. Install "
                                                  "the latest version to continue."));
        // Nothing was clicked, so this guards against the gate opening a link by itself when it is
        // built or shown.
        EXPECT_FALSE(opened);
        // Both rounds look the same and would write to the same screenshot name, so one picture,
        // from the round without a link, is enough.
        if (!link) {
            EXPECT_TRUE(saveScreenshot(&gate, QStringLiteral("forced-update-gate-contact")));
        }
    }
}

TEST(ForcedUpdateGateTest, ALongMessageWrapsInsideTheColumnAndPushesTheButtonDown) {
    // Twelve copies of a 53-character sentence give 636 characters, far more than one line of the
    // column can hold.
    QString longMessage;
    for (int i = 0; i < 12; ++i) {
        longMessage += QStringLiteral("This release changes how reports are stored on disk. ");
    }
    ForcedUpdateGate gate(
        policyWith(QStringLiteral("https://downloads.vembakrolt.invalid/"), longMessage), nullptr,
        [](const QUrl&) { return true; });
    gate.resize(640, 720);
    gate.show();
    // Lets pending layout work run first; the sizes and positions read below could otherwise be
    // those from before the text wrapped.
    QApplication::processEvents();
    auto* message = findView<QLabel>(&gate, QStringLiteral("update.message"));
    auto* download = findView<QPushButton>(&gate, QStringLiteral("update.download"));
    ASSERT_NE(message, nullptr);
    ASSERT_NE(download, nullptr);
    // The window is 640 wide, so a label that simply filled it would fail this limit.
    EXPECT_LE(message->width(), 360);
    // Every line is there: the label is as tall as its wrapped text needs.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_GE(download->geometry().top(), message->geometry().bottom());
    EXPECT_TRUE(saveScreenshot(&gate, QStringLiteral("forced-update-gate-long-message")));
}

TEST(ForcedUpdateGateOverlayTest, TheGateCoversTheHostWhileTheStoreEnforcesAnUpdate) {
    TemporaryDefaults store;
    AppVersionPolicy required = policyWith(QStringLiteral("https://downloads.vembakrolt.invalid/"));
    // Stored before the policy store is built, under the key it uses for its cache, as if an
    // earlier run had left the policy there.
    store.defaults->setData(QLatin1String(AppUpdatePolicyStore::cacheKey), *required.toJson());
    AppUpdatePolicyStore::Services services;
    services.defaults = store.defaults;
    services.backendClient = [] { return static_cast<BackendClient*>(nullptr); };
    services.installedVersion = QStringLiteral("1.0.0");
    services.log = [](const QString&) {};
    AppUpdatePolicyStore policies(services);

    QWidget host;
    auto* content = new QPushButton(QStringLiteral("Dashboard content"), &host);
    content->setGeometry(10, 10, 200, 40);
    host.resize(600, 420);
    host.show();
    // Declared after the host and the policy store, so both overlays are destroyed before the
    // objects they were given.
    ui::ForcedUpdateGateOverlay overlay(&host, policies);
    ui::ForcedUpdateGateOverlay uiTestOverlay(&host, policies, true);
    // The cached policy is already in the defaults, but no gate may appear until refresh() has
    // made the store enforce it.
    EXPECT_EQ(overlay.gate(), nullptr);

    ASSERT_TRUE(runVoidTask(policies.refresh(false)));
    ASSERT_TRUE(policies.shouldEnforceUpdate());
    QCoreApplication::processEvents();  // the redraw turn
    ASSERT_NE(overlay.gate(), nullptr);
    EXPECT_EQ(overlay.gate()->objectName(), QStringLiteral("update.required"));
    EXPECT_EQ(overlay.gate()->geometry(), host.rect());
    // In front of the host's own content.
    QWidget* front = host.childAt(content->geometry().center());
    // childAt() returns the innermost child at the point, here (109, 29), which may be a label or
    // button within the gate, so descendants of the gate count as well.
    EXPECT_TRUE(front == overlay.gate() || overlay.gate()->isAncestorOf(front));
    EXPECT_EQ(uiTestOverlay.gate(), nullptr);  // UI-test surfaces never show it
    host.resize(700, 500);
    // No events are processed after the resize, so the gate has to follow while the host handles
    // it, not on a later turn.
    EXPECT_EQ(overlay.gate()->geometry(), host.rect());

    // A policy whose minimum the running version meets takes the gate away.
    AppVersionPolicy met = required;
    // The installed 1.0.0 is above 0.9.0, so the same store stops enforcing after its next
    // refresh.
    met.minimumSupportedVersion = QStringLiteral("0.9.0");
    store.defaults->setData(QLatin1String(AppUpdatePolicyStore::cacheKey), *met.toJson());
    ASSERT_TRUE(runVoidTask(policies.refresh(false)));
    EXPECT_FALSE(policies.shouldEnforceUpdate());
    QCoreApplication::processEvents();  // the redraw turn
    EXPECT_EQ(overlay.gate(), nullptr);
}

// While the gate shows, what is behind it is out of reach for keyboard and screen readers alike,
// also when the host shows its content again meanwhile; it all comes back once the gate goes.
TEST(ForcedUpdateGateOverlayTest, NothingBehindTheGateTakesFocusKeysOrScreenReaders) {
    TemporaryDefaults store;
    const AppVersionPolicy required =
        policyWith(QStringLiteral("https://downloads.vembakrolt.invalid/"));
    store.defaults->setData(QLatin1String(AppUpdatePolicyStore::cacheKey), *required.toJson());
    AppUpdatePolicyStore::Services services;
    services.defaults = store.defaults;
    services.backendClient = [] { return static_cast<BackendClient*>(nullptr); };
    services.installedVersion = QStringLiteral("1.0.0");
    services.log = [](const QString&) {};
    AppUpdatePolicyStore policies(services);

    QWidget host;
    auto* field = new QLineEdit(&host);
    field->setGeometry(10, 10, 200, 30);
    auto* button = new QPushButton(QStringLiteral("Refresh"), &host);
    button->setGeometry(10, 50, 200, 30);
    int presses = 0;
    QObject::connect(button, &QPushButton::clicked, [&presses] { ++presses; });
    host.resize(600, 420);
    host.show();
    // Focus belongs to the active window; without this, focusWidget() could be null and the key
    // clicks below would have no target.
    QApplication::setActiveWindow(&host);
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);

    int downloads = 0;
    // Same setup as the test above, but with false for the UI-test argument and a callback that
    // counts downloads, so a key press landing in the gate can be seen.
    ui::ForcedUpdateGateOverlay overlay(&host, policies, false, [&downloads](const QUrl&) {
        ++downloads;
        return true;
    });
    ASSERT_TRUE(runVoidTask(policies.refresh(false)));
    QCoreApplication::processEvents();  // the redraw turn
    ui::ForcedUpdateGate* gate = overlay.gate();
    ASSERT_NE(gate, nullptr);
    // The host shows a control of its own while the gate is up.
    auto* late = new QPushButton(QStringLiteral("Later"), &host);
    late->show();
    button->show();
    // Covers a control that had the focus, one shown again while the gate is up and one created
    // after the gate appeared.
    const std::vector<QWidget*> behind{field, button, late};

    // Null counts as outside, so losing the focus altogether fails the checks too.
    const auto inGate = [gate](QWidget* widget) {
        return widget == gate || (widget != nullptr && gate->isAncestorOf(widget));
    };
    EXPECT_TRUE(inGate(QApplication::focusWidget()));
    // Tab is sent to whichever widget has the focus at that moment. Six presses give the focus
    // several chances to run past the gate's own controls and escape to the host.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(inGate(QApplication::focusWidget())) << "after " << i + 1 << " Tab";
    }
    button->setFocus();  // even a control the host focuses itself gets no key
    // keyClick() sends press and release, and a push button reports its click on the release.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(downloads, 1);  // Space pressed the gate's own button
    for (QWidget* widget : behind) {
        EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className();
        // Qt keeps ownership of this interface, so it must not be deleted here.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_TRUE(accessible->state().invisible);
    }
    EXPECT_TRUE(saveScreenshot(&host, QStringLiteral("forced-update-gate-over-content")));

    AppVersionPolicy met = required;
    met.minimumSupportedVersion = QStringLiteral("0.9.0");
    store.defaults->setData(QLatin1String(AppUpdatePolicyStore::cacheKey), *met.toJson());
    ASSERT_TRUE(runVoidTask(policies.refresh(false)));
    QCoreApplication::processEvents();  // the redraw turn
    ASSERT_EQ(overlay.gate(), nullptr);
    // This includes the button added while the gate was up: it never was visible before, yet its
    // show() must take effect now.
    for (QWidget* widget : behind) {
        EXPECT_TRUE(widget->isVisible()) << widget->metaObject()->className();
    }
    button->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // Exactly one: the Space pressed behind the gate was dropped, not saved up and delivered
    // later.
    EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace vk::test
