// What assistive technologies read in each view: every input has a name of its own (a placeholder
// is not one), and no name or description carries markup.

#include "support/AppVersionPolicy.h"
#include "ui/account/AccountAuthenticationView.h"
#include "ui/account/AccountSettingsView.h"
#include "ui/account/EmailVerificationCallbackView.h"
#include "ui/account/PasswordRecoveryCallbackView.h"
#include "ui/support/BugReportComposer.h"
#include "ui/support/ForcedUpdateGate.h"

#include "common/TestCeiling.h"
#include "ui/UiBackendClient.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace vk::test {
namespace {

// Both signedIn and recovering start from a stored session; recovering then also handles a
// recovery link. signedOut keeps the client's default answer, which is that no session is stored.
enum class AccountState { signedOut, signedIn, recovering };

struct ViewCase {
    std::string name;
    AccountState state;
    // Runs once the store has reached `state`. The widget may be a plain child of `parent` or a
    // window of its own; the test handles both.
    std::function<QWidget*(AccountSessionStore&, QWidget* parent)> make;
};

// QPlainTextEdit and QTextEdit do not derive from each other, so both are asked for. A scroll bar
// is a QAbstractSlider too and has to be excluded, or every scrolling view would need names for
// its bars.
bool isInput(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           (qobject_cast<const QAbstractSlider*>(widget) != nullptr &&
            qobject_cast<const QScrollBar*>(widget) == nullptr);  // a scroll area's own part
}

bool isTextInput(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr;
}

AppVersionPolicy requiredUpdate() {
    AppVersionPolicy policy;
    policy.latestVersion = QStringLiteral("2.0.0");
    policy.minimumSupportedVersion = QStringLiteral("1.5.0");
    policy.downloadURL = QStringLiteral("https://downloads.vembakrolt.invalid/");
    return policy;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ViewCase.
void PrintTo(const ViewCase& view, std::ostream* out) {
    *out << view.name;
}

class ViewAccessibilityTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewAccessibilityTest, EveryInputHasANameAndNothingReadsAsMarkup) {
    const ViewCase& view = GetParam();
    // Declared before the window so that it is destroyed after it: the views are the window's
    // children and were given a reference to the store.
    StoreFixture fixture;
    QWidget window;
    const QString address = QStringLiteral("jane@example.com");
    if (view.state != AccountState::signedOut) {
        fixture.client->storedSessionResult = UiBackendClient::session(address);
    }
    fixture.make(&window);
    if (view.state != AccountState::signedOut) {
        // The store takes up the session asynchronously, so the event loop has to run before the
        // view is made; otherwise the view could be built for a signed-out store.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return fixture.store->isSignedIn(); }, vk::test::waitCeiling()));
    }
    if (view.state == AccountState::recovering) {
        // The client rejects callback URLs by default, so the answer is replaced before the link
        // is handled.
        fixture.client->sessionFromUrlResult = UiBackendClient::session(address);
        fixture.store->handleAuthURL(QUrl(QStringLiteral("vembakrolt://auth/recovery?code=1")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.store->isRecoveringPassword(); },
                                    vk::test::waitCeiling()));
    }
    auto* layout = new QVBoxLayout(&window);
    QWidget* root = view.make(*fixture.store, &window);
    // Adding a widget to the layout would reparent it, so a root made with another parent or none
    // is left alone.
    if (root->parentWidget() == &window) {
        layout->addWidget(root);
    }
    window.resize(600, 800);
    window.show();
    // Showing a window does not show child widgets that are windows themselves.
    if (root->isWindow()) {
        root->show();
    }
    QApplication::processEvents();

