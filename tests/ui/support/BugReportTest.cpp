/*
 * Checks bug reporting from the plain report text up to the sheet a user fills in. The first tests
 * call the composer's static text and mail-link functions directly; the others click through a
 * card and composer whose links, clipboard and file dialog are replaced by functions that record
 * what they receive. Submissions go to a scripted backend client that can hold a call in flight.
 * Widget tests create the store with fixture.make() before the card, and those that submit arrange
 * the session before that and wait until the store has signed in.
 */
#include "ui/support/BugReportCard.h"
#include "ui/support/BugReportComposer.h"

#include "ui/common/Theme.h"

#include "common/FullDisk.h"
#include "common/TestCeiling.h"
#include "ui/UiBackendClient.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <QScrollArea>

#include <algorithm>
#include <vector>

namespace vk::test {
namespace {

using ui::BugReportCard;
using ui::BugReportComposer;
using ui::BugReportEnvironment;

// The expected reports spell out this version and the system name below as literal text, so a
// change here must be made there too.
const QString appVersion = QStringLiteral("0.1.0 (42)");
const QString osVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)");

// Holds the store, the window and the recorded side effects of one test. The functions it places
// in the environment read the fixture's fields when they are called, so a test can change savePath
// or mailProgramAvailable while the composer is open.
class BugReportTest : public ::testing::Test {
protected:
    BugReportTest() {
        environment.openUrl = [this](const QUrl& url) {
            openedUrls.push_back(url);
            // This result is what tells the composer whether a mail program took the link.
            return mailProgramAvailable;
        };
        environment.copyToClipboard = [this](const QString& text) { copied.push_back(text); };
        environment.chooseSaveFile = [this](QWidget*, const QString& suggested) {
            suggestedNames.push_back(suggested);
            return savePath;
        };
        environment.appVersion = appVersion;
        environment.osVersion = osVersion;
        environment.supportEmail = QStringLiteral("support@vembakrolt.invalid");
    }
    // The confirmation and the composer are top-level widgets that a test may leave open. They are
    // deleted in the destructor's body, which runs before the members are destroyed, so neither
    // outlives the store or the callbacks into this fixture.
    ~BugReportTest() override {
        for (QWidget* topLevel : QApplication::topLevelWidgets()) {
            if (topLevel->objectName() == QLatin1String(BugReportCard::confirmationIdentifier) ||
                topLevel->objectName() == QLatin1String(BugReportComposer::identifier)) {
                delete topLevel;
            }
        }
    }

