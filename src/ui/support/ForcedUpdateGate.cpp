/*
 * Lays out the blocking screen once, in the constructor: a centred column of symbol, title,
 * message and a last row that is either a download button or a contact line. The policy is copied
 * into the gate and decides both the message and that last row. Nothing here listens for later
 * changes, so another policy needs another gate. The only action is the button's click, which
 * hands the policy's link to the injected opener.
 */
#include "ui/support/ForcedUpdateGate.h"

#include "platform/StringCatalog.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/support/SupportContact.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

ForcedUpdateGate::ForcedUpdateGate(AppVersionPolicy policy, QWidget* parent, UrlOpener openUrl,
                                   QString supportEmail)
    : QWidget(parent), policy_(std::move(policy)), openUrl_(std::move(openUrl)) {
    theme::setIdentifier(this, QLatin1String(identifier), uiText("Update VembaKrolt"));
    theme::applyWindowBackground(this);
    // The build's address is filled in before the rows are built, because the contact line below
    // formats it straight into its text.
    if (supportEmail.isEmpty()) {
        supportEmail = supportEmailAddress();
    }
    // Takes the keyboard focus when it appears (handing it to the download button when there is
    // one), so that nothing behind it keeps it.
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    // This stretch and the equal one after the stack share the spare height, which keeps the
    // column vertically centred at any window size.
    outer->addStretch(1);

    auto* stack = new QVBoxLayout();
    stack->setSpacing(18);
    outer->addLayout(stack);
    outer->addStretch(1);

    auto* symbol = new QLabel(this);
    icons::setSymbol(symbol, QStringLiteral("arrow.down.app.fill"), 48, theme::gold());
    symbol->setAccessibleName(QString());
    stack->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* title = theme::makeLabel(uiText("Update VembaKrolt"), TextStyle::title2, theme::brown(),
                                   this, QFont::DemiBold);
    title->setAlignment(Qt::AlignHCenter);
    stack->addWidget(title, 0, Qt::AlignHCenter);

    // Wraps to as many lines as it needs inside 360 px and pushes the action row down.
    auto* message =
        theme::makeLabel(displayMessage(policy_), TextStyle::body, theme::secondaryText(), this);
    message->setObjectName(QStringLiteral("update.message"));
    message->setAlignment(Qt::AlignHCenter);
    message->setWordWrap(true);
    message->setFixedWidth(360);
    // With a Minimum vertical policy the size hint is the lower bound, so the layout cannot
    // squeeze the wrapped text and cut off lines.
    message->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    stack->addWidget(message, 0, Qt::AlignHCenter);

    // Decided once for the life of the gate: the two rows exclude each other, and without the
    // button the gate has no focus proxy and keeps the focus itself.
    if (policy_.hasExactHttpsDownloadURL()) {
        auto* download = new QPushButton(uiText("Download update"), this);
        theme::setIdentifier(download, QLatin1String(downloadButtonIdentifier));
        download->setFont(theme::font(TextStyle::body, QFont::DemiBold));
        theme::stylePrimaryButton(download, 40);
        stack->addWidget(download, 0, Qt::AlignHCenter);
        setFocusProxy(download);
        // The link is read from the gate's own policy copy at click time. An absent link or an
        // empty opener makes the click do nothing.
        connect(download, &QPushButton::clicked, this, [this] {
            if (const auto url = policy_.downloadUrl(); url && openUrl_) {
                openUrl_(*url);
            }
        });
    } else {
        auto* contact =
            theme::makeLabel(uiText("Contact %1 to get the current release.").arg(supportEmail),
                             TextStyle::callout, theme::secondaryText(), this);
        contact->setObjectName(QLatin1String(contactLineIdentifier));
        contact->setAlignment(Qt::AlignHCenter);
        contact->setWordWrap(true);
        contact->setFixedWidth(360);
        contact->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
        stack->addWidget(contact, 0, Qt::AlignHCenter);
    }
}

// Trimming decides as well as tidies: "  Please update \n" is shown as "Please update", while a
// message of blanks alone counts as missing and gives the fixed sentence.
QString ForcedUpdateGate::displayMessage(const AppVersionPolicy& policy) {
    if (policy.updateMessage) {
        QString trimmed = policy.updateMessage->trimmed();
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
    }
    return uiText("This version is no longer supported. Install the latest version to continue.");
}

}  // namespace vk::ui
