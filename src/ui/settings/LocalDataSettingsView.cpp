/*
 * Lets the user export local data to a chosen file or erase it, and shows how each attempt ended.
 * The work itself is done by the callables in Actions; this view keeps the flags and texts around
 * them, and refresh() turns that state into button labels, visibility and enabled states. An
 * export goes from the path chooser to runExport(), an erase from the confirmation or the retry
 * button to runForget(). Both coroutines set their busy flag before the first await and check that
 * the view still exists after it.
 */
#include "ui/settings/LocalDataSettingsView.h"

#include "account/AccountSessionStore.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/settings/SettingsForm.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace vk::ui {

namespace {

const QString exportedText = QStringLiteral("Local reporting data exported.");
const QString exportFailedText =
    QStringLiteral("Could not export local data. Check access to the chosen location.");
const QString erasedText = QStringLiteral("Local data was erased from this computer.");
const QString eraseFailedText = QStringLiteral(
    "VembaKrolt could not erase all local data. Try again or remove provider "
    "connections individually.");

}  // namespace

LocalDataSettingsView::LocalDataSettingsView(AccountSessionStore& account, Actions actions,
                                             QWidget* parent)
    : QWidget(parent), account_(&account), actions_(std::move(actions)) {
    // Only the chooser gets a default. A missing exportTo or forgetThisComputer stays empty and is
    // reported as a failed action when its coroutine runs.
    if (!actions_.chooseExportPath) {
        actions_.chooseExportPath = &LocalDataSettingsView::chooseWithSaveDialog;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);

    QVBoxLayout* localData = form->addSection(QStringLiteral("Local reporting data"));
    localData->addWidget(SettingsForm::caption(
        QStringLiteral("Provider reports are encrypted and stored on this computer. Export "
                       "creates a readable JSON copy."),
        this));
    exportButton_ = new QPushButton(QStringLiteral("Export local data\u2026"), this);
    exportButton_->setObjectName(QStringLiteral("settings.exportLocalData"));
    exportButton_->setFont(theme::font(theme::TextStyle::body, QFont::Medium));
    theme::styleSecondaryButton(exportButton_);
    connect(exportButton_, &QPushButton::clicked, this, &LocalDataSettingsView::exportLocalData);
    localData->addWidget(exportButton_, 0, Qt::AlignLeft);
    // Both rows start with empty text; the refresh() at the end of the constructor hides them
    // until message_ or error_ holds something.
    messageRow_ = SettingsForm::symbolRow(QStringLiteral("checkmark.circle"), QString(),
                                          theme::secondaryText(), this);
    messageRow_->setObjectName(QStringLiteral("settings.localDataMessage"));
    localData->addWidget(messageRow_);
    errorRow_ = SettingsForm::symbolRow(QStringLiteral("exclamationmark.triangle"), QString(),
                                        theme::errorRed(), this);
    errorRow_->setObjectName(QStringLiteral("settings.localDataError"));
    localData->addWidget(errorRow_);
    retryButton_ = new QPushButton(QStringLiteral("Retry local data removal"), this);
    retryButton_->setObjectName(QStringLiteral("settings.retryLocalErase"));
    retryButton_->setFont(theme::font(theme::TextStyle::body, QFont::Medium));
    theme::styleDestructiveButton(retryButton_);
    // Retry skips the confirmation that the forget button asks for and starts the erase directly.
    connect(retryButton_, &QPushButton::clicked, this, &LocalDataSettingsView::forgetThisMac);
    localData->addWidget(retryButton_, 0, Qt::AlignLeft);

    QVBoxLayout* remove = form->addSection(QStringLiteral("Remove local data"));
    remove->addWidget(SettingsForm::caption(
        QStringLiteral("Forget this computer removes saved provider credentials, encrypted "
                       "reports, preferences, and the signed-in session from this computer. It "
                       "does not affect another computer."),
        this));
    forgetButton_ = new QPushButton(QStringLiteral("Forget this computer\u2026"), this);
    forgetButton_->setObjectName(QStringLiteral("settings.forgetThisMac"));
    forgetButton_->setFont(theme::font(theme::TextStyle::body, QFont::Medium));
    theme::styleDestructiveButton(forgetButton_);
    connect(forgetButton_, &QPushButton::clicked, this,
            &LocalDataSettingsView::confirmForgetThisMac);
    remove->addWidget(forgetButton_, 0, Qt::AlignLeft);

    // The retry button depends on the account's notice, so account changes must lead to a refresh;
    // the coalescer stands between the signal and the redraw.
    connect(&account, &AccountSessionStore::changed,
            new RedrawCoalescer([this] { refresh(); }, this), &RedrawCoalescer::request);
    // This has to stay last: refresh() uses all five widget pointers, which have no value until
    // they are created above.
    refresh();
}

// account_ is a guarded pointer, so once the store is destroyed the answer is simply no.
bool LocalDataSettingsView::accountLeftLocalData() const {
    return account_ &&
           account_->noticeKind() == AccountSessionStore::NoticeKind::accountDeletedLocalDataLeft;
}

// Derives the whole display from the current state, so each change of a flag or text must be
// followed by a call. It can be repeated freely, as it changes no state of its own.
void LocalDataSettingsView::refresh() {
    exportButton_->setText(exporting_ ? QStringLiteral("Preparing export\u2026")
                                      : QStringLiteral("Export local data\u2026"));
    exportButton_->setEnabled(!exporting_);
    messageRow_->setVisible(message_.has_value());
    messageRow_->setText(message_.value_or(QString()));
    errorRow_->setVisible(error_.has_value());
    errorRow_->setText(error_.value_or(QString()));
    // The accessible name is set only while there is a text; a hidden row keeps its previous name
    // until the next one replaces it.
    if (error_) {
        errorRow_->setAccessibleName(*error_);
    }
    if (message_) {
        messageRow_->setAccessibleName(*message_);
    }
    // Either cause is enough: with no account notice, a failed erase alone shows the button, and a
    // later successful run clears lastEraseFailed_ and hides it again.
    retryButton_->setVisible(accountLeftLocalData() || lastEraseFailed_);
    // One erase at a time: a second one would race the first through the same items.
    retryButton_->setEnabled(!forgetting_);
    forgetButton_->setEnabled(!forgetting_);
}