    // A card in a cream window; the composer opened from it.
    BugReportComposer* openComposer() {
        // Needs fixture.make() first, since the card takes the store by reference. Call it once
        // per test: the window can hold one layout, and a second card would replace the pointer to
        // the first.
        ui::theme::applyWindowBackground(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(24, 24, 24, 24);
        card = new BugReportCard(*fixture.store, &window, environment);
        layout->addWidget(card);
        layout->addStretch(1);
        window.resize(520, 260);
        window.show();
        auto* open = findView<QPushButton>(card, QStringLiteral("bugReport.open"));
        EXPECT_NE(open, nullptr);
        // click() runs the connected slots before it returns, so the composer can be asked for
        // right away, without turning the event loop.
        open->click();
        return card->composer();
    }

    // A missing field is reported with its identifier, but the test goes on and gets a null
    // pointer. editor() and button() behave the same way.
    static QLineEdit* line(BugReportComposer* composer, const char* identifier) {
        auto* field = findView<QLineEdit>(composer, QLatin1String(identifier));
        EXPECT_NE(field, nullptr) << identifier;
        return field;
    }
    static QPlainTextEdit* editor(BugReportComposer* composer, const char* identifier) {
        auto* field = findView<QPlainTextEdit>(composer, QLatin1String(identifier));
        EXPECT_NE(field, nullptr) << identifier;
        return field;
    }
    static QPushButton* button(BugReportComposer* composer, const char* identifier) {
        auto* found = findView<QPushButton>(composer, QLatin1String(identifier));
        EXPECT_NE(found, nullptr) << identifier;
        return found;
    }
    // Sets the two texts without which the sheet keeps its actions disabled. Submit needs a
    // signed-in store as well.
    static void fillRequired(BugReportComposer* composer) {
        line(composer, "bugReport.summary.field")->setText(QStringLiteral("Totals are off"));
        editor(composer, "bugReport.details")->setPlainText(QStringLiteral("The MRR differs."));
    }

    // Prepares the stored session that the client will hand out and does not itself sign in. Call
    // it before fixture.make(), then wait for isSignedIn() before relying on it.
    void signIn() {
        fixture.client->storedSessionResult =
            UiBackendClient::session(QStringLiteral("jane@example.com"));
    }

    // Declared before the window so that it is destroyed after it: the card is the window's child
    // and refers to this store.
    StoreFixture fixture;
    BugReportEnvironment environment;
    QWidget window;
    BugReportCard* card = nullptr;
    std::vector<QUrl> openedUrls;
    std::vector<QString> copied;
    std::vector<QString> suggestedNames;
    QString savePath;
    bool mailProgramAvailable = true;
};

TEST(BugReportTextTest, TheReportIsBuiltFromTrimmedTextsAndLeavesBlankSectionsOut) {
    // The values are summary, details, steps, expected result and contact email, in that order.
    // Steps holds white space alone and the email is empty, so neither gets a heading, while the
    // line break inside the details survives the trimming.
    BugReportComposer::Fields fields{
        QStringLiteral("  Totals are off \n"),
        QStringLiteral("\n The MRR card shows 0.\nThe chart does not.  "), QStringLiteral(" \n\t "),
        QStringLiteral("  The same figure "), QString()};
    EXPECT_EQ(BugReportComposer::reportText(fields, appVersion, osVersion),
              QStringLiteral("VembaKrolt Bug Report\n"
                             "\n"
                             "Summary: Totals are off\n"
                             "\n"
                             "What happened:\n"
                             "The MRR card shows 0.\n"
                             "The chart does not.\n"
                             "\n"
                             "Expected result:\n"
                             "The same figure\n"
                             "\n"
                             "App version/build: 0.1.0 (42)\n"
                             "Linux: Debian GNU/Linux 12 (bookworm)"));
    // Empty required texts still give their lines; no optional section at all.
    EXPECT_EQ(
        BugReportComposer::reportText({}, appVersion, osVersion),
        QStringLiteral("VembaKrolt Bug Report\n\nSummary: \n\nWhat happened:\n\n\n"
                       "App version/build: 0.1.0 (42)\nLinux: Debian GNU/Linux 12 (bookworm)"));
}

TEST(BugReportTextTest, TheEmailDraftCannotBeGivenExtraHeadersOrFields) {
    // Holds the characters that have a meaning in a link: an unescaped & would start another
    // field, # would cut off the rest, and the line break could begin a new mail header.
    const QString subject =
        QStringLiteral("VembaKrolt Bug Report: 50% off & more?cc=x#frag\r\nBcc: a@b");
    // The final %0A is literal text. It has to come back as those three characters and not as a
    // line break, which shows that the percent sign itself is escaped.
    const QString body = QStringLiteral("line one\nline two & body=evil\n%0A");
    const QUrl draft = BugReportComposer::emailDraftUrl(
        QStringLiteral("support@vembakrolt.invalid"), subject, body);
    ASSERT_TRUE(draft.isValid());
    EXPECT_EQ(draft.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(draft.path(), QStringLiteral("support@vembakrolt.invalid"));
    EXPECT_FALSE(draft.hasFragment());
    const QUrlQuery query(draft);
    // Full decoding undoes the escaping, so the texts can be compared with what went in. Exactly
    // two items means that "&more", "cc=x" and "body=evil" stayed inside their values.
    const auto items = query.queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0).first, QStringLiteral("subject"));
    EXPECT_EQ(items.at(0).second, subject);
    EXPECT_EQ(items.at(1).first, QStringLiteral("body"));
    // Line breaks in the body become CR LF, the form mailto links use, so each \n of the input
    // reads back as \r\n.
    EXPECT_EQ(items.at(1).second, QStringLiteral("line one\r\nline two & body=evil\r\n%0A"));
    // Looks at the raw link as well, because the decoded values would not show whether a line
    // break or # had been left unescaped in it.
    const QByteArray encoded = draft.toEncoded();
    EXPECT_FALSE(encoded.contains('\n'));
    EXPECT_FALSE(encoded.contains('\r'));
    EXPECT_FALSE(encoded.contains('#'));
}

TEST_F(BugReportTest, CopyPutsTheExactReportOnTheClipboardUntilATextChanges) {
    fixture.make();
    BugReportComposer* composer = openComposer();
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->objectName(), QStringLiteral("bugReport.composer"));
    EXPECT_EQ(composer->size(), QSize(560, 680));
    QPushButton* copy = button(composer, "bugReport.copy");
    EXPECT_FALSE(copy->isEnabled());

