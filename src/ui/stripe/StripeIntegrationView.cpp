/*
 * Builds the Stripe settings screen and keeps it in step with StripeSandboxDashboardModel. The
 * constructor creates the widgets once, and redraw() then derives their texts, visibility and
 * enabled state from the model and a few fields here: showingForm_, accountToReplaceID_,
 * failedConnect_ and earlierMessage_. A user action changes those fields or asks the model, and
 * the model's changed signal leads back to redraw(). Adding or replacing a key goes through a
 * prompt, then the form, then connectAndTrack(). Removal goes through its own prompt to
 * removeAndTrack(). Both coroutines emit actionFinished once the model is done, provided the
 * screen still exists.
 */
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
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vk::ui {

using theme::TextStyle;

namespace {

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
QFrame* outlinedCard(const QString& name, BrandColor fill, double fillOpacity, double borderOpacity,
                     QWidget* parent) {
    // The selector matches the object name, so the border and fill stay on this frame. A bare
    // QFrame selector would also outline the labels inside the card, because QLabel derives from
    // QFrame. The lambda captures by copy, so it holds its own name, colour and opacities and does
    // not depend on this call's locals.
    auto* card = new QFrame(parent);
    card->setObjectName(name);
    theme::setStyleSheet(card, [=] {
        return QStringLiteral(
                   "QFrame[objectName=\"%1\"] { background-color: %2; border: 1px solid %3; "
                   "border-radius: 12px; }")
            .arg(name, theme::css(theme::color(fill, fillOpacity)),
                 theme::css(theme::color(VembaKroltStyle::brown, borderOpacity)));
    });
    return card;
}

// Coroutine counterpart of connectAndTrack() for removals. The parameters are taken by value
// because the body goes on after the caller has returned, when references to the caller's data
// could dangle. The caller must pass a live model, since it is used before the first check.
QCoro::Task<> removeAndTrack(QPointer<StripeSandboxDashboardModel> model, QString accountID,
                             IntegrationChangeTracker tracker,
                             QPointer<StripeIntegrationView> view) {
    // Read before the await so that the change can be recognised afterwards. Going from connected
    // to not connected is reported as false. If the model is still connected after the removal,
    // nothing is reported.
    const bool wasConnected = model->isConnected();
    co_await model->removeAccount(std::move(accountID));
    if (model && wasConnected && !model->isConnected() && tracker) {
        tracker(QStringLiteral("stripe"), false);
    }
    // Both QPointers are tested again after the await, because the model or the screen may have
    // been destroyed while the coroutine was suspended.
    if (view) {
        Q_EMIT view->actionFinished();
    }
}

}  // namespace

// Awaits the model's operation and, when the connected state flipped the expected way, reports
// it. Runs to the end even when the screen is closed meanwhile: it holds only the model and the
// tracker, never the screen.
QCoro::Task<> StripeIntegrationView::connectAndTrack(QPointer<StripeSandboxDashboardModel> model,
                                                     QString key, std::optional<QString> replacing,
                                                     IntegrationChangeTracker tracker,
                                                     QPointer<StripeIntegrationView> view) {
    // The state before the request decides whether the tracker hears of it. A first successful
    // connect goes from false to true and is reported. Replacing a key or adding an account while
    // already connected starts from true, so it is not.
    const bool wasConnected = model->isConnected();
    co_await model->connectAccount(std::move(key), std::move(replacing));
    if (model && !wasConnected && model->isConnected() && tracker) {
        tracker(QStringLiteral("stripe"), true);
    }
    if (!view) {
        co_return;
    }
    // The failure is copied into the screen, so redraw() can go on showing it after the model's
    // own message has moved on. When connectFailure() holds nothing, this assignment clears the
    // line.
    if (model) {
        view->failedConnect_ = model->connectFailure();
        view->redraw();
    }
    // Emitted after redraw(), so a listener finds the labels already showing the outcome.
    Q_EMIT view->actionFinished();
}

QUrl StripeIntegrationView::stripeKeysPage() {
    return QUrl(QStringLiteral("https://dashboard.stripe.com/apikeys"));
}

// The order of the calls below is the order of the sections from top to bottom. Each section must
// be built before the first redraw(), which uses the widgets of all of them without null checks.
// The key field's textChanged also leads to redraw(), so the field must not be given text while
// the screen is still being built.
StripeIntegrationView::StripeIntegrationView(StripeSandboxDashboardModel& model, QWidget* parent,
                                             UrlOpener openUrl, IntegrationChangeTracker tracker)
    : QWidget(parent), model_(&model), openUrl_(std::move(openUrl)), tracker_(std::move(tracker)) {
    theme::setIdentifier(this, QLatin1String(identifier), uiText("Stripe connection"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    addHeader(stack);
    addIntroduction(stack);
    stack->addWidget(buildPermissions());
    addAccountsSection(stack);
    emptyState_ = buildEmptyState();
    stack->addWidget(emptyState_);
    form_ = buildAccountForm();
    stack->addWidget(form_);
    // Where the key is kept.
    auto* keyringNote = new SymbolLabel(
        QStringLiteral("lock.shield"),
        uiText("Your key is stored in this computer\u2019s keyring and sent only to Stripe over "
               "HTTPS."),
        TextStyle::footnote, theme::secondaryText(), this);
    keyringNote->setWordWrap(true);
    stack->addWidget(keyringNote);
    addStatusLines(stack);
    stack->addStretch(1);

    // The model's signal goes through the coalescer, while the handlers of this class call
    // redraw() directly when their effect has to show at once.
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &StripeSandboxDashboardModel::changed, redraw_, &RedrawCoalescer::request);
    // Fills in what was created empty, such as the form's title, the connected count and the
    // connect button, and hides the sections that do not apply yet.
    redraw();
}

void StripeIntegrationView::addHeader(QVBoxLayout* stack) {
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
}

// The introduction and the hint on the key, with the way to Stripe's key page.
void StripeIntegrationView::addIntroduction(QVBoxLayout* stack) {
    auto* intro = theme::makeLabel(
        uiText("Connect your Stripe accounts to see payments, balance, and activity."),
        TextStyle::subheadline, theme::secondaryText(), this);
    intro->setWordWrap(true);
    stack->addWidget(intro);

    auto* hint = new QHBoxLayout();
    hint->setSpacing(6);
    auto* hintText = theme::makeLabel(
        uiText("Create a restricted key in Stripe with read access to the required data."),
        TextStyle::footnote, theme::secondaryText(), this);
    hintText->setWordWrap(true);
    hint->addWidget(hintText, 1);
    auto* openStripe = new QPushButton(uiText("Open Stripe"), this);
    openStripe->setObjectName(QStringLiteral("settings.stripeOpenDashboard"));
    theme::styleLinkButton(openStripe);
    openStripe->setFont(theme::font(TextStyle::footnote, QFont::Medium));
    icons::setSymbol(openStripe, QStringLiteral("arrow.up.right.square"), 13, theme::gold());
    // The reversed direction puts the arrow symbol after the text instead of before it.
    openStripe->setLayoutDirection(Qt::RightToLeft);
    connect(openStripe, &QPushButton::clicked, this, [this] {
        const QUrl page = stripeKeysPage();
        // openUrl_ may be empty, and the click then does nothing.
        if (page.isValid() && openUrl_) {
            openUrl_(page);
        }
    });
    hint->addWidget(openStripe, 0, Qt::AlignTop);
    stack->addLayout(hint);
}

// The connected accounts under their header with "Refresh" and "Add account".
void StripeIntegrationView::addAccountsSection(QVBoxLayout* stack) {
    // The header and the card share one container, so redraw() can hide the whole section with a
    // single call when there are no accounts.
    accountsSection_ = new QWidget(this);
    auto* section = new QVBoxLayout(accountsSection_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(8);
    auto* sectionHeader = new QHBoxLayout();
    sectionHeader->addWidget(theme::makeLabel(uiText("Connected accounts"), TextStyle::headline,
                                              theme::brown(), accountsSection_));
    sectionHeader->addStretch(1);
    refreshButton_ = borderlessButton(uiText("Refresh"), accountsSection_);
    refreshButton_->setObjectName(QStringLiteral("settings.stripeRefresh"));
    connect(refreshButton_, &QPushButton::clicked, this, [this] {
        if (model_) {
            model_->refresh(PurchaseRefreshOrigin::manual);
        }
    });
    sectionHeader->addWidget(refreshButton_);
    auto* addAccountButton = borderlessButton(uiText("Add account"), accountsSection_);
    addAccountButton->setObjectName(QStringLiteral("settings.stripeAddAccount"));
    icons::setSymbol(addAccountButton, QStringLiteral("plus"), 13, theme::gold());
    connect(addAccountButton, &QPushButton::clicked, this, &StripeIntegrationView::addAccount);
    sectionHeader->addWidget(addAccountButton);
    section->addLayout(sectionHeader);
    accountsCard_ = outlinedCard(QStringLiteral("settings.stripeAccounts"), VembaKroltStyle::cream,
                                 0.55, 0.08, accountsSection_);
    // Starts empty. layOutAccountRows() fills it and is the one place that adds or takes its
    // items.
    accountsList_ = new QVBoxLayout(accountsCard_);
    accountsList_->setContentsMargins(0, 0, 0, 0);
    accountsList_->setSpacing(0);
    section->addWidget(accountsCard_);
    stack->addWidget(accountsSection_);
}

// The progress line and the model's message, verbatim.
void StripeIntegrationView::addStatusLines(QVBoxLayout* stack) {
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

    statusLine_ = theme::makeLabel(QString(), TextStyle::footnote, theme::secondaryText(), this);
    statusLine_->setObjectName(QLatin1String(statusIdentifier));
    statusLine_->setWordWrap(true);
    stack->addWidget(statusLine_);
}

// Builds a list that starts folded behind a toggle. The unchecked button, the right arrow and the
// hidden content must agree at the start, because the toggled handler runs only on a later change.
// No field refers to the list, and redraw() does not touch it.
QWidget* StripeIntegrationView::buildPermissions() {
    auto* group = new QWidget(this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* toggle = new QToolButton(group);
    toggle->setObjectName(QStringLiteral("settings.stripePermissions"));
    toggle->setText(uiText("Required permissions"));
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setAutoRaise(true);
    toggle->setFont(theme::font(TextStyle::subheadline));
    theme::setStyleSheet(toggle, [=] {
        return QStringLiteral("QToolButton { border: none; color: %1; padding: 0px; }")
            .arg(theme::css(theme::brown()));
    });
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
        uiText("Account: Read"),
        uiText("Subscriptions: Read"),
        uiText("Customers: Read (customer counts and conversion only)"),
        uiText("Charges: Read"),
        uiText("Refunds: Read"),
        uiText("Invoices: Read"),
    };
    for (const QString& permission : permissions) {
        rows->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), permission,
                                        TextStyle::footnote, theme::brown(), content));
    }
    rows->addWidget(new SymbolLabel(QStringLiteral("minus.circle"),
                                    uiText("All other permissions: None"), TextStyle::footnote,
                                    theme::secondaryText(), content));
    auto* footnote = theme::makeLabel(
        uiText("VembaKrolt reads payment summaries, balance, balance activity, subscriptions, and "
               "customer counts only. Customer IDs are used in memory for aggregates and are never "
               "saved. It cannot create charges or change your Stripe account."),
        TextStyle::footnote, theme::secondaryText(), content);
    footnote->setWordWrap(true);
    rows->addWidget(footnote);
    // The row symbols are gold; the texts stay brown for contrast.
    for (auto* label : content->findChildren<SymbolLabel*>()) {
        // The rows were made with one colour for symbol and text, so the symbol alone is
        // recoloured here. The test on the symbol's name leaves the "minus.circle" row in its
        // secondary colour.
        if (label->symbol() == QLatin1String("checkmark.circle.fill")) {
            label->setSymbol(label->symbol(), theme::gold());
        }
    }
    content->hide();
    column->addWidget(content);
    // With content as the context object, Qt drops the connection when content is destroyed, so
    // the lambda cannot run on a deleted widget. The toggle it also captures is the sender, which
    // is alive whenever the signal arrives.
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
    column->addWidget(theme::makeLabel(uiText("No Stripe accounts yet"), TextStyle::headline,
                                       theme::brown(), panel),
                      0, Qt::AlignHCenter);
    auto* description =
        theme::makeLabel(uiText("Add a restricted key to connect an account on this computer."),
                         TextStyle::subheadline, theme::secondaryText(), panel);
    description->setAlignment(Qt::AlignHCenter);
    description->setWordWrap(true);
    column->addWidget(description);
    auto* add = new QPushButton(uiText("Add Stripe account"), panel);
    add->setObjectName(QStringLiteral("settings.stripeAddFirstAccount"));
    theme::stylePrimaryButton(add);
    // Forgets an earlier "Replace key" choice, so that the form opens for a new account. Unlike
    // addAccount(), this button does not close a form that is already open; it shows the prompt
    // again.
    connect(add, &QPushButton::clicked, this, [this] {
        accountToReplaceID_.reset();
        openPrompt(Prompt::customPermissions);
    });
    column->addWidget(add, 0, Qt::AlignHCenter);
    return panel;
}