void LocalDataSettingsView::chooseWithSaveDialog(
    QWidget* parent, const QString& proposedName,
    std::function<void(std::optional<QString>)> chosen) {
    auto* dialog = new QFileDialog(parent->window(), QStringLiteral("Export local data"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog->setDefaultSuffix(QStringLiteral("json"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(proposedName);
    // The answer comes through finished, so acceptance and cancelling both reach the callback. An
    // accepted dialog with no file or an empty name counts as cancelled, so the caller never
    // receives an empty path.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty() || files.front().isEmpty()) {
            chosen(std::nullopt);
            return;
        }
        chosen(files.front());
    });
    // open() returns at once; the path arrives later, and the dialog deletes itself on closing.
    dialog->open();
}

// Clears the previous outcome before asking for a path, so cancelling leaves neither an old
// success nor an old error on screen.
void LocalDataSettingsView::exportLocalData() {
    if (exporting_) {
        return;
    }
    message_.reset();
    error_.reset();
    refresh();
    QPointer<LocalDataSettingsView> self(this);
    actions_.chooseExportPath(this, QString::fromLatin1(defaultExportFileName),
                              [self](std::optional<QString> path) {
                                  // exporting_ turns true only in runExport(), not while a path is
                                  // being chosen, so it is tested again here: of two answers, the
                                  // second is dropped while the first export still runs.
                                  if (!self || !path || self->exporting_) {
                                      return;  // cancelled: nothing more happens
                                  }
                                  self->runExport(*path);
                              });
}

// The path is taken by value because the coroutine's frame must own it across the await.
QCoro::Task<> LocalDataSettingsView::runExport(QString path) {
    const QPointer<LocalDataSettingsView> self(this);
    exporting_ = true;
    refresh();
    bool exported = false;
    if (actions_.exportTo) {
        // Copied out of actions_, so the callable outlives this view if the view is destroyed
        // during the export.
        const auto exportTo = actions_.exportTo;
        exported = co_await exportTo(path);
    }
    if (!self) {
        co_return;
    }
    exporting_ = false;
    if (exported) {
        message_ = exportedText;
    } else {
        error_ = exportFailedText;
    }
    refresh();
    Q_EMIT actionFinished();
}

// Keeps at most one question open: a further click raises the existing dialog. confirmation_
// becomes null by itself when the dialog is deleted, which allows the next question.
void LocalDataSettingsView::confirmForgetThisMac() {
    if (confirmation_) {
        confirmation_->raise();
        return;
    }
    const QString title = QStringLiteral("Forget this computer?");
    auto* alert = new QMessageBox(window());
    alert->setObjectName(QLatin1String(confirmationIdentifier));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(title);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(title);
    alert->setInformativeText(
        QStringLiteral("This removes Stripe and RevenueCat credentials, encrypted reporting data, "
                       "local settings, and the signed-in session from this computer."));
    QPushButton* erase = alert->addButton(QStringLiteral("Erase local data and sign out"),
                                          QMessageBox::DestructiveRole);
    erase->setObjectName(QStringLiteral("settings.forgetThisMacConfirm"));
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("settings.forgetThisMacCancel"));
    // Cancel is both the default and the escape button, so pressing Return or Escape right after
    // the dialog opens erases nothing.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    connect(erase, &QPushButton::clicked, this, &LocalDataSettingsView::forgetThisMac);
    confirmation_ = alert;
    alert->open();
}

// The guard works because runForget() starts running at once and sets forgetting_ before it first
// suspends; a second call in the meantime returns here.
void LocalDataSettingsView::forgetThisMac() {
    if (forgetting_) {
        return;
    }
    runForget();
}

QCoro::Task<> LocalDataSettingsView::runForget() {
    const QPointer<LocalDataSettingsView> self(this);
    // Noted before anything is erased: after a deletion the account is already gone, and
    // signing out again would replace the warning the user is acting on.
    const bool afterDeletion = accountLeftLocalData();
    message_.reset();
    error_.reset();
    forgetting_ = true;
    refresh();
    bool erased = false;
    if (actions_.forgetThisComputer) {
        // As in the export, the copy must survive this view. With no callable, erased stays false
        // and the run ends as a failure.
        const auto forget = actions_.forgetThisComputer;
        erased = co_await forget();
    }
    if (!self) {
        co_return;
    }
    forgetting_ = false;
    // Written on both outcomes, so a success also withdraws the retry offer left by an earlier
    // failure.
    lastEraseFailed_ = !erased;
    if (!erased) {
        // A failed erase returns before the sign-out, so the user stays signed in and can try
        // again.
        error_ = eraseFailedText;
        refresh();
        Q_EMIT actionFinished();
        co_return;
    }
    if (!afterDeletion && account_) {
        QPointer<AccountSessionStore> account = account_;
        // The store is passed as a parameter because a coroutine copies its parameters into its
        // frame, while captures would vanish with this temporary lambda. The task is not awaited:
        // the success text and actionFinished do not wait for the sign-out to end.
        [](QPointer<AccountSessionStore> store) -> QCoro::Task<> {
            if (store) {
                co_await store->signOut();
            }
        }(account);
    }
    message_ = erasedText;
    refresh();
    Q_EMIT actionFinished();
}

}  // namespace vk::ui