    // The spaces around the summary and the line break after the details must be gone from the
    // copied report, while the breaks between lines stay.
    line(composer, "bugReport.summary.field")->setText(QStringLiteral(" Refund shown twice "));
    editor(composer, "bugReport.details")
        ->setPlainText(QStringLiteral("Open Activity.\nA refund is listed twice.\n"));
    editor(composer, "bugReport.steps")->setPlainText(QStringLiteral("1. Refresh\n2. Scroll"));
    line(composer, "bugReport.contactEmail.field")->setText(QStringLiteral("jane@example.com"));
    ASSERT_TRUE(copy->isEnabled());
    copy->click();
    ASSERT_EQ(copied.size(), 1U);
    EXPECT_EQ(copied.front(),
              QStringLiteral("VembaKrolt Bug Report\n\nSummary: Refund shown twice\n\n"
                             "What happened:\nOpen Activity.\nA refund is listed twice.\n\n"
                             "Steps to reproduce:\n1. Refresh\n2. Scroll\n\n"
                             "Contact email:\njane@example.com\n\n"
                             "App version/build: 0.1.0 (42)\n"
                             "Linux: Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    EXPECT_TRUE(saveScreenshot(composer, QStringLiteral("bug-report-composer-copied")));
    // One typed character makes the copied text out of date, so the button has to drop "Copied".
    // An optional field is used to show that the required ones are not the only ones that count.
    QTest::keyClicks(line(composer, "bugReport.expectedResult.field"), QStringLiteral("x"));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy Report"));
}

TEST_F(BugReportTest, SignedOutTheHintShowsAndOnlySubmitStaysDisabled) {
    fixture.make();
    BugReportComposer* composer = openComposer();
    ASSERT_NE(composer, nullptr);
    auto* hint = findView(composer, QStringLiteral("bugReport.signInHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(isShown(hint));
    // In sight as the sheet opens, not below the fold of the scrolling form.
    QApplication::processEvents();
    // The visible region equals the whole rectangle only if no part of the hint is clipped. Events
    // are processed first so that the layout is final.
    EXPECT_EQ(hint->visibleRegion().boundingRect(), hint->rect());
    for (const char* identifier :
         {"bugReport.submit", "bugReport.copy", "bugReport.email", "bugReport.share"}) {
        EXPECT_FALSE(button(composer, identifier)->isEnabled()) << identifier;
    }
    EXPECT_TRUE(saveScreenshot(composer, QStringLiteral("bug-report-composer-empty")));
    // A summary of white space only keeps everything off.
    line(composer, "bugReport.summary.field")->setText(QStringLiteral("   "));
    // With the details filled in, the blank summary is the one thing left that can keep Copy
    // disabled.
    editor(composer, "bugReport.details")->setPlainText(QStringLiteral("Something"));
    EXPECT_FALSE(button(composer, "bugReport.copy")->isEnabled());
    fillRequired(composer);
    // Both required texts are present now, so the missing sign-in is what still holds Submit back.
    EXPECT_FALSE(button(composer, "bugReport.submit")->isEnabled());
    for (const char* identifier : {"bugReport.copy", "bugReport.email", "bugReport.share"}) {
        EXPECT_TRUE(button(composer, identifier)->isEnabled()) << identifier;
    }
    EXPECT_TRUE(saveScreenshot(composer, QStringLiteral("bug-report-composer-signed-out")));

    // Signing in while the sheet is open removes the hint and enables Submit.
    fixture.client->signInResult = UiBackendClient::session(QStringLiteral("jane@example.com"));
    // The sign-in moves on while the wait below turns the event loop, with the composer already
    // open.
    QCoro::Task<> signingIn =
        fixture.store->signIn(QStringLiteral("jane@example.com"), QStringLiteral("pw"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fixture.store->isSignedIn(); }, vk::test::waitCeiling()));
    QCoreApplication::processEvents();  // the redraw turn
    EXPECT_FALSE(isShown(hint));
    EXPECT_TRUE(button(composer, "bugReport.submit")->isEnabled());
}

// The sheet opens ready for the summary, and Tab walks every field in reading order without a
// stop on the scrolling area around them.
TEST_F(BugReportTest, TheSummaryHasTheFocusAndTabReachesEveryField) {
    fixture.make();
    BugReportComposer* composer = openComposer();
    ASSERT_NE(composer, nullptr);
    QApplication::setActiveWindow(composer);
    // Focus belongs to the active window, so focusWidget() cannot be relied on until the window
    // system has activated the sheet.
    ASSERT_TRUE(QTest::qWaitForWindowActive(composer));
    QWidget* summary = line(composer, "bugReport.summary.field");
    EXPECT_EQ(QApplication::focusWidget(), summary);

    std::vector<QWidget*> visited;
    // Stops when Tab has come round to the summary, or after 20 presses so that a focus that is
    // stuck ends in a failure and not in an endless loop.
    for (int i = 0; i < 20 && (visited.empty() || visited.back() != summary); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> fields{
        line(composer, "bugReport.summary.field"), editor(composer, "bugReport.details"),
        editor(composer, "bugReport.steps"), line(composer, "bugReport.expectedResult.field"),
        line(composer, "bugReport.contactEmail.field")};
    // A plain text editor takes Tab as input unless told otherwise. If one did so here, the focus
    // would stay in it and the last widget visited would not be the summary.
    ASSERT_EQ(visited.back(), summary) << "Tab never came back to the summary";
    std::vector<QWidget*> fieldOrder;
    for (QWidget* widget : visited) {
        // The multi-line editors pass this check although they scroll, because QPlainTextEdit
        // derives from QAbstractScrollArea and not from QScrollArea.
        EXPECT_EQ(qobject_cast<QScrollArea*>(widget), nullptr)
            << "a stop on " << widget->metaObject()->className();
        // Buttons and other stops are allowed between the fields; just the order of the fields
        // themselves is compared.
        if (std::find(fields.begin(), fields.end(), widget) != fields.end()) {
            fieldOrder.push_back(widget);
        }
    }
    // The first Tab leaves the summary, so the expected order begins with the details and has the
    // summary at its end: details, steps, expected result, contact email, summary.
    std::vector<QWidget*> expected(fields.begin() + 1, fields.end());
    expected.push_back(fields.front());
    EXPECT_EQ(fieldOrder, expected);
}

TEST_F(BugReportTest, EmailOpensADraftToTheSupportMailboxOrSaysThereIsNoMailProgram) {
    fixture.make();
    BugReportComposer* composer = openComposer();
    ASSERT_NE(composer, nullptr);
    fillRequired(composer);
    button(composer, "bugReport.email")->click();
    ASSERT_EQ(openedUrls.size(), 1U);
    const QUrl draft = openedUrls.front();
    EXPECT_EQ(draft.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(draft.path(), QStringLiteral("support@vembakrolt.invalid"));
    const QUrlQuery query(draft);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("VembaKrolt Bug Report: Totals are off"));
    QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    // The link carries CR LF line breaks and reportText() plain ones, so they are brought to the
    // same form before the comparison.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(body, composer->reportText());
    EXPECT_FALSE(composer->submissionError().has_value());

    // Takes effect for the composer that is already open, because the callback reads the flag at
    // each call.
    mailProgramAvailable = false;
    button(composer, "bugReport.email")->click();
    auto* errorLine = findView(composer, QStringLiteral("bugReport.submitError"));
    ASSERT_NE(errorLine, nullptr);
    EXPECT_TRUE(isShown(errorLine));
    EXPECT_EQ(
        composer->submissionError().value_or(QString()),
        QStringLiteral("No email app is available. Use Share Report or Copy Report instead."));
    EXPECT_TRUE(saveScreenshot(composer, QStringLiteral("bug-report-composer-no-mail")));
}

TEST_F(BugReportTest, ShareSavesTheReportToTheChosenFile) {
    fixture.make();
    QTemporaryDir directory;
    // Must be set before Share is clicked, since the replaced file dialog answers with it at once.
    savePath = directory.filePath(QStringLiteral("report.txt"));
    BugReportComposer* composer = openComposer();
    ASSERT_NE(composer, nullptr);
    fillRequired(composer);
    button(composer, "bugReport.share")->click();
    ASSERT_EQ(suggestedNames.size(), 1U);
    EXPECT_EQ(suggestedNames.front(), QStringLiteral("VembaKrolt Bug Report.txt"));
    const QString firstReport = composer->reportText();
    // Gives an empty string when the file cannot be opened, which then fails the comparison with
    // the report.
    const auto savedText = [this] {
        QFile saved(savePath);
        return saved.open(QIODevice::ReadOnly) ? QString::fromUtf8(saved.readAll()) : QString();
    };
    EXPECT_EQ(savedText(), firstReport);
    EXPECT_FALSE(composer->submissionError().has_value());

    // Saving again on a full disk says so and leaves the earlier report whole.
    editor(composer, "bugReport.details")->setPlainText(QStringLiteral("Another description."));
    {
        // The full disk lasts for this block, so it covers the save and is over before the file is
        // read back. That relies on the save being finished when click() returns.
        const FullDisk disk;
        button(composer, "bugReport.share")->click();
    }
    // The details were changed before the second save, so a file that had been overwritten, cut
    // short or emptied would no longer match.
    EXPECT_EQ(savedText(), firstReport);
    EXPECT_EQ(composer->submissionError().value_or(QString()),
              QStringLiteral("The report could not be saved to that file. Choose another place "
                             "or use Copy Report instead."));
    // Hidden files are listed too, so a temporary file left behind by the failed save would show
    // up.
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("report.txt")});
}

TEST_F(BugReportTest, ASuccessfulSubmissionSendsOnceClosesTheSheetAndConfirms) {
    signIn();
    fixture.make();
    // Queued before the composer exists; the submission below receives it as its answer.
    fixture.client->functionResults.push_back(BackendFunctionResponse{
        200,
        {},
        QByteArrayLiteral(R"({"submitted":true,"email_notified":true,"request_id":"r-1"})")});
    BugReportComposer* composer = openComposer();
    ASSERT_NE(composer, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fixture.store->isSignedIn(); }, vk::test::waitCeiling()));
    fillRequired(composer);
    QPushButton* submit = button(composer, "bugReport.submit");
    ASSERT_TRUE(submit->isEnabled());

