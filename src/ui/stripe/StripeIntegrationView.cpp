#include "ui/stripe/StripeIntegrationView.h"

#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/StringCatalog.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Icons.h"
#include "ui/common/PlainTextToolTip.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

namespace {

constexpr auto separator = " \u00B7 ";

QString catalog(const char* key, const char* english) {
    return catalogText(key, english);
}

QPushButton* borderlessButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    theme::styleLinkButton(button);
    button->setFont(theme::font(TextStyle::subheadline, QFont::Medium));
    return button;
}

// A card of the screen: a rounded panel with a faint brown outline.
QFrame* outlinedCard(const QString& name, const QColor& fill, double borderOpacity,
                     QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("QFrame[objectName=\"%1\"] { background-color: %2; border: 1px solid %3; "
                                       "border-radius: 12px; }")
                            .arg(name, theme::css(fill),
                                 theme::css(theme::color(VembaKroltStyle::brown, borderOpacity))));
    return card;
}

// Awaits the model's operation and, when the connected state flipped the expected way, reports
// it. Runs to the end even when the screen is closed meanwhile: it holds only the model and the
// tracker, never the screen.
QCoro::Task<> connectAndTrack(QPointer<StripeSandboxDashboardModel> model, QString key,
                              std::optional<QString> replacing, IntegrationChangeTracker tracker,
                              QPointer<StripeIntegrationView> view) {
    const bool wasConnected = model->isConnected();
    co_await model->connectAccount(std::move(key), std::move(replacing));
    if (model && !wasConnected && model->isConnected() && tracker) {
        tracker(QStringLiteral("stripe"), true);
    }
    if (view) {
        Q_EMIT view->actionFinished();
    }
}

QCoro::Task<> removeAndTrack(QPointer<StripeSandboxDashboardModel> model, QString accountID,
                             IntegrationChangeTracker tracker,
                             QPointer<StripeIntegrationView> view) {
    const bool wasConnected = model->isConnected();
    co_await model->removeAccount(std::move(accountID));
    if (model && wasConnected && !model->isConnected() && tracker) {
        tracker(QStringLiteral("stripe"), false);
    }
    if (view) {
        Q_EMIT view->actionFinished();
    }
}

}  // namespace

QUrl StripeIntegrationView::stripeKeysPage() {
    return QUrl(QStringLiteral("https://dashboard.stripe.com/apikeys"));
}

