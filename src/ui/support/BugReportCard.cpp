/*
 * Offers the button that opens the bug report sheet and looks after each sheet until it may be
 * deleted. A sheet closed while idle is deleted at once through the event loop; one closed while
 * submitting stays hidden until its state says the submission has ended. Its submitted signal
 * still reaches the card, which then raises the confirmation.
 */
#include "ui/support/BugReportCard.h"

#include "platform/StringCatalog.h"

#include "ui/common/Icons.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

BugReportCard::BugReportCard(AccountSessionStore& account, QWidget* parent,
                             BugReportEnvironment environment)
    : QFrame(parent), account_(account), environment_(std::move(environment)) {
    setObjectName(QStringLiteral("bugReport.card"));
    theme::styleCard(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(theme::spacingMedium);

    auto* title = new SymbolLabel(QStringLiteral("ladybug"), uiText("Report a bug"),
                                  TextStyle::headline, theme::brown(), this, QFont::DemiBold);
    stack->addWidget(title);

    auto* explanation = theme::makeLabel(
        uiText("Tell us what went wrong. You\u2019ll review the report before sharing it."),
        TextStyle::footnote, theme::secondaryText(), this);
    explanation->setWordWrap(true);
    stack->addWidget(explanation);

    auto* open = new QPushButton(uiText("Create Bug Report"), this);
    open->setObjectName(QLatin1String(openIdentifier));
    open->setFont(theme::font(TextStyle::callout, QFont::Medium));
    theme::styleSecondaryButton(open);
    icons::setSymbol(open, QStringLiteral("square.and.pencil"), 15, theme::brown());
    connect(open, &QPushButton::clicked, this, &BugReportCard::presentComposer);
    stack->addWidget(open, 0, Qt::AlignLeft);
}

// A hidden sheet counts as none, even while it is still submitting, so the button can open a new
// one beside it.
BugReportComposer* BugReportCard::composer() const {
    return composer_ && composer_->isVisible() ? composer_.data() : nullptr;
}

void BugReportCard::presentComposer() {
    if (composer()) {
        composer_->raise();
        composer_->activateWindow();
        return;
    }
    // A fresh sheet every time; an earlier one that still submits lives on hidden until its
    // submission ends.
    auto* sheet = new BugReportComposer(account_, environment_, this);
    // Replaces the pointer to an earlier sheet, which is why the lambda below captures this sheet
    // instead of reading the member.
    composer_ = sheet;
    connect(sheet, &BugReportComposer::submitted, this, &BugReportCard::showConfirmation);
    connect(sheet, &QDialog::finished, this, [this, sheet] { composerClosed(sheet); });
    sheet->open();
}

void BugReportCard::composerClosed(BugReportComposer* sheet) {
    if (!sheet->isSubmitting()) {
        sheet->deleteLater();
        return;
    }
    // The signal also fires for changes that do not end the submission, such as a session change,
    // so the flag is checked each time. A failed submission releases the hidden sheet in the same
    // way.
    connect(sheet, &BugReportComposer::stateChanged, sheet, [sheet] {
        if (!sheet->isSubmitting()) {
            sheet->deleteLater();
        }
    });
}

void BugReportCard::showConfirmation() {
    // Two sheets can succeed shortly after each other; the second success adds no second alert.
    // The pointer clears itself when the closed alert is deleted.
    if (confirmation_) {
        return;
    }
    auto* alert = new QMessageBox(window());
    alert->setObjectName(QLatin1String(confirmationIdentifier));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Information);
    alert->setWindowTitle(uiText("Report submitted"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(uiText("Report submitted"));
    alert->setInformativeText(uiText("Your report was saved to the VembaKrolt support database."));
    QPushButton* ok = alert->addButton(uiText("OK"), QMessageBox::RejectRole);
    ok->setObjectName(QStringLiteral("bugReport.submittedAlert.ok"));
    alert->setEscapeButton(ok);
    alert->setDefaultButton(ok);
    confirmation_ = alert;
    // Returns at once instead of waiting for the user, so the composer that emitted the signal can
    // go on to close itself.
    alert->open();
}

}  // namespace vk::ui
