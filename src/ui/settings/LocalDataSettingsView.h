#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;

class QPushButton;

namespace vk {
class AccountSessionStore;
}

namespace vk::ui {

class SymbolLabel;

// The Privacy tab: a readable JSON copy of the encrypted provider reports, and "Forget this
// computer", which erases every local trace of the user's data and signs out. It also offers to
// finish the removal when an account deletion, or an earlier erase, left data behind.
class LocalDataSettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto defaultExportFileName = "VembaKrolt-Local-Data.json";
    static constexpr auto confirmationIdentifier = "settings.forgetThisMacConfirmation";

    struct Actions {
        // Writes the readable copy to the path; true when it is there.
        std::function<QCoro::Task<bool>(QString path)> exportTo;
        // Erases the local data; true only when all of it is gone.
        std::function<QCoro::Task<bool>()> forgetThisComputer;
        // Asks where the copy goes (the desktop's save dialog, proposing `proposedName`) and
        // answers with the path, or none when the user cancelled. Tests answer directly.
        std::function<void(QWidget* parent, const QString& proposedName,
                           std::function<void(std::optional<QString>)> chosen)>
            chooseExportPath;
    };

    LocalDataSettingsView(AccountSessionStore& account, Actions actions, QWidget* parent = nullptr);

    // What the buttons do.
    void exportLocalData();
    void forgetThisMac();
    // Asks first (the button's way).
    void confirmForgetThisMac();

    bool isExportingLocalData() const { return exporting_; }
    bool isForgettingThisMac() const { return confirmation_ != nullptr; }
    QMessageBox* confirmation() const { return confirmation_; }
    const std::optional<QString>& localDataMessage() const { return message_; }
    const std::optional<QString>& localDataError() const { return error_; }

    // The native save dialog.
    static void chooseWithSaveDialog(QWidget* parent, const QString& proposedName,
                                     std::function<void(std::optional<QString>)> chosen);

Q_SIGNALS:
    // An export or an erase ended (tests wait for it).
    void actionFinished();

private:
    QCoro::Task<> runExport(QString path);
    QCoro::Task<> runForget();
    bool accountLeftLocalData() const;
    void refresh();

    QPointer<AccountSessionStore> account_;
    Actions actions_;
    bool exporting_ = false;
    bool forgetting_ = false;
    // The last erase run here stopped before the end: the retry stays offered.
    bool lastEraseFailed_ = false;
    std::optional<QString> message_;
    std::optional<QString> error_;

    QPushButton* exportButton_;
    SymbolLabel* messageRow_;
    SymbolLabel* errorRow_;
    QPushButton* retryButton_;
    QPushButton* forgetButton_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace vk::ui