// Builds the one form that serves both adding and replacing. The title and the button are left
// without text, because redraw() chooses their wording by whether accountToReplaceID_ is set. The
// card starts hidden and follows showingForm_ from then on.
QWidget* StripeIntegrationView::buildAccountForm() {
    QFrame* card = outlinedCard(QStringLiteral("settings.stripeAccountForm"),
                                VembaKroltStyle::cardCream, 1.0, 0.10, this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout();
    formTitle_ = theme::makeLabel(QString(), TextStyle::headline, theme::brown(), card);
    titleRow->addWidget(formTitle_);
    titleRow->addStretch(1);
    auto* close = new QToolButton(card);
    close->setObjectName(QStringLiteral("settings.stripeCloseForm"));
    close->setAccessibleName(uiText("Close account form"));
    close->setToolTip(uiText("Close account form"));
    close->setAutoRaise(true);
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    close->setIcon(icons::icon(QStringLiteral("xmark"), 14, theme::secondaryText()));
    close->setProperty(icons::symbolNameProperty, QStringLiteral("xmark"));
    connect(close, &QToolButton::clicked, this, &StripeIntegrationView::closeAccountForm);
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    keyField_ = new QLineEdit(card);
    keyField_->setObjectName(QLatin1String(keyFieldIdentifier));
    keyField_->setAccessibleName(uiText("Stripe restricted API key"));
    keyField_->setPlaceholderText(uiText("Restricted key (rk_live_\u2026 or rk_test_\u2026)"));
    // Masked, and kept out of input-method learning, prediction and capitalisation.
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhHiddenText |
                                   Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // Turns off the field's right-click menu. Pasting with the keyboard still works, because
    // QLineEdit handles that shortcut itself.
    keyField_->setContextMenuPolicy(Qt::NoContextMenu);
    theme::styleTextField(keyField_, theme::FieldSize::compact);
    // Each edit redraws, which is how the connect button becomes enabled with the first character
    // and disabled again when the field is emptied.
    connect(keyField_, &QLineEdit::textChanged, this, [this] { redraw(); });
    column->addWidget(keyField_);

    // redraw() shows this note only while the mode policy does not show test data.
    testKeyNote_ = theme::makeLabel(
        uiText("To connect a test key in this release, enter kestrum: before the restricted key. "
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

// An account's row. Everything that can change while it is on screen is set by
// updateAccountRow(), so the row (its focus, its open "…" menu) survives the model's publications.
StripeIntegrationView::AccountRow StripeIntegrationView::buildAccountRow(
    const StripeConnectedAccount& account, QWidget* parent) {
    AccountRow row;
    row.id = account.id;
    // The live or test label is chosen once, when the row is built. For that reason
    // redrawAccounts() compares livemode as well as the id, and makes a new row when it differs.
    row.livemode = account.livemode;
    row.widget = new QWidget(parent);
    // The account's id is part of the object names in the row, which keeps equal controls of
    // different accounts apart when they are looked up by name.
    row.widget->setObjectName(QStringLiteral("stripe.account.row.") + account.id);
    auto* lines = new QVBoxLayout(row.widget);
    lines->setContentsMargins(12, 12, 12, 12);
    lines->setSpacing(10);

    // Kept in the row because updateAccountRow() later inserts the "Selected" label into this
    // line, just before the actions button.
    row.firstLine = new QHBoxLayout();
    row.firstLine->setSpacing(10);
    auto* identity = new QVBoxLayout();
    identity->setSpacing(3);
    row.name = theme::makeLabel(QString(), TextStyle::subheadline, theme::brown(), row.widget,
                                QFont::DemiBold);
    row.name->setObjectName(QStringLiteral("stripe.account.name.") + account.id);
    // A long account name wraps rather than push the row's menu out of view.
    row.name->setWordWrap(true);
    identity->addWidget(row.name);
    auto* mode =
        account.livemode
            ? new SymbolLabel(QStringLiteral("circle.fill"), uiText("Live account"),
                              TextStyle::caption, theme::gold(), row.widget)
            : new SymbolLabel(QStringLiteral("wrench.and.screwdriver"), uiText("Test account"),
                              TextStyle::caption, theme::secondaryText(), row.widget);
    mode->setObjectName(QStringLiteral("stripe.account.mode.") + account.id);
    identity->addWidget(mode);
    row.firstLine->addLayout(identity, 1);
    row.actions = buildAccountActions(account.id, row.widget);
    row.firstLine->addWidget(row.actions, 0, Qt::AlignTop);
    lines->addLayout(row.firstLine);
    // Needs row.id and row.widget to be set already, and stores the two check boxes in the row it
    // is given.
    lines->addLayout(buildAccountSwitches(row));
    return row;
}

QToolButton* StripeIntegrationView::buildAccountActions(const QString& id, QWidget* parent) {
    auto* actions = new QToolButton(parent);
    actions->setObjectName(QStringLiteral("stripe.account.actions.") + id);
    actions->setIcon(icons::icon(QStringLiteral("ellipsis"), 16, theme::brown()));
    actions->setProperty(icons::symbolNameProperty, QStringLiteral("ellipsis"));
    actions->setFixedSize(24, 24);
    actions->setAutoRaise(true);
    actions->setPopupMode(QToolButton::InstantPopup);
    actions->setStyleSheet(
        QStringLiteral("QToolButton { border: none; } "
                       "QToolButton::menu-indicator { image: none; }"));
    // QToolButton::setMenu() does not take ownership, so the button is made the menu's parent and
    // the two are destroyed together.
    auto* menu = new QMenu(actions);
    QAction* replace = menu->addAction(icons::icon(QStringLiteral("key"), 14, theme::brown()),
                                       uiText("Replace key\u2026"));
    replace->setObjectName(QStringLiteral("stripe.account.replaceKey.") + id);
    menu->addSeparator();
    QAction* remove = menu->addAction(icons::icon(QStringLiteral("trash"), 14, theme::errorRed()),
                                      uiText("Remove account\u2026"));
    remove->setObjectName(QStringLiteral("stripe.account.remove.") + id);
    // The handlers hold a copy of the id rather than a pointer to the row, because rows_ is
    // rebuilt on each redraw and a pointer into it would not stay valid.
    connect(replace, &QAction::triggered, this, [this, id] { replaceKey(id); });
    connect(remove, &QAction::triggered, this, [this, id] { confirmRemoval(id); });
    actions->setMenu(menu);
    return actions;
}

// The two switches show the registry's values: a click asks the model, and the model's
// publication moves the box.
QHBoxLayout* StripeIntegrationView::buildAccountSwitches(AccountRow& row) {
    auto* second = new QHBoxLayout();
    second->setSpacing(22);
    const QString id = row.id;
    row.visible = new QCheckBox(uiText("Show in views"), row.widget);
    row.visible->setObjectName(QStringLiteral("stripe.account.visible.") + id);
    row.visible->setFont(theme::font(TextStyle::caption));
    // Uses clicked, which setChecked() does not emit, so neither the reset below nor
    // updateAccountRow() can send a request to the model. Qt has already flipped the box when this
    // runs. With the box on, a click gives value false, the box is set back to on, and the model
    // is asked for false. The box goes off once updateAccountRow() reads isVisible as false.
    connect(row.visible, &QCheckBox::clicked, this, [this, id](bool value) {
        if (const AccountRow* shown = accountRow(id)) {
            shown->visible->setChecked(shown->shownVisible);
        }
        // Asked after the box has been put back, so that a redraw caused by the request has the
        // last word. The second setting is passed as nullopt because this click says nothing about
        // it.
        if (model_) {
            model_->setAccount(id, value, std::nullopt);
        }
    });
    second->addWidget(row.visible);
    row.included = new QCheckBox(uiText("Include in total"), row.widget);
    row.included->setObjectName(QStringLiteral("stripe.account.included.") + id);
    row.included->setFont(theme::font(TextStyle::caption));
    // Works as the handler above does, with the roles swapped: the visibility argument is nullopt
    // and only the choice for the total is passed on.
    connect(row.included, &QCheckBox::clicked, this, [this, id](bool value) {
        if (const AccountRow* shown = accountRow(id)) {
            shown->included->setChecked(shown->shownIncluded);
        }
        if (model_) {
            model_->setAccount(id, std::nullopt, value);
        }
    });
    second->addWidget(row.included);
    second->addStretch(1);
    return second;
}

// Writes the account's current values into a row that is either new or reused. It uses model_
// without a check, which holds because redraw() returns early when the model is gone.
void StripeIntegrationView::updateAccountRow(AccountRow& row,
                                             const StripeConnectedAccount& account) {
    row.name->setText(account.name);
    setPlainTextToolTip(row.name, account.name);
    row.actions->setAccessibleName(uiText("Actions for %1").arg(account.name));
    setPlainTextToolTip(row.actions, uiText("Actions for %1").arg(account.name));
    // An account counts as selected only outside the all-accounts view, so the label goes away
    // there even if selectedAccountID() still names this account.
    const bool selected =
        !model_->isShowingAllAccounts() && model_->selectedAccountID() == account.id;
    // The label is made or deleted only when the state changes, so a redraw with the same
    // selection leaves it alone. Inserting at the index of the actions button places it between
    // the name and the button.
    if (selected && !row.selected) {
        row.selected = theme::makeLabel(uiText("Selected"), TextStyle::caption,
                                        theme::secondaryText(), row.widget);
        row.selected->setObjectName(QStringLiteral("stripe.account.selected.") + account.id);
        row.firstLine->insertWidget(row.firstLine->indexOf(row.actions), row.selected);
    } else if (!selected && row.selected) {
        // Gone at once (tests and screen readers look it up by name), not at the next turn.
        delete row.selected.data();
    }
    // The click handlers set the box back to these remembered values, so they must be updated
    // together with the boxes.
    row.shownVisible = account.isVisible;
    row.visible->setChecked(account.isVisible);
    row.shownIncluded = account.includedInTotal;
    row.included->setChecked(account.includedInTotal);
    const ProviderModePolicy& policy = model_->modePolicy();
    row.included->setEnabled(policy.canUse(account));
    // The tooltip follows the account's mode first. For a test account, a policy that does not
    // show test data and an unset releaseTestKeyEnabled give the last text, since value_or(false)
    // treats unset as not enabled.
    if (account.livemode) {
        row.included->setToolTip(uiText("Include this account in aggregate totals."));
    } else if (policy.showsTestData || account.releaseTestKeyEnabled.value_or(false)) {
        row.included->setToolTip(
            uiText("Include this authorized test account in aggregate totals."));
    } else {
        row.included->setToolTip(uiText("Test accounts stay separate from Live totals."));
    }
}

// Returns a pointer into rows_, or null when no row has this id. It holds only until rows_ next
// changes, so look it up again for each use and do not store it.
const StripeIntegrationView::AccountRow* StripeIntegrationView::accountRow(
    const QString& id) const {
    const auto found = std::find_if(rows_.begin(), rows_.end(),
                                    [&](const AccountRow& row) { return row.id == id; });
    return found == rows_.end() ? nullptr : &*found;
}

// Rebuilds what is shown from the current state and keeps no record of what triggered it, so it
// can be called after a change of any field and more than once in a row. Once the model is gone,
// the screen keeps its last look.
void StripeIntegrationView::redraw() {
    if (!model_) {
        return;
    }
    const auto& accounts = model_->connectedAccounts();
    connectedCount_->setVisible(!accounts.empty());
    connectedCount_->setText(uiText("%1 connected").arg(accounts.size()));
    accountsSection_->setVisible(!accounts.empty());
    emptyState_->setVisible(accounts.empty());
    refreshButton_->setEnabled(model_->isConnected() && !model_->isLoading());
    redrawAccounts();

    form_->setVisible(showingForm_);
    formTitle_->setText(accountToReplaceID_ ? uiText("Replace restricted key")
                                            : uiText("Add account"));
    testKeyNote_->setVisible(!model_->modePolicy().showsTestData);
    if (accountToReplaceID_) {
        connectButton_->setText(uiText("Replace key"));
        icons::setSymbol(connectButton_, QStringLiteral("arrow.clockwise"), 14,
                         theme::fieldBackground());
    } else {
        connectButton_->setText(uiText("Connect account"));
        icons::setSymbol(connectButton_, QStringLiteral("plus"), 14, theme::fieldBackground());
    }
    // The button is blocked while the model is loading or connecting, so a second connect cannot
    // be started from here during the first.
    connectButton_->setEnabled(!keyField_->text().isEmpty() && !model_->isLoading() &&
                               !model_->isConnectingAccount());

    const bool busy = model_->isLoading() || model_->isConnectingAccount();
    progressLine_->setVisible(busy);
    // Connecting takes precedence: when both states are set, the line speaks of verifying the
    // account, not of loading data.
    progressText_->setText(model_->isConnectingAccount()
                               ? uiText("Verifying Stripe account\u2026")
                               : catalog("stripe.loading", "Loading Stripe data\u2026"));
    const std::optional<QString>& message = model_->message();
    // earlierMessage_ holds the message that was already there when the form was opened, and it
    // stays hidden while the model still reports the same one. With "A" remembered, "A" is not
    // shown. When the model moves on to "B", the memory is cleared and "B" appears, and a later
    // "A" would be shown too.
    if (earlierMessage_ != message) {
        earlierMessage_.reset();
    }
    // A failed connect's line stays while the screen is open, whatever later refreshes say; what
    // they say follows it.
    QStringList lines;
    if (failedConnect_) {
        lines << *failedConnect_;
    }
    // The comparison with failedConnect_ avoids showing one text twice. If both are "X", one line
    // appears. If the model's message then becomes "Y", the label reads "X" with "Y" below it.
    if (message && !earlierMessage_ && message != failedConnect_) {
        lines << *message;
    }
    statusLine_->setVisible(!lines.isEmpty());
    statusLine_->setText(lines.join(QLatin1Char('\n')));
}

// Rows are kept by account and updated in place; only the rows of accounts that came or went are
// made or dropped, and the list is laid out again only when its order changed.
void StripeIntegrationView::redrawAccounts() {
    const auto& accounts = model_->connectedAccounts();
    // Empties rows_ and keeps the old rows aside to be matched. Until the loop has finished,
    // accountRow() finds only the accounts handled so far.
    std::vector<AccountRow> previous = std::exchange(rows_, {});
    // A changed count always needs a new layout. With equal counts the loop decides: from A, B to
    // B, A the first account is found at index 1 instead of 0, and from A, B to A, C no row is
    // found for C. Both set the flag.
    bool reordered = previous.size() != accounts.size();
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const StripeConnectedAccount& account = accounts[i];
        const auto same =
            std::find_if(previous.begin(), previous.end(), [&](const AccountRow& row) {
                // A row without a widget has been taken already, so one old row cannot serve two
                // entries of the list.
                return row.widget && row.id == account.id && row.livemode == account.livemode;
            });
        if (same == previous.end()) {
            rows_.push_back(buildAccountRow(account, accountsCard_));
            reordered = true;
        } else {
            reordered = reordered || same != previous.begin() + static_cast<std::ptrdiff_t>(i);
            // The copy must come before the widget is cleared. The copied row points to the same
            // widgets, and the null in the old entry keeps the cleanup below from deleting them.
            rows_.push_back(*same);
            same->widget = nullptr;  // taken
        }
        // Works on the element stored in rows_, not on a copy, because it records the "Selected"
        // label and the shown values that later clicks and redraws read.
        updateAccountRow(rows_.back(), account);
    }
    // Rows that still have a widget belong to accounts that are gone. Such a leftover means that
    // the count changed or a new row was built, so reordered is true and the layout lets go of the
    // widget below. Hiding takes effect at once, while deleteLater() waits for the event loop, so
    // a handler of one of the row's own controls can still finish.
    for (const AccountRow& gone : previous) {
        if (gone.widget) {
            gone.widget->hide();
            gone.widget->deleteLater();
        }
    }
    if (reordered) {
        layOutAccountRows();
    }
}

void StripeIntegrationView::layOutAccountRows() {
    // Dividers carry nothing: they are made again; rows only move.
    while (QLayoutItem* item = accountsList_->takeAt(0)) {
        // Fetched before the item is deleted. takeAt() hands over the layout item, and deleting
        // that does not delete the widget, so the rows live on as children of the card and can be
        // added again.
        QWidget* widget = item->widget();
        if (widget != nullptr &&
            widget->objectName() == QLatin1String("settings.stripeAccountDivider")) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // A divider goes before each row but the first, so three rows get two dividers and a single
    // row gets none.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0) {
            auto* divider = theme::makeDivider(accountsCard_);
            divider->setObjectName(QStringLiteral("settings.stripeAccountDivider"));
            // Set in from the sides, as the rows beside it are.
            divider->setStyleSheet(QStringLiteral("margin-left: 12px;"));
            accountsList_->addWidget(divider);
        }
        accountsList_->addWidget(rows_[i].widget);
    }
}

// Works as a toggle: with the form open the button closes it, otherwise it starts the prompt. The
// account to replace is forgotten in both cases, so a form opened from here adds an account.
void StripeIntegrationView::addAccount() {
    accountToReplaceID_.reset();
    if (showingForm_) {
        showingForm_ = false;
        failedConnect_.reset();
        redraw();
        return;
    }
    openPrompt(Prompt::customPermissions);
}

void StripeIntegrationView::replaceKey(const QString& accountID) {
    // Set before the prompt opens, because "Got it" shows the form without naming an account. The
    // form and the connect step both read the choice from this field.
    accountToReplaceID_ = accountID;
    openPrompt(Prompt::customPermissions);
}

// Only asks. Removal starts when the prompt's "Remove" button is clicked.
void StripeIntegrationView::confirmRemoval(const QString& accountID) {
    openPrompt(Prompt::removeAccount, accountID);
}

void StripeIntegrationView::closeAccountForm() {
    // The typed key stays in the field, in memory, until the form is used or the screen closes.
    showingForm_ = false;
    // Without this, a form closed during a replacement would leave the old account as the target
    // of the next connect.
    accountToReplaceID_.reset();
    failedConnect_.reset();
    redraw();
}

// Shows one prompt at a time, closing the previous one first. The accountID is used only for the
// removal prompt; the other kind relies on accountToReplaceID_. Since open() returns at once, the
// choice arrives later through the button handlers and nothing may be expected of it when this
// method returns.
void StripeIntegrationView::openPrompt(Prompt kind, const QString& accountID) {
    if (prompt_) {
        prompt_->close();
    }
    auto* alert = new QMessageBox(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // Keeps Qt from guessing the format, so the text is shown as written even if it looks like
    // markup.
    alert->setTextFormat(Qt::PlainText);
    if (kind == Prompt::removeAccount) {
        alert->setObjectName(QLatin1String(removePromptIdentifier));
        alert->setIcon(QMessageBox::Warning);
        alert->setWindowTitle(uiText("Remove Stripe account?"));
        alert->setText(uiText("Remove Stripe account?"));
        alert->setInformativeText(
            uiText("This removes only this account\u2019s restricted key and "
                   "local history from this computer."));
        QPushButton* remove = alert->addButton(uiText("Remove"), QMessageBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("settings.stripeRemoveConfirm"));
        QPushButton* cancel = alert->addButton(QMessageBox::Cancel);
        cancel->setObjectName(QStringLiteral("settings.stripeRemoveCancel"));
        // Cancel answers both Enter and Escape, so removing an account takes a deliberate choice
        // of the other button.
        alert->setDefaultButton(cancel);
        alert->setEscapeButton(cancel);
        // The id is captured by copy, because the reference parameter may no longer be valid when
        // the button is clicked.
        connect(remove, &QPushButton::clicked, this,
                [this, accountID] { removeAccount(accountID); });
    } else {
        alert->setObjectName(QLatin1String(customPermissionsPromptIdentifier));
        alert->setIcon(QMessageBox::Information);
        alert->setWindowTitle(uiText("Create a Custom restricted key"));
        alert->setText(uiText("Create a Custom restricted key"));
        alert->setInformativeText(uiText(
            "In Stripe, choose Custom permissions, not the Read preset. Set each permission "
            "listed in VembaKrolt to Read and leave every other permission at None. Do not "
            "enable Write access. After you choose Got it, VembaKrolt will let you enter the "
            "restricted key."));
        QPushButton* gotIt = alert->addButton(uiText("Got it"), QMessageBox::AcceptRole);
        gotIt->setObjectName(QStringLiteral("settings.stripeGotIt"));
        QPushButton* cancel = alert->addButton(uiText("Cancel"), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("settings.stripePromptCancel"));
        alert->setDefaultButton(gotIt);
        alert->setEscapeButton(cancel);
        // Opens the form for a fresh attempt. The old failure is dropped and the model's present
        // message is remembered, so redraw() hides it until it changes. The focus moves after
        // redraw(), when the form has been made visible.
        connect(gotIt, &QPushButton::clicked, this, [this] {
            showingForm_ = true;
            failedConnect_.reset();
            earlierMessage_ = model_ ? model_->message() : std::nullopt;
            redraw();
            keyField_->setFocus();
        });
        // Drops the replacement but leaves showingForm_ as it was. If the form was already open,
        // it stays open and goes back to its "Add account" wording.
        connect(cancel, &QPushButton::clicked, this, [this] {
            accountToReplaceID_.reset();
            redraw();
        });
    }
    prompt_ = alert;
    alert->open();
}

// Takes the key and the target out of the screen first, resets the form, and only then starts the
// request. The result comes back through connectAndTrack().
void StripeIntegrationView::connectAccountWithEnteredKey() {
    if (!model_) {
        return;
    }
    // Spaces around a pasted key are removed, so " abc " becomes "abc". A "kestrum:" prefix is
    // passed on to the model as typed.
    const QString key = keyField_->text().trimmed();
    // Spaces alone are enough to enable the button, so the empty case is caught here, with the
    // form left open.
    if (key.isEmpty()) {
        return;
    }
    // Copied before the reset below. An empty value means a new account, a set one names the
    // account whose key is replaced.
    const std::optional<QString> replacing = accountToReplaceID_;
    keyField_->clear();
    accountToReplaceID_.reset();
    showingForm_ = false;
    earlierMessage_.reset();
    failedConnect_.reset();
    redraw();
    // The task is not awaited. A QCoro::Task starts running at once and goes on after the returned
    // object is dropped, so this method returns while the request may still be under way.
    connectAndTrack(model_, key, replacing, tracker_, this);
}

// Runs from the removal prompt. If the model has gone while the prompt was open, nothing happens
// and actionFinished is not emitted.
void StripeIntegrationView::removeAccount(const QString& accountID) {
    if (model_) {
        // The removal's outcome is the line now.
        failedConnect_.reset();
        redraw();
        removeAndTrack(model_, accountID, tracker_, this);
    }
}

void StripeIntegrationView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Closed, not minimised: the screen opens again without the earlier attempt's line.
    if (!event->spontaneous() && failedConnect_) {
        failedConnect_.reset();
        redraw();
    }
}

// The status is asked for when the screen is shown, not when it is built. This runs on each show
// event, also when a minimised window is restored.
void StripeIntegrationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (model_) {
        // The model reads the registry on its first call only.
        model_->loadConnectionStatus();
    }
}

}  // namespace vk::ui