StripeIntegrationView::StripeIntegrationView(StripeSandboxDashboardModel& model, QWidget* parent,
                                             UrlOpener openUrl, IntegrationChangeTracker tracker)
    : QWidget(parent),
      model_(&model),
      openUrl_(std::move(openUrl)),
      tracker_(std::move(tracker)) {
    theme::setIdentifier(this, QLatin1String(identifier), tr("Stripe connection"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);

    // 1. Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    auto* logo = new QLabel(this);
    icons::setSymbol(logo, QStringLiteral("creditcard"), 22, theme::brown());
    logo->setAccessibleName(QString());
    header->addWidget(logo);
    header->addWidget(theme::makeLabel(catalog("stripe.setupTitle", "Stripe"), TextStyle::title3,
                                       theme::brown(), this, QFont::DemiBold));
    header->addStretch(1);
    connectedCount_ = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), QString(),
                                      TextStyle::caption, theme::gold(), this);
    connectedCount_->setObjectName(QStringLiteral("settings.stripeConnectedCount"));
    header->addWidget(connectedCount_);
    stack->addLayout(header);

    // 2. Introduction.
    auto* intro = theme::makeLabel(
        tr("Connect your Stripe accounts to see payments, balance, and activity."),
        TextStyle::subheadline, theme::secondaryText(), this);
    intro->setWordWrap(true);
    stack->addWidget(intro);

    // 3. Key hint.
    auto* hint = new QHBoxLayout();
    hint->setSpacing(6);
    auto* hintText = theme::makeLabel(
        tr("Create a restricted key in Stripe with read access to the required data."),
        TextStyle::footnote, theme::secondaryText(), this);
    hintText->setWordWrap(true);
    hint->addWidget(hintText, 1);
    auto* openStripe = new QPushButton(tr("Open Stripe"), this);
    openStripe->setObjectName(QStringLiteral("settings.stripeOpenDashboard"));
    theme::styleLinkButton(openStripe);
    openStripe->setFont(theme::font(TextStyle::footnote, QFont::Medium));
    icons::setSymbol(openStripe, QStringLiteral("arrow.up.right.square"), 13, theme::gold());
    openStripe->setLayoutDirection(Qt::RightToLeft);
    connect(openStripe, &QPushButton::clicked, this, [this] {
        const QUrl page = stripeKeysPage();
        if (page.isValid() && openUrl_) {
            openUrl_(page);
        }
    });
    hint->addWidget(openStripe, 0, Qt::AlignTop);
    stack->addLayout(hint);

    // 4. Permissions.
    stack->addWidget(buildPermissions());

    // 5. Accounts.
    accountsSection_ = new QWidget(this);
    auto* section = new QVBoxLayout(accountsSection_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(8);
    auto* sectionHeader = new QHBoxLayout();
    sectionHeader->addWidget(theme::makeLabel(tr("Connected accounts"), TextStyle::headline,
                                              theme::brown(), accountsSection_));
    sectionHeader->addStretch(1);
    refreshButton_ = borderlessButton(tr("Refresh"), accountsSection_);
    refreshButton_->setObjectName(QStringLiteral("settings.stripeRefresh"));
    connect(refreshButton_, &QPushButton::clicked, this, [this] {
        if (model_) {
            model_->refresh(PurchaseRefreshOrigin::manual);
        }
    });
    sectionHeader->addWidget(refreshButton_);
    auto* addAccountButton = borderlessButton(tr("Add account"), accountsSection_);
    addAccountButton->setObjectName(QStringLiteral("settings.stripeAddAccount"));
    icons::setSymbol(addAccountButton, QStringLiteral("plus"), 13, theme::gold());
    connect(addAccountButton, &QPushButton::clicked, this, &StripeIntegrationView::addAccount);
    sectionHeader->addWidget(addAccountButton);
    section->addLayout(sectionHeader);
    accountsCard_ = outlinedCard(QStringLiteral("settings.stripeAccounts"),
                                 theme::color(VembaKroltStyle::cream, 0.55), 0.08,
                                 accountsSection_);
    accountsList_ = new QVBoxLayout(accountsCard_);
    accountsList_->setContentsMargins(0, 0, 0, 0);
    accountsList_->setSpacing(0);
    section->addWidget(accountsCard_);
    stack->addWidget(accountsSection_);

    // 6. Empty state.
    emptyState_ = buildEmptyState();
    stack->addWidget(emptyState_);

    // 7. Key form.
    form_ = buildAccountForm();
    stack->addWidget(form_);

    // 8. Where the key is kept.
    auto* keyringNote = new SymbolLabel(
        QStringLiteral("lock.shield"),
        tr("Your key is stored in this computer\u2019s keyring and sent only to Stripe over "
           "HTTPS."),
        TextStyle::footnote, theme::secondaryText(), this);
    keyringNote->setWordWrap(true);
    stack->addWidget(keyringNote);

    // 9. Progress.
    progressLine_ = new QWidget(this);
    progressLine_->setObjectName(QStringLiteral("settings.stripeProgress"));
    auto* progress = new QHBoxLayout(progressLine_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    progress->addWidget(new BusyIndicator(14, theme::gold(), progressLine_));
    progressText_ =
        theme::makeLabel(QString(), TextStyle::footnote, theme::secondaryText(), progressLine_);
    progress->addWidget(progressText_, 1);
    stack->addWidget(progressLine_);

    // 10. The model's message, verbatim.
    statusLine_ = theme::makeLabel(QString(), TextStyle::footnote, theme::secondaryText(), this);
    statusLine_->setObjectName(QLatin1String(statusIdentifier));
    statusLine_->setWordWrap(true);
    stack->addWidget(statusLine_);
    stack->addStretch(1);

    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &StripeSandboxDashboardModel::changed, redraw_, &RedrawCoalescer::request);
    redraw();
}

