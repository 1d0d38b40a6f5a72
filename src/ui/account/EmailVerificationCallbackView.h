#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace vk::ui {

// The content of the "Email verified" window: a confirmation and the way on into the application.
// It shows the same whatever became of the link's session exchange.
class EmailVerificationCallbackView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "auth.emailVerified";
    static constexpr auto continueIdentifier = "auth.emailVerified.continue";

    explicit EmailVerificationCallbackView(std::function<void()> onContinue,
                                           QWidget* parent = nullptr);

protected:
    // Return and Enter press "Continue to VembaKrolt", the window's default action.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> onContinue_;
    QPushButton* continue_;
};

}  // namespace vk::ui
