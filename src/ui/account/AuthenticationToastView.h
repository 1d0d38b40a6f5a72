#pragma once

#include "ui/account/AuthenticationToast.h"

#include <QWidget>

namespace vk::ui {

class SymbolLabel;

// The banner of one toast: the kind's symbol and the message in the kind's tint, on a light
// rounded panel with a faint tinted border and a soft shadow. A click on it goes nowhere else.
// Assistive technologies see one alert element whose name is the message.
class AuthenticationToastView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "account.toast";
    static constexpr int maximumWidth = 440;

    AuthenticationToastView(const AuthenticationToast& toast, QWidget* parent);

    QString message() const;
    // The width the banner needs to show its message on one line (capped by the presenter).
    int preferredWidth() const;
    AuthenticationToast::Kind kind() const { return kind_; }

    // Lets assistive technologies see the view with the alert role; installed once.
    static void installAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    AuthenticationToast::Kind kind_;
    SymbolLabel* label_;
};

}  // namespace vk::ui