QWidget* StripeIntegrationView::buildPermissions() {
    auto* group = new QWidget(this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* toggle = new QToolButton(group);
    toggle->setObjectName(QStringLiteral("settings.stripePermissions"));
    toggle->setText(tr("Required permissions"));
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setAutoRaise(true);
    toggle->setFont(theme::font(TextStyle::subheadline));
    toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; color: %1; padding: 0px; }")
                              .arg(theme::css(theme::brown())));
    column->addWidget(toggle, 0, Qt::AlignLeft);

    auto* content = new QWidget(group);
    content->setObjectName(QStringLiteral("settings.stripePermissionList"));
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 8, 0, 0);
    rows->setSpacing(7);
    const QStringList permissions{
        catalog("stripe.permissionBalance", "Balance: Read"),
        catalog("stripe.permissionBalanceTransactions", "Balance transaction sources: Read"),
        catalog("stripe.permissionPaymentIntents", "PaymentIntents: Read"),
        tr("Account: Read"),
        tr("Subscriptions: Read"),
        tr("Customers: Read (customer counts and conversion only)"),
        tr("Charges: Read"),
        tr("Refunds: Read"),
        tr("Invoices: Read"),
    };
    for (const QString& permission : permissions) {
        rows->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), permission,
                                        TextStyle::footnote, theme::brown(), content));
    }
    rows->addWidget(new SymbolLabel(QStringLiteral("minus.circle"),
                                    tr("All other permissions: None"), TextStyle::footnote,
                                    theme::secondaryText(), content));
    auto* footnote = theme::makeLabel(
        tr("VembaKrolt reads payment summaries, balance, balance activity, subscriptions, and "
           "customer counts only. Customer IDs are used in memory for aggregates and are never "
           "saved. It cannot create charges or change your Stripe account."),
        TextStyle::footnote, theme::secondaryText(), content);
    footnote->setWordWrap(true);
    rows->addWidget(footnote);
    // The row symbols are gold; the texts stay brown for contrast.
    for (auto* label : content->findChildren<SymbolLabel*>()) {
        if (label->symbol() == QLatin1String("checkmark.circle.fill")) {
            label->setSymbol(label->symbol(), theme::gold());
        }
    }
    content->hide();
    column->addWidget(content);
    connect(toggle, &QToolButton::toggled, content, [toggle, content](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(open);
    });
    return group;
}

QWidget* StripeIntegrationView::buildEmptyState() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("settings.stripeEmpty"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(8);
    auto* symbol = new QLabel(panel);
    icons::setSymbol(symbol, QStringLiteral("creditcard"), 34, theme::secondaryText());
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(theme::makeLabel(tr("No Stripe accounts yet"), TextStyle::headline,
                                       theme::brown(), panel),
                      0, Qt::AlignHCenter);
    auto* description =
        theme::makeLabel(tr("Add a restricted key to connect an account on this computer."),
                         TextStyle::subheadline, theme::secondaryText(), panel);
    description->setAlignment(Qt::AlignHCenter);
    description->setWordWrap(true);
    column->addWidget(description);
    auto* add = new QPushButton(tr("Add Stripe account"), panel);
    add->setObjectName(QStringLiteral("settings.stripeAddFirstAccount"));
    theme::stylePrimaryButton(add);
    connect(add, &QPushButton::clicked, this, [this] {
        accountToReplaceID_.reset();
        openPrompt(Prompt::customPermissions);
    });
    column->addWidget(add, 0, Qt::AlignHCenter);
    return panel;
}

