#pragma once

#include "ui/common/UrlOpener.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vk {
class AccountSessionStore;
}

namespace vk::ui {

class ProgressButton;
class SymbolLabel;

// What the composer needs from outside, injectable for tests.
struct BugReportEnvironment {
    // Opens the e-mail draft (a mailto: URL); false when no mail program took it.
    UrlOpener openUrl = desktopUrlOpener();
    // Asks where to save the report; an empty path means the user cancelled.
    std::function<QString(QWidget* parent, const QString& suggestedName)> chooseSaveFile;
    // Puts the report text on the clipboard (default: the application clipboard).
    std::function<void(const QString& text)> copyToClipboard;
    // The version line's value, "<version> (<build>)".
    QString appVersion;
    // The operating-system line's value: the distribution's name.
    QString osVersion;
    // The e-mail draft's only recipient.
    QString supportEmail;

    // The real ones: the desktop's URL handler, a file dialog, the clipboard, the build's
    // version, /etc/os-release and the build's support mailbox.
    static BugReportEnvironment system();
};

// The sheet in which the user writes a bug report: summary, what happened and optional steps,
// expected result and contact address. The composer turns them into one plain-text report (with
// only the application and operating-system versions added) and passes it on: submitted through
// the signed-in account, as an e-mail draft to the support mailbox, saved to a file, or copied.
// Nothing else is ever attached.
//
// A submission keeps running when the sheet is closed; its success still emits submitted().
class BugReportComposer final : public QDialog {
    Q_OBJECT
public:
    static constexpr auto identifier = "bugReport.composer";

    struct Fields {
        QString summary;
        QString details;
        QString stepsToReproduce;
        QString expectedResult;
        QString contactEmail;
    };

    BugReportComposer(AccountSessionStore& account, BugReportEnvironment environment,
                      QWidget* parent = nullptr);

    // The report: lines joined by one line feed, no line feed after the last.
    static QString reportText(const Fields& fields, const QString& appVersion,
                              const QString& osVersion);
    QString reportText() const;
    Fields fields() const;
    // Summary and description both hold text once trimmed.
    bool canShare() const;
    bool isSubmitting() const { return isSubmitting_; }
    bool didSubmitSuccessfully() const { return didSubmitSuccessfully_; }
    const std::optional<QString>& submissionMessage() const { return submissionMessage_; }
    const std::optional<QString>& submissionError() const { return submissionError_; }

    // The e-mail draft: mailto: the support mailbox with the subject and the report as body, each
    // percent-encoded in full so that no text can add a header or end the URL early.
    static QUrl emailDraftUrl(const QString& recipient, const QString& subject,
                              const QString& body);

    // "<short version> (<build>)" from the build's information list, "Unknown" for a missing part.
    static QString applicationVersion();
    // The distribution's pretty name (/etc/os-release), or the system's own description.
    static QString operatingSystemVersion();

    // Sends the report through the account; reports only through the state. Public so that the
    // hosting card and tests can await it.
    QCoro::Task<> submitReport();

Q_SIGNALS:
    // A submission succeeded (once per composer).
    void submitted();
    // A state change shown by the sheet (tests wait for it).
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The sheet, top to bottom.
    void buildHeader(QVBoxLayout* column);
    void buildForm(QVBoxLayout* column);
    void addFields(QWidget* form, QVBoxLayout* fields);
    void addNotices(QWidget* form, QVBoxLayout* fields);
    void buildSignInHint(QVBoxLayout* column);
    void buildFooter(QVBoxLayout* column);
    QWidget* labeledField(const QString& title, const QString& placeholder, QLineEdit* field);
    QWidget* editorGroup(const QString& title, QPlainTextEdit* editor, int minimumHeight);
    void textsChanged();
    void copyReport();
    void emailReport();
    void shareReport();
    void refresh();

    QPointer<AccountSessionStore> account_;
    BugReportEnvironment environment_;

    QScrollArea* scroll_ = nullptr;
    QLineEdit* summary_;
    QPlainTextEdit* details_;
    QPlainTextEdit* steps_;
    QLineEdit* expectedResult_;
    QLineEdit* contactEmail_;
    SymbolLabel* signInHint_;
    SymbolLabel* submittedLine_;
    SymbolLabel* errorLine_;
    ProgressButton* submit_;
    QPushButton* copy_;
    QPushButton* email_;
    QPushButton* share_;

    bool didCopy_ = false;
    bool isSubmitting_ = false;
    bool didSubmitSuccessfully_ = false;
    std::optional<QString> submissionMessage_;
    std::optional<QString> submissionError_;
};

}  // namespace vk::ui
