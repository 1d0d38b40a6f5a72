#pragma once

#include "ui/support/BugReportComposer.h"

#include <QFrame>
#include <QPointer>

#include <QMessageBox>

namespace vk {
class AccountSessionStore;
}

namespace vk::ui {

// The card in the dashboard's account section that invites the user to report a problem and
// opens the composer sheet. Each opening starts a fresh composer. A successful submission closes
// the sheet and raises the "Report submitted" alert, even when the user had closed the sheet
// while the submission was still on its way.
class BugReportCard final : public QFrame {
    Q_OBJECT
public:
    static constexpr auto openIdentifier = "bugReport.open";
    static constexpr auto confirmationIdentifier = "bugReport.submittedAlert";

    explicit BugReportCard(AccountSessionStore& account, QWidget* parent = nullptr,
                           BugReportEnvironment environment = BugReportEnvironment::system());

    // Opens the composer sheet (the "Create Bug Report" button's action).
    void presentComposer();
    // The composer on screen, else null.
    BugReportComposer* composer() const;
    // The confirmation alert while it is shown, else null.
    QMessageBox* confirmation() const { return confirmation_; }

private:
    void composerClosed(BugReportComposer* composer);
    void showConfirmation();

    AccountSessionStore& account_;
    BugReportEnvironment environment_;
    QPointer<BugReportComposer> composer_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace vk::ui