    int inputs = 0;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Visibility is judged relative to the root, so parts hidden inside the view are skipped.
        // A form's other mode therefore needs a case of its own, as CreateAccountForm has.
        if (!widget->isVisibleTo(root)) {
            continue;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        const std::string what = widget->metaObject()->className() + std::string(" ") +
                                 widget->objectName().toStdString();
        // This comes before the input filter, so labels and containers are checked as well. The
        // test is a heuristic: "<b>Hi</b>" counts as markup, "a < b" does not.
        for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description}) {
            EXPECT_FALSE(Qt::mightBeRichText(accessible->text(kind)))
                << what << ": " << accessible->text(kind).toStdString();
        }
        if (!isInput(widget)) {
            continue;
        }
        ++inputs;
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty()) << what;
        if (isTextInput(widget)) {
            // Qt can take the interface's name from elsewhere, such as a buddy label, so the check
            // above could pass for a text field whose own accessibleName is empty.
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << what << " has no name of its own";
        }
    }
    // Without this, a view that showed no inputs at all would pass with nothing checked.
    EXPECT_GT(inputs, 0);
    if (root->isWindow()) {
        // Closing deletes a root that has WA_DeleteOnClose, so it must not be used after this.
        root->close();
    }
}

// Two cases use this directly and get different forms from the same call, because the state of the
// store differs.
QWidget* signInForm(AccountSessionStore& store, QWidget* parent) {
    return new ui::AccountAuthenticationView(store, true, parent);
}

const ViewCase viewCases[] = {
    {"SignInForm", AccountState::signedOut, signInForm},
    {"CreateAccountForm", AccountState::signedOut,
     [](AccountSessionStore& store, QWidget* parent) {
         QWidget* form = signInForm(store, parent);
         // click() emits its signals directly, so the button's handlers have been called before
         // the form is returned and laid out.
         findView<QAbstractButton>(form, QStringLiteral("account.modePicker.createAccount"))
             ->click();
         return form;
     }},
    {"NewPasswordForm", AccountState::recovering, signInForm},
    {"AccountScreenSignedIn", AccountState::signedIn,
     [](AccountSessionStore& store, QWidget* parent) -> QWidget* {
         return new ui::AccountSettingsView(
             store, [] {}, parent);
     }},
    {"AccountScreenSignedOut", AccountState::signedOut,
     [](AccountSessionStore& store, QWidget* parent) -> QWidget* {
         return new ui::AccountSettingsView(
             store, [] {}, parent);
     }},
    {"RecoveryWindow", AccountState::recovering,
     [](AccountSessionStore& store, QWidget* parent) -> QWidget* {
         return new ui::PasswordRecoveryCallbackView(store, parent);
     }},
    {"EmailVerifiedWindow", AccountState::signedOut,
     [](AccountSessionStore&, QWidget* parent) -> QWidget* {
         return new ui::EmailVerificationCallbackView([] {}, parent);
     }},
    {"BugReportComposer", AccountState::signedIn,
     [](AccountSessionStore& store, QWidget* parent) -> QWidget* {
         ui::BugReportEnvironment environment;
         environment.openUrl = [](const QUrl&) { return true; };
         environment.copyToClipboard = [](const QString&) {};
         environment.chooseSaveFile = [](QWidget*, const QString&) { return QString(); };
         auto* composer = new ui::BugReportComposer(store, environment, parent);
         composer->setAttribute(Qt::WA_DeleteOnClose);
         return composer;
     }},
    {"ForcedUpdateGate", AccountState::signedOut,
     [](AccountSessionStore&, QWidget* parent) -> QWidget* {
         return new ui::ForcedUpdateGate(requiredUpdate(), parent,
                                         [](const QUrl&) { return true; });
     }},
};

INSTANTIATE_TEST_SUITE_P(Views, ViewAccessibilityTest, ::testing::ValuesIn(viewCases),
                         [](const ::testing::TestParamInfo<ViewCase>& testCase) {
                             // The name becomes the last part of the test's name, so it has to be
                             // unique and made of letters, digits and underscores.
                             return testCase.param.name;
                         });

}  // namespace
}  // namespace vk::test