    // Keeps the submission in flight so that the state in between can be checked. It comes after
    // the sign-in, which needs the client to answer.
    fixture.client->hold();
    QSignalSpy submitted(composer, &BugReportComposer::submitted);
    submit->click();
    submit->click();  // a second activation while the first is in flight sends nothing
    EXPECT_TRUE(composer->isSubmitting());
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_TRUE(button(composer, "bugReport.copy")->isEnabled());
    EXPECT_TRUE(saveScreenshot(composer, QStringLiteral("bug-report-composer-submitting")));
    ASSERT_EQ(fixture.client->functionCalls.size(), 1U);
    EXPECT_EQ(fixture.client->functionCalls.front().first, QStringLiteral("submit-bug-report"));

    fixture.client->release();
    // wait() looks for a signal that arrives after it is called, so this relies on the answer
    // being delivered from the event loop and not inside release().
    ASSERT_TRUE(submitted.wait(vk::test::waitCeiling()));
    EXPECT_EQ(submitted.size(), 1);
    QApplication::processEvents();
    // The card has let go of the sheet by now, so the test reaches the next one through
    // card->composer() and no longer uses the earlier pointer.
    EXPECT_EQ(card->composer(), nullptr);
    QMessageBox* confirmation = card->confirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), QStringLiteral("Report submitted"));
    EXPECT_EQ(confirmation->informativeText(),
              QStringLiteral("Your report was saved to the VembaKrolt support database."));
    // Counted again at the end, in case the second click had been queued and sent once the first
    // call was answered.
    EXPECT_EQ(fixture.client->functionCalls.size(), 1U);

    // Opening the sheet again starts empty.
    confirmation->close();
    findView<QPushButton>(card, QStringLiteral("bugReport.open"))->click();
    ASSERT_NE(card->composer(), nullptr);
    EXPECT_TRUE(line(card->composer(), "bugReport.summary.field")->text().isEmpty());
}