QWidget* StripeIntegrationView::buildAccountForm() {
    QFrame* card = outlinedCard(QStringLiteral("settings.stripeAccountForm"), theme::cardCream(),
                                0.10, this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout();
    formTitle_ = theme::makeLabel(QString(), TextStyle::headline, theme::brown(), card);
    titleRow->addWidget(formTitle_);
    titleRow->addStretch(1);
    auto* close = new QToolButton(card);
    close->setObjectName(QStringLiteral("settings.stripeCloseForm"));
    close->setAccessibleName(tr("Close account form"));
    close->setToolTip(tr("Close account form"));
    close->setAutoRaise(true);
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    close->setIcon(icons::icon(QStringLiteral("xmark"), 14, theme::secondaryText()));
    close->setProperty(icons::symbolNameProperty, QStringLiteral("xmark"));
    connect(close, &QToolButton::clicked, this, &StripeIntegrationView::closeAccountForm);
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    keyField_ = new QLineEdit(card);
    keyField_->setObjectName(QLatin1String(keyFieldIdentifier));
    keyField_->setAccessibleName(tr("Stripe restricted API key"));
    keyField_->setPlaceholderText(tr("Restricted key (rk_live_\u2026 or rk_test_\u2026)"));
    // Masked, and kept out of input-method learning, prediction and capitalisation.
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhHiddenText |
                                   Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    keyField_->setContextMenuPolicy(Qt::NoContextMenu);
    theme::styleTextField(keyField_, 36, 9);
    connect(keyField_, &QLineEdit::textChanged, this, [this] { redraw(); });
    column->addWidget(keyField_);

    testKeyNote_ = theme::makeLabel(
        tr("To connect a test key in this release, enter kestrum: before the restricted key. "
           "The prefix is removed before the key is stored or sent to Stripe."),
        TextStyle::caption, theme::secondaryText(), card);
    testKeyNote_->setObjectName(QStringLiteral("settings.stripeTestKeyNote"));
    testKeyNote_->setWordWrap(true);
    column->addWidget(testKeyNote_);

    connectButton_ = new QPushButton(card);
    connectButton_->setObjectName(QLatin1String(connectIdentifier));
    theme::stylePrimaryButton(connectButton_, 34);
    connect(connectButton_, &QPushButton::clicked, this,
            &StripeIntegrationView::connectAccountWithEnteredKey);
    column->addWidget(connectButton_, 0, Qt::AlignLeft);
    card->hide();
    return card;
}

QWidget* StripeIntegrationView::buildAccountRow(const StripeConnectedAccount& account,
                                                QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("stripe.account.row.") + account.id);
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(12, 12, 12, 12);
    lines->setSpacing(10);

    auto* first = new QHBoxLayout();
    first->setSpacing(10);
    auto* identity = new QVBoxLayout();
    identity->setSpacing(3);
    auto* name = theme::makeLabel(account.name, TextStyle::subheadline, theme::brown(), row,
                                  QFont::DemiBold);
    name->setObjectName(QStringLiteral("stripe.account.name.") + account.id);
    identity->addWidget(name);
    auto* mode =
        account.livemode
            ? new SymbolLabel(QStringLiteral("circle.fill"), tr("Live account"),
                              TextStyle::caption, theme::gold(), row)
            : new SymbolLabel(QStringLiteral("wrench.and.screwdriver"), tr("Test account"),
                              TextStyle::caption, theme::secondaryText(), row);
    mode->setObjectName(QStringLiteral("stripe.account.mode.") + account.id);
    identity->addWidget(mode);
    first->addLayout(identity);
    first->addStretch(1);
    if (!model_->isShowingAllAccounts() && model_->selectedAccountID() == account.id) {
        auto* selected =
            theme::makeLabel(tr("Selected"), TextStyle::caption, theme::secondaryText(), row);
        selected->setObjectName(QStringLiteral("stripe.account.selected.") + account.id);
        first->addWidget(selected);
    }
    auto* actions = new QToolButton(row);
    actions->setObjectName(QStringLiteral("stripe.account.actions.") + account.id);
    actions->setAccessibleName(tr("Actions for %1").arg(account.name));
    setPlainTextToolTip(actions, tr("Actions for %1").arg(account.name));
    actions->setIcon(icons::icon(QStringLiteral("ellipsis"), 16, theme::brown()));
    actions->setProperty(icons::symbolNameProperty, QStringLiteral("ellipsis"));
    actions->setFixedSize(24, 24);
    actions->setAutoRaise(true);
    actions->setPopupMode(QToolButton::InstantPopup);
    actions->setStyleSheet(QStringLiteral("QToolButton { border: none; } "
                                          "QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(actions);
    QAction* replace = menu->addAction(icons::icon(QStringLiteral("key"), 14, theme::brown()),
                                       tr("Replace key\u2026"));
    replace->setObjectName(QStringLiteral("stripe.account.replaceKey.") + account.id);
    menu->addSeparator();
    QAction* remove = menu->addAction(icons::icon(QStringLiteral("trash"), 14, theme::errorRed()),
                                      tr("Remove account\u2026"));
    remove->setObjectName(QStringLiteral("stripe.account.remove.") + account.id);
    const QString id = account.id;
    connect(replace, &QAction::triggered, this, [this, id] { replaceKey(id); });
    connect(remove, &QAction::triggered, this, [this, id] { confirmRemoval(id); });
    actions->setMenu(menu);
    first->addWidget(actions);
    lines->addLayout(first);

    auto* second = new QHBoxLayout();
    second->setSpacing(22);
    auto* visible = new QCheckBox(tr("Show in views"), row);
    visible->setObjectName(QStringLiteral("stripe.account.visible.") + account.id);
    visible->setFont(theme::font(TextStyle::caption));
    visible->setChecked(account.isVisible);
    connect(visible, &QCheckBox::clicked, this, [this, id, visible, shown = account.isVisible](
                                                    bool value) {
        // The box shows the registry's value; the model's publication redraws it.
        visible->setChecked(shown);
        if (model_) {
            model_->setAccount(id, value, std::nullopt);
        }
    });
    second->addWidget(visible);
    auto* included = new QCheckBox(tr("Include in total"), row);
    included->setObjectName(QStringLiteral("stripe.account.included.") + account.id);
    included->setFont(theme::font(TextStyle::caption));
    included->setChecked(account.includedInTotal);
    const ProviderModePolicy& policy = model_->modePolicy();
    included->setEnabled(policy.canUse(account));
    if (account.livemode) {
        included->setToolTip(tr("Include this account in aggregate totals."));
    } else if (policy.showsTestData || account.releaseTestKeyEnabled.value_or(false)) {
        included->setToolTip(tr("Include this authorized test account in aggregate totals."));
    } else {
        included->setToolTip(tr("Test accounts stay separate from Live totals."));
    }
    connect(included, &QCheckBox::clicked, this,
            [this, id, included, shown = account.includedInTotal](bool value) {
                included->setChecked(shown);
                if (model_) {
                    model_->setAccount(id, std::nullopt, value);
                }
            });
    second->addWidget(included);
    second->addStretch(1);
    lines->addLayout(second);
    return row;
}

void StripeIntegrationView::redraw() {
    if (!model_) {
        return;
    }
    const auto& accounts = model_->connectedAccounts();
    connectedCount_->setVisible(!accounts.empty());
    connectedCount_->setText(tr("%1 connected").arg(accounts.size()));
    accountsSection_->setVisible(!accounts.empty());
    emptyState_->setVisible(accounts.empty());
    refreshButton_->setEnabled(model_->isConnected() && !model_->isLoading());
    redrawAccounts();

    form_->setVisible(showingForm_);
    formTitle_->setText(accountToReplaceID_ ? tr("Replace restricted key") : tr("Add account"));
    testKeyNote_->setVisible(!model_->modePolicy().showsTestData);
    if (accountToReplaceID_) {
        connectButton_->setText(tr("Replace key"));
        icons::setSymbol(connectButton_, QStringLiteral("arrow.clockwise"), 14,
                         theme::fieldBackground());
    } else {
        connectButton_->setText(tr("Connect account"));
        icons::setSymbol(connectButton_, QStringLiteral("plus"), 14, theme::fieldBackground());
    }
    connectButton_->setEnabled(!keyField_->text().isEmpty() && !model_->isLoading() &&
                               !model_->isConnectingAccount());

    const bool busy = model_->isLoading() || model_->isConnectingAccount();
    progressLine_->setVisible(busy);
    progressText_->setText(model_->isConnectingAccount()
                               ? tr("Verifying Stripe account\u2026")
                               : catalog("stripe.loading", "Loading Stripe data\u2026"));
    const std::optional<QString>& message = model_->message();
    statusLine_->setVisible(message.has_value());
    statusLine_->setText(message.value_or(QString()));
}

void StripeIntegrationView::redrawAccounts() {
    while (QLayoutItem* item = accountsList_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto& accounts = model_->connectedAccounts();
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame(accountsCard_);
            divider->setObjectName(QStringLiteral("settings.stripeAccountDivider"));
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background-color: %1; margin-left: 12px;")
                                       .arg(theme::css(theme::color(VembaKroltStyle::brown, 0.1))));
            accountsList_->addWidget(divider);
        }
        accountsList_->addWidget(buildAccountRow(accounts[i], accountsCard_));
    }
}

