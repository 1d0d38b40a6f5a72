/*
 * Lays out a fixed-size confirmation frame in the centre of the view and hands control back
 * through one callback. A mouse click and the Return or Enter key both end in the button's clicked
 * signal, so the callback is called from a single place. The view neither closes itself nor
 * changes any account state; that is left to the callback.
 */
#include "ui/account/EmailVerificationCallbackView.h"

#include "platform/StringCatalog.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

EmailVerificationCallbackView::EmailVerificationCallbackView(std::function<void()> onContinue,
                                                             QWidget* parent)
    : QWidget(parent), onContinue_(std::move(onContinue)) {
    theme::setIdentifier(this, QLatin1String(identifier), uiText("Email verified"));
    theme::applyWindowBackground(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QWidget(this);
    frame->setFixedSize(360, 230);
    outer->addWidget(frame, 0, Qt::AlignCenter);

    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(28, 28, 28, 28);
    stack->setSpacing(theme::spacingLarge);

    auto* symbol = new QLabel(frame);
    icons::setSymbol(symbol, QStringLiteral("checkmark.circle.fill"), 42, theme::gold());
    // The tick is decoration: the title below says the same in words, so it gets no accessible
    // name.
    symbol->setAccessibleName(QString());
    stack->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* title = theme::makeLabel(uiText("Email verified"), TextStyle::title2, theme::brown(),
                                   frame, QFont::DemiBold);
    stack->addWidget(title, 0, Qt::AlignHCenter);

    auto* text = theme::makeLabel(
        uiText("Your email address is verified. You can now continue to VembaKrolt."),
        TextStyle::body, theme::secondaryText(), frame);
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    stack->addWidget(text);

    continue_ = new QPushButton(uiText("Continue to VembaKrolt"), frame);
    continue_->setObjectName(QLatin1String(continueIdentifier));
    continue_->setFont(theme::font(TextStyle::body, QFont::DemiBold));
    theme::stylePrimaryButton(continue_, 40);
    continue_->setDefault(true);
    connect(continue_, &QPushButton::clicked, this, [this] {
        // An empty std::function throws when called, so a view built without a callback simply
        // does nothing on a click.
        if (onContinue_) {
            onContinue_();
        }
    });
    stack->addWidget(continue_, 0, Qt::AlignHCenter);
    // Focus given to the view lands on the button, so the keyboard works without a click first.
    setFocusProxy(continue_);
}

void EmailVerificationCallbackView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The default flag lets Enter reach an unfocused button only within a QDialog, so this
        // view presses it itself. click() has no effect while the button is disabled.
        continue_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vk::ui
