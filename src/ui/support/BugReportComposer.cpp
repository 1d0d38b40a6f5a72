/*
 * Lets the user write a bug report and submit, copy, e-mail or save it. Edits and session changes
 * lead to refresh(), which derives the state of the buttons and message lines from the fields, the
 * session and a few flags, then emits stateChanged. Copying, e-mailing and saving use one plain
 * text built from the current fields, while submitting passes the trimmed fields to the account
 * store and waits for it. The widgets must all be built before the first refresh, because it
 * touches them without checking.
 */
#include "ui/support/BugReportComposer.h"

#include "platform/StringCatalog.h"

#include "account/AccountSessionStore.h"
#include "account/BugReportSubmission.h"
#include "platform/AppInfo.h"
#include "platform/AtomicFile.h"
#include "ui/common/Icons.h"
#include "ui/common/ProgressButton.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/support/SupportContact.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

namespace {

constexpr int composerWidth = 560;
constexpr int composerHeight = 680;

// The button state, the report text and the submission share this rule, so a field holding only
// spaces counts as empty in all three.
QString trimmed(const QString& text) {
    return text.trimmed();
}

// Adds "<title>:\n<value>" after an empty line, unless the value is empty once trimmed.
void appendSection(const QString& title, const QString& value, QStringList& lines) {
    const QString text = trimmed(value);
    if (text.isEmpty()) {
        return;
    }
    // The empty entry turns into the blank line when the list is joined. An expected result of "
    // It saves " adds an empty line, then "Expected result:" and "It saves" on lines of their own.
    lines.append(QString());
    lines.append(title + QStringLiteral(":\n") + text);
}

// Returns the value of the first PRETTY_NAME line. An unreadable file and a file without that line
// both give an empty string, which makes the caller try its next source.
QString osReleasePrettyName(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_NAME="))) {
            continue;
        }
        // The prefix "PRETTY_NAME=" is 12 characters long, so the value starts at index 12.
        QString value = line.mid(12).trimmed();
        // Strips one pair of matching quotes: "Example Linux 1" loses both, while an unquoted
        // value stays whole. The length check keeps a lone quote character from counting as its
        // own closing partner.
        if (value.size() >= 2 &&
            (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

// The caption above a field, in a group that takes the field's place in its parent.
QWidget* captionedGroup(const QString& title, QWidget* field) {
    // The parent is read before the field moves into the group, so the field must have been
    // created with the parent the group is meant to have.
    auto* group = new QWidget(field->parentWidget());
    auto* stack = new QVBoxLayout(group);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* label =
        theme::makeLabel(title, TextStyle::subheadline, theme::brown(), group, QFont::Medium);
    stack->addWidget(label);
    field->setParent(group);
    // Ties the caption to the field, so assistive technology can name the field by it.
    label->setBuddy(field);
    stack->addWidget(field);
    return group;
}

}  // namespace

// Supplies the real desktop services and version texts. Each action is a replaceable function, so
// a caller can pass its own environment and keep the composer away from the clipboard, the file
// dialog and the mail program.
BugReportEnvironment BugReportEnvironment::system() {
    BugReportEnvironment environment;
    environment.openUrl = desktopUrlOpener();
    environment.chooseSaveFile = [](QWidget* parent, const QString& suggestedName) {
        return QFileDialog::getSaveFileName(parent, uiText("Share Report"),
                                            QDir::home().filePath(suggestedName),
                                            uiText("Text files (*.txt)"));
    };
    environment.copyToClipboard = [](const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    environment.appVersion = BugReportComposer::applicationVersion();
    environment.osVersion = BugReportComposer::operatingSystemVersion();
    environment.supportEmail = supportEmailAddress();
    return environment;
}

// Gives for example "1.4 (27)". Each half falls back on its own, so a missing build number gives
// "1.4 (Unknown)".
QString BugReportComposer::applicationVersion() {
    const AppInfo& info = AppInfo::main();
    const QString unknown = QStringLiteral("Unknown");
    return info.value(QLatin1String(AppInfo::shortVersionKey)).value_or(unknown) +
           QStringLiteral(" (") +
           info.value(QLatin1String(AppInfo::buildNumberKey)).value_or(unknown) +
           QStringLiteral(")");
}

// The first file with a non-empty name wins. The order matters because /etc/os-release is the one
// an administrator may override; Qt's own product name is used only if neither file gives one.
QString BugReportComposer::operatingSystemVersion() {
    for (const QString& path :
         {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")}) {
        QString name = osReleasePrettyName(path);
        if (!name.isEmpty()) {
            return name;
        }
    }
    return QSysInfo::prettyProductName();
}

// Summary and details are written even when empty, while the three optional sections vanish with
// their titles. The headings are literals that skip the string catalog, so the report reads the
// same whatever language the interface uses.
QString BugReportComposer::reportText(const Fields& fields, const QString& appVersion,
                                      const QString& osVersion) {
    QStringList lines{QStringLiteral("VembaKrolt Bug Report"), QString(),
                      QStringLiteral("Summary: ") + trimmed(fields.summary), QString(),
                      QStringLiteral("What happened:\n") + trimmed(fields.details)};
    appendSection(QStringLiteral("Steps to reproduce"), fields.stepsToReproduce, lines);
    appendSection(QStringLiteral("Expected result"), fields.expectedResult, lines);
    appendSection(QStringLiteral("Contact email"), fields.contactEmail, lines);
    lines.append(QString());
    lines.append(QStringLiteral("App version/build: ") + appVersion);
    lines.append(QStringLiteral("Linux: ") + osVersion);
    return lines.join(QLatin1Char('\n'));
}

QUrl BugReportComposer::emailDraftUrl(const QString& recipient, const QString& subject,
                                      const QString& body) {
    // Mail bodies break lines with CR LF. Every character outside the unreserved set is
    // percent-encoded, "&", "=", "?", "#", "%" and line breaks included, so the texts stay inside
    // their own field.
    QString crlfBody = body;
    // The order matters: every kind of break is first reduced to LF and only then expanded.
    // "a\r\nb\rc" becomes "a\nb\nc" and then "a\r\nb\r\nc". Without the first step, the CR LF pair
    // would turn into two breaks.
    crlfBody.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    crlfBody.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    crlfBody.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray encoded = QByteArrayLiteral("mailto:") +
                               QUrl::toPercentEncoding(recipient, QByteArrayLiteral("@")) +
                               QByteArrayLiteral("?subject=") + QUrl::toPercentEncoding(subject) +
                               QByteArrayLiteral("&body=") + QUrl::toPercentEncoding(crlfBody);
    // The bytes are already encoded, so they are parsed as they are. Strict mode yields an invalid
    // URL for malformed input instead of trying to repair it.
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

BugReportComposer::BugReportComposer(AccountSessionStore& account, BugReportEnvironment environment,
                                     QWidget* parent)
    : QDialog(parent), account_(&account), environment_(std::move(environment)) {
    theme::setIdentifier(this, QLatin1String(identifier), uiText("Report a Bug"));
    setWindowTitle(uiText("Report a Bug"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(composerWidth, composerHeight);
    theme::applyWindowBackground(this);
    // Copying calls this function without a check, so it must be set from here on. The save dialog
    // is filled in on first use, and a missing URL opener is reported as an error by
    // emailReport().
    if (!environment_.copyToClipboard) {
        environment_.copyToClipboard = BugReportEnvironment::system().copyToClipboard;
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    buildHeader(column);

    buildForm(column);

    buildSignInHint(column);

    buildFooter(column);

    // Connected only after all the fields exist, since textsChanged() leads to refresh(), which
    // reads and updates widgets from every part of the sheet.
    connect(summary_, &QLineEdit::textChanged, this, &BugReportComposer::textsChanged);
    connect(details_, &QPlainTextEdit::textChanged, this, &BugReportComposer::textsChanged);
    connect(steps_, &QPlainTextEdit::textChanged, this, &BugReportComposer::textsChanged);
    connect(expectedResult_, &QLineEdit::textChanged, this, &BugReportComposer::textsChanged);
    connect(contactEmail_, &QLineEdit::textChanged, this, &BugReportComposer::textsChanged);
    // Session changes go through a coalescer while text edits refresh directly, so the buttons may
    // trail the session for a moment. submitReport() checks the session again for that reason.
    connect(&account, &AccountSessionStore::changed,
            new RedrawCoalescer([this] { refresh(); }, this), &RedrawCoalescer::request);
    refresh();
}

void BugReportComposer::buildHeader(QVBoxLayout* column) {
    // Header: title and subtitle, the close button on the right.
    auto* header = new QHBoxLayout();
    header->setContentsMargins(24, 24, 24, 24);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addWidget(theme::makeLabel(uiText("Report a Bug"), TextStyle::title2, theme::brown(),
                                       this, QFont::DemiBold));
    titles->addWidget(theme::makeLabel(uiText("Describe the issue so it can be reproduced."),
                                       TextStyle::subheadline, theme::secondaryText(), this));
    header->addLayout(titles);
    header->addStretch(1);
    auto* close = new QPushButton(uiText("Close"), this);
    close->setObjectName(QStringLiteral("bugReport.close"));
    close->setFont(theme::font(TextStyle::body));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a line edit
    // would then press one. Each button of this sheet turns it off, so Enter in the summary
    // neither closes nor submits.
    close->setAutoDefault(false);
    theme::styleSecondaryButton(close);
    // Closing does not cancel a running submission; the owner of the sheet has to keep it alive
    // until isSubmitting() turns false.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
}

// Creates the five inputs in the order they are shown. Each starts as a child of the form, which
// captionedGroup() needs in order to place the group that then adopts it.
void BugReportComposer::addFields(QWidget* form, QVBoxLayout* fields) {
    summary_ = new QLineEdit(form);
    auto* summaryGroup =
        labeledField(uiText("Short summary"), uiText("What went wrong?"), summary_);
    summaryGroup->setObjectName(QStringLiteral("bugReport.summary"));
    summary_->setObjectName(QStringLiteral("bugReport.summary.field"));
    fields->addWidget(summaryGroup);

    details_ = new QPlainTextEdit(form);
    theme::setIdentifier(details_, QStringLiteral("bugReport.details"), uiText("What happened"));
    fields->addWidget(editorGroup(uiText("What happened"), details_, 92));

    steps_ = new QPlainTextEdit(form);
    theme::setIdentifier(steps_, QStringLiteral("bugReport.steps"),
                         uiText("Steps to reproduce (optional)"));
    fields->addWidget(editorGroup(uiText("Steps to reproduce (optional)"), steps_, 68));

    expectedResult_ = new QLineEdit(form);
    expectedResult_->setObjectName(QStringLiteral("bugReport.expectedResult.field"));
    fields->addWidget(labeledField(uiText("Expected result (optional)"),
                                   uiText("What did you expect?"), expectedResult_));

    contactEmail_ = new QLineEdit(form);
    contactEmail_->setObjectName(QStringLiteral("bugReport.contactEmail.field"));
    // These hints steer input methods only. The field is optional, and when it is blank the report
    // text has no contact section.
    contactEmail_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    fields->addWidget(
        labeledField(uiText("Contact email (optional)"), contactEmailPlaceholder(), contactEmail_));
}

// The first two notices are promises to the user about what is sent and stored. They have to
// change together with reportText() and submitReport() whenever either starts to include something
// else.
void BugReportComposer::addNotices(QWidget* form, QVBoxLayout* fields) {
    auto* privacy = new SymbolLabel(
        QStringLiteral("lock.shield"),
        uiText("The report includes only the text you enter and app/Linux versions. It does not "
               "attach logs, credentials, customer details, or provider data."),
        TextStyle::footnote, theme::secondaryText(), form);
    privacy->setWordWrap(true);
    fields->addWidget(privacy);

    auto* storage = theme::makeLabel(
        uiText(
            "Submitting saves this report and your VembaKrolt account ID in the support database. "
            "Account deletion removes reports linked to your account. Email and share actions "
            "always open a draft for you to review."),
        TextStyle::footnote, theme::secondaryText(), form);
    storage->setWordWrap(true);
    fields->addWidget(storage);

    // Both result lines start without text; refresh() fills them and shows each one only while its
    // message is set.
    submittedLine_ = new SymbolLabel(QStringLiteral("checkmark.circle"), QString(),
                                     TextStyle::footnote, theme::secondaryText(), form);
    submittedLine_->setObjectName(QStringLiteral("bugReport.submitted"));
    submittedLine_->setWordWrap(true);
    fields->addWidget(submittedLine_);

    errorLine_ = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(),
                                 TextStyle::footnote, theme::errorRed(), form);
    errorLine_->setObjectName(QStringLiteral("bugReport.submitError"));
    errorLine_->setWordWrap(true);
    fields->addWidget(errorLine_);
}

void BugReportComposer::buildForm(QVBoxLayout* column) {
    // The form, in a scroll area.
    auto* scroll = new QScrollArea(this);
    theme::styleScrollArea(scroll);
    // Tab goes from field to field; the area itself is no stop (it scrolls to the focused field).
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(scroll);
    theme::applyWindowBackground(form);
    auto* fields = new QVBoxLayout(form);
    fields->setContentsMargins(24, 0, 24, 20);
    fields->setSpacing(16);

    addFields(form, fields);

    addNotices(form, fields);
    // Takes up spare height, so the fields stay at the top instead of spreading apart.
    fields->addStretch(1);

    scroll->setWidget(form);
    // Kept so that refresh() can scroll to a message line inside the form.
    scroll_ = scroll;
    // Only the form stretches. The header, sign-in hint and footer keep their height and stay in
    // view while the fields scroll.
    column->addWidget(scroll, 1);
}

void BugReportComposer::buildSignInHint(QVBoxLayout* column) {
    // Why Submit is off while signed out, next to the buttons and never below the fold.
    signInHint_ = new SymbolLabel(
        QStringLiteral("person.crop.circle"),
        uiText("Sign in to submit to VembaKrolt. You can still email or share the report."),
        TextStyle::footnote, theme::secondaryText(), this);
    signInHint_->setObjectName(QStringLiteral("bugReport.signInHint"));
    signInHint_->setWordWrap(true);
    signInHint_->setContentsMargins(24, 10, 24, 10);
    column->addWidget(signInHint_);

    auto* divider = theme::makeDivider(this);
    column->addWidget(divider);
}

void BugReportComposer::buildFooter(QVBoxLayout* column) {
    // Footer: submit and copy on the left, e-mail and share on the right.
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(20, 20, 20, 20);
    footer->setSpacing(theme::spacingSmall);
    const QFont buttonFont = theme::font(TextStyle::callout, QFont::Medium);

    submit_ = new ProgressButton(uiText("Submit Report"), this);
    submit_->setObjectName(QStringLiteral("bugReport.submit"));
    submit_->setFont(buttonFont);
    submit_->setAutoDefault(false);
    theme::stylePrimaryButton(submit_, 34);
    icons::setSymbol(submit_, QStringLiteral("paperplane"), 14, theme::fieldBackground());
    // Drawn on the disabled (pale) button while the submission runs.
    submit_->setIndicatorColor(theme::brown());
    // The returned task is dropped on purpose: the coroutine starts at once and carries on without
    // anyone holding the task.
    connect(submit_, &QPushButton::clicked, this, [this] { submitReport(); });
    footer->addWidget(submit_);

    copy_ = new QPushButton(uiText("Copy Report"), this);
    copy_->setObjectName(QStringLiteral("bugReport.copy"));
    copy_->setFont(buttonFont);
    copy_->setAutoDefault(false);
    theme::styleSecondaryButton(copy_);
    connect(copy_, &QPushButton::clicked, this, &BugReportComposer::copyReport);
    footer->addWidget(copy_);
    footer->addStretch(1);

    email_ = new QPushButton(uiText("Email Us\u2026"), this);
    email_->setObjectName(QStringLiteral("bugReport.email"));
    email_->setFont(buttonFont);
    email_->setAutoDefault(false);
    theme::styleSecondaryButton(email_);
    icons::setSymbol(email_, QStringLiteral("envelope"), 14, theme::brown());
    connect(email_, &QPushButton::clicked, this, &BugReportComposer::emailReport);
    footer->addWidget(email_);

    // No share picker on this desktop: sharing saves the report to a file of the user's choice.
    share_ = new QPushButton(uiText("Share Report\u2026"), this);
    share_->setObjectName(QStringLiteral("bugReport.share"));
    share_->setToolTip(uiText("Save the report to a file to share it"));
    share_->setFont(buttonFont);
    share_->setAutoDefault(false);
    theme::stylePrimaryButton(share_, 34);
    icons::setSymbol(share_, QStringLiteral("square.and.arrow.up"), 14, theme::fieldBackground());
    connect(share_, &QPushButton::clicked, this, &BugReportComposer::shareReport);
    footer->addWidget(share_);
    column->addLayout(footer);
    // The cast gives the list a single element type; without it the mix of ProgressButton and
    // QPushButton pointers would not compile.
    for (QPushButton* button : {static_cast<QPushButton*>(submit_), copy_, email_, share_}) {
        theme::useCompactPadding(button);
    }
    // "Copied" must not make the row jump, nor "Copy Report" get cut.
    copy_->setMinimumWidth(
        qMax(copy_->minimumWidth(), copy_->fontMetrics().horizontalAdvance(uiText("Copied")) + 24));
}

void BugReportComposer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The sheet opens ready for typing: the summary first.
    summary_->setFocus(Qt::OtherFocusReason);
}

QWidget* BugReportComposer::labeledField(const QString& title, const QString& placeholder,
                                         QLineEdit* field) {
    field->setPlaceholderText(placeholder);
    // The visible caption is a separate label, so the field is given the same text as its own
    // accessible name.
    field->setAccessibleName(title);
    theme::styleTextField(field, theme::FieldSize::compact);
    return captionedGroup(title, field);
}

QWidget* BugReportComposer::editorGroup(const QString& title, QPlainTextEdit* editor,
                                        int minimumHeight) {
    // Without this, Tab would insert a tab character and keyboard users could not move on to the
    // next field.
    editor->setTabChangesFocus(true);
    // The height is exact in spite of the parameter's name; longer text scrolls inside the editor.
    editor->setFixedHeight(minimumHeight);
    theme::styleTextEditor(editor);
    return captionedGroup(title, editor);
}

BugReportComposer::Fields BugReportComposer::fields() const {
    // The values are matched by position, so this order has to stay in step with the members of
    // Fields. The texts are raw here and trimmed where they are used.
    return {summary_->text(), details_->toPlainText(), steps_->toPlainText(),
            expectedResult_->text(), contactEmail_->text()};
}

// Built anew from the fields on each call, so copy, e-mail and share each deliver what is typed at
// that moment.
QString BugReportComposer::reportText() const {
    return reportText(fields(), environment_.appVersion, environment_.osVersion);
}

// Only summary and details count: "Crash" with details of three spaces is not enough, while empty
// optional fields do not matter.
bool BugReportComposer::canShare() const {
    return !trimmed(summary_->text()).isEmpty() && !trimmed(details_->toPlainText()).isEmpty();
}

void BugReportComposer::textsChanged() {
    // The clipboard no longer matches the fields after an edit, so the button goes back from
    // "Copied" to "Copy Report".
    didCopy_ = false;
    refresh();
}

void BugReportComposer::refresh() {
    // A session without an address is still signed in and can submit.
    const bool signedIn = account_ && account_->isSignedIn();
    const bool shareable = canShare();
    // The success flag is never cleared, so one sheet can save at most one report. Copy, e-mail
    // and share need only the texts and also work while signed out.
    submit_->setEnabled(shareable && signedIn && !isSubmitting_ && !didSubmitSuccessfully_);
    submit_->setBusy(isSubmitting_);
    copy_->setEnabled(shareable);
    copy_->setText(didCopy_ ? uiText("Copied") : uiText("Copy Report"));
    email_->setEnabled(shareable);
    share_->setEnabled(shareable);
    signInHint_->setVisible(!signedIn);
    submittedLine_->setVisible(submissionMessage_.has_value());
    submittedLine_->setText(submissionMessage_.value_or(QString()));
    const bool errorAppears = submissionError_.has_value() && errorLine_->isHidden();
    const bool messageAppears = submissionMessage_.has_value() && submittedLine_->isHidden();
    errorLine_->setVisible(submissionError_.has_value());
    errorLine_->setText(submissionError_.value_or(QString()));
    // A line that just appeared below the fold is scrolled into view.
    if (errorAppears || messageAppears) {
        QWidget* line = errorAppears ? static_cast<QWidget*>(errorLine_) : submittedLine_;
        // The zero timer lets the event loop lay out the newly shown line first; until then its
        // position is not settled. With the sheet as context, the call is dropped if the sheet is
        // destroyed before it runs.
        QTimer::singleShot(0, this, [this, line] { scroll_->ensureWidgetVisible(line, 0, 24); });
    }
    // Emitted on every refresh, whether or not anything differs, so listeners must look at the
    // state themselves. The card relies on it to delete a closed sheet once its submission ends.
    Q_EMIT stateChanged();
}

void BugReportComposer::copyReport() {
    environment_.copyToClipboard(reportText());
    didCopy_ = true;
    refresh();
}

void BugReportComposer::emailReport() {
    const QUrl draft = emailDraftUrl(
        environment_.supportEmail,
        QStringLiteral("VembaKrolt Bug Report: ") + trimmed(summary_->text()), reportText());
    // A missing opener and one that reports failure end in the same message, which points to the
    // actions that need no mail program.
    if (!environment_.openUrl || !environment_.openUrl(draft)) {
        submissionError_ =
            uiText("No email app is available. Use Share Report or Copy Report instead.");
        refresh();
    }
}

void BugReportComposer::shareReport() {
    if (!environment_.chooseSaveFile) {
        environment_.chooseSaveFile = BugReportEnvironment::system().chooseSaveFile;
    }
    // Taken before the dialog opens, so the file holds the report as it was when the button was
    // pressed.
    const QString text = reportText();
    const QString path =
        environment_.chooseSaveFile(this, QStringLiteral("VembaKrolt Bug Report.txt"));
    // An empty path means that the user cancelled, which is not an error and leaves the message
    // lines as they were.
    if (path.isEmpty()) {
        return;
    }
    // A file already there stays as it was when the new one cannot be written whole.
    if (!writeFileAtomically(path, text.toUtf8())) {
        submissionError_ = uiText(
            "The report could not be saved to that file. Choose another place "
            "or use Copy Report instead.");
        refresh();
    }
}

QCoro::Task<> BugReportComposer::submitReport() {
    // Repeats the conditions of the button, because the session may have ended since the last
    // refresh. The two flags also stop a second run while one is waiting or after one has
    // succeeded.
    if (!canShare() || !account_ || !account_->isSignedIn() || isSubmitting_ ||
        didSubmitSuccessfully_) {
        co_return;
    }
    // The sheet can be destroyed while the coroutine is suspended. This pointer lives in the
    // coroutine's own frame, so it can still be asked afterwards whether the members may be
    // touched.
    QPointer<BugReportComposer> self(this);
    QPointer<AccountSessionStore> account = account_;
    // Set before the refresh and the wait, so the button already shows progress and another call
    // returns at the guard. Messages of an earlier attempt disappear in the same refresh.
    isSubmitting_ = true;
    submissionMessage_.reset();
    submissionError_.reset();
    refresh();

    // A snapshot: edits made while the store is working do not reach this submission.
    const Fields texts = fields();
    const BugReportSubmissionResult result = co_await account->submitBugReport(
        trimmed(texts.summary), trimmed(texts.details), trimmed(texts.stepsToReproduce),
        trimmed(texts.expectedResult), trimmed(texts.contactEmail), environment_.appVersion,
        environment_.osVersion);
    if (!self) {
        co_return;  // the card and its sheet are gone; the store has done its part
    }
    // The result itself says whether the report was saved; the value inside says only whether a
    // notification was e-mailed. A contained false is therefore still a success with a different
    // message.
    if (result) {
        submissionMessage_ = *result
                                 ? uiText(
                                       "Report saved. A notification was emailed to VembaKrolt "
                                       "support.")
                                 : uiText(
                                       "Report saved. Email notification is not configured, but "
                                       "the report is in the support database.");
        didSubmitSuccessfully_ = true;
        // Cleared before the refresh, whose stateChanged lets the card release a sheet that was
        // already closed. That deletion is deferred, so the submitted signal below still goes out.
        isSubmitting_ = false;
        refresh();
        Q_EMIT submitted();
        // Checked again because a receiver of the signal may have destroyed the sheet. Accepting
        // leads to the card's finished handler, which now finds the sheet idle and deletes it.
        if (self) {
            accept();
        }
        co_return;
    }
    // On failure the sheet stays open with its texts, and Submit comes back for another try as
    // long as the fields and the session allow it. If the user had already closed the sheet, the
    // refresh lets the card delete it, and no alert appears.
    submissionError_ = describe(result.error());
    isSubmitting_ = false;
    refresh();
}

}  // namespace vk::ui