void StripeIntegrationView::addAccount() {
    accountToReplaceID_.reset();
    if (showingForm_) {
        showingForm_ = false;
        redraw();
        return;
    }
    openPrompt(Prompt::customPermissions);
}

void StripeIntegrationView::replaceKey(const QString& accountID) {
    accountToReplaceID_ = accountID;
    openPrompt(Prompt::customPermissions);
}

void StripeIntegrationView::confirmRemoval(const QString& accountID) {
    openPrompt(Prompt::removeAccount, accountID);
}

void StripeIntegrationView::closeAccountForm() {
    // The typed key stays in the field, in memory, until the form is used or the screen closes.
    showingForm_ = false;
    accountToReplaceID_.reset();
    redraw();
}

void StripeIntegrationView::openPrompt(Prompt kind, const QString& accountID) {
    if (prompt_) {
        prompt_->close();
    }
    auto* alert = new QMessageBox(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setTextFormat(Qt::PlainText);
    if (kind == Prompt::removeAccount) {
        alert->setObjectName(QLatin1String(removePromptIdentifier));
        alert->setIcon(QMessageBox::Warning);
        alert->setWindowTitle(tr("Remove Stripe account?"));
        alert->setText(tr("Remove Stripe account?"));
        alert->setInformativeText(tr("This removes only this account\u2019s restricted key and "
                                     "local history from this computer."));
        QPushButton* remove = alert->addButton(tr("Remove"), QMessageBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("settings.stripeRemoveConfirm"));
        QPushButton* cancel = alert->addButton(QMessageBox::Cancel);
        cancel->setObjectName(QStringLiteral("settings.stripeRemoveCancel"));
        alert->setDefaultButton(cancel);
        alert->setEscapeButton(cancel);
        connect(remove, &QPushButton::clicked, this,
                [this, accountID] { removeAccount(accountID); });
    } else {
        alert->setObjectName(QLatin1String(customPermissionsPromptIdentifier));
        alert->setIcon(QMessageBox::Information);
        alert->setWindowTitle(tr("Create a Custom restricted key"));
        alert->setText(tr("Create a Custom restricted key"));
        alert->setInformativeText(
            tr("In Stripe, choose Custom permissions, not the Read preset. Set each permission "
               "listed in VembaKrolt to Read and leave every other permission at None. Do not "
               "enable Write access. After you choose Got it, VembaKrolt will let you enter the "
               "restricted key."));
        QPushButton* gotIt = alert->addButton(tr("Got it"), QMessageBox::AcceptRole);
        gotIt->setObjectName(QStringLiteral("settings.stripeGotIt"));
        QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("settings.stripePromptCancel"));
        alert->setDefaultButton(gotIt);
        alert->setEscapeButton(cancel);
        connect(gotIt, &QPushButton::clicked, this, [this] {
            showingForm_ = true;
            redraw();
            keyField_->setFocus();
        });
        connect(cancel, &QPushButton::clicked, this, [this] {
            accountToReplaceID_.reset();
            redraw();
        });
    }
    prompt_ = alert;
    alert->open();
}

void StripeIntegrationView::connectAccountWithEnteredKey() {
    if (!model_) {
        return;
    }
    const QString key = keyField_->text().trimmed();
    if (key.isEmpty()) {
        return;
    }
    const std::optional<QString> replacing = accountToReplaceID_;
    keyField_->clear();
    accountToReplaceID_.reset();
    showingForm_ = false;
    redraw();
    connectAndTrack(model_, key, replacing, tracker_, this);
}

void StripeIntegrationView::removeAccount(const QString& accountID) {
    if (model_) {
        removeAndTrack(model_, accountID, tracker_, this);
    }
}

void StripeIntegrationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (model_) {
        // The model reads the registry on its first call only.
        model_->loadConnectionStatus();
    }
}

}  // namespace vk::ui
