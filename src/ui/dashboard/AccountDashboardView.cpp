/*
 * Builds the account page once, top to bottom, in its constructor: heading, settings card,
 * bug-report card and setup link. The settings view and the bug-report card work on the same
 * session store, and the two actions that leave the page come in as callbacks.
 */
#include "ui/dashboard/AccountDashboardView.h"

#include "platform/StringCatalog.h"

#include "ui/account/AccountSettingsView.h"
#include "ui/common/Theme.h"
#include "ui/support/BugReportCard.h"

#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

AccountDashboardView::AccountDashboardView(AccountSessionStore& account,
                                           std::function<void()> openSettings,
                                           std::function<void()> runSetupAgain, QWidget* parent)
    : DashboardPage(QLatin1String(identifier), 700, 20, parent) {
    QWidget* host = columnWidget();
    column()->addWidget(page::makeHeading(
        uiText("Account"), uiText("Your VembaKrolt sign-in, which keeps your setup with you."), 5,
        host));

    QFrame* card = theme::makeCard(host);
    card->setObjectName(QStringLiteral("account.settingsCard"));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(20, 20, 20, 20);
    box->addWidget(new AccountSettingsView(account, std::move(openSettings), card));
    column()->addWidget(card);

    column()->addWidget(new BugReportCard(account, host));

    auto* again = new QPushButton(uiText("Run setup guide again"), host);
    again->setObjectName(QStringLiteral("account.runSetupGuide"));
    theme::styleLinkButton(again);
    // The callback moves into the connection, which outlives the constructor's parameter and ends
    // with this page.
    connect(again, &QPushButton::clicked, this, [runSetupAgain = std::move(runSetupAgain)] {
        // Calling an empty std::function would throw, so without a callback the link does nothing.
        if (runSetupAgain) {
            runSetupAgain();
        }
    });
    column()->addWidget(again, 0, Qt::AlignLeft);
    // Takes up the spare height, so the cards stay at the top.
    column()->addStretch(1);
}

}  // namespace vk::ui