TEST_F(BugReportTest, AFailedSubmissionKeepsTheTextsAndShowsTheMessage) {
    signIn();
    fixture.make();
    // The status is 200 but the body says submitted is false, so success has to be judged by the
    // body. The request id must reach the user in the message.
    fixture.client->functionResults.push_back(BackendFunctionResponse{
        200,
        {},
        QByteArrayLiteral(R"({"submitted":false,"email_notified":false,"request_id":"req-77"})")});
    BugReportComposer* composer = openComposer();
    ASSERT_NE(composer, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fixture.store->isSignedIn(); }, vk::test::waitCeiling()));
    fillRequired(composer);
    QSignalSpy changed(composer, &BugReportComposer::stateChanged);
    button(composer, "bugReport.submit")->click();
    // No hold is used here, so the wait covers the whole call up to its answer.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !composer->isSubmitting(); }, vk::test::waitCeiling()));
    ASSERT_TRUE(composer->submissionError().has_value());
    EXPECT_TRUE(composer->submissionError()->contains(QStringLiteral("req-77")));
    auto* errorLine = findView(composer, QStringLiteral("bugReport.submitError"));
    ASSERT_NE(errorLine, nullptr);
    EXPECT_TRUE(isShown(errorLine));
    EXPECT_EQ(line(composer, "bugReport.summary.field")->text(), QStringLiteral("Totals are off"));
    // Enabled again, so the user can retry with the texts that were kept.
    EXPECT_TRUE(button(composer, "bugReport.submit")->isEnabled());
    EXPECT_TRUE(composer->isVisible());
    EXPECT_TRUE(saveScreenshot(composer, QStringLiteral("bug-report-composer-failed")));
}

// Builds the card itself because openComposer() would also click the button, and this test is
// about the card before that.
TEST_F(BugReportTest, TheCardOffersTheComposer) {
    fixture.make();
    ui::theme::applyWindowBackground(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    card = new BugReportCard(*fixture.store, &window, environment);
    layout->addWidget(card);
    layout->addStretch(1);
    window.resize(520, 220);
    window.show();
    auto* open = findView<QPushButton>(card, QStringLiteral("bugReport.open"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Create Bug Report"));
    // The icon is checked by the name stored on the button, as its pixels would not tell which
    // symbol was asked for.
    EXPECT_EQ(open->property("symbolName").toString(), QStringLiteral("square.and.pencil"));
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("bug-report-card")));
}

}  // namespace
}  // namespace vk::test
