/*
 * Shows the setup guide one step at a time: a fixed header, progress bar and footer around a
 * scroll area whose page rebuild replaces. The current step lives in the preferences, not in a
 * member, so the navigation methods first report to the tracker, then store the new number through
 * setStoredStep, which redraws from it. Two step builders leave a holder widget behind that
 * showPermissionsStatus and showAccountState refill without touching the rest of the page. Timing
 * begins when the guide is first shown and pauses while the application is inactive. The
 * notification coroutines check after each wait that the view still exists.
 */
#include "ui/onboarding/OnboardingFlowView.h"

#include "platform/StringCatalog.h"

#include "account/AccountSessionStore.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "models/stripe/TrayReportingScope.h"
#include "platform/UserDefaults.h"
#include "reporting/InsightsProviderFilter.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "ui/account/AccountAuthenticationView.h"
#include "ui/common/NotificationPermissionAlert.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/revenuecat/RevenueCatIntegrationView.h"
#include "ui/settings/AppIconTheme.h"
#include "ui/settings/AppIconThemePicker.h"
#include "ui/settings/LegalLinksView.h"
#include "ui/settings/SettingsForm.h"
#include "ui/stripe/StripeIntegrationView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

namespace vk::ui {

namespace {

using theme::TextStyle;

// A box of the step contents: an optional title over a card whose rows stack at 14 px.
QVBoxLayout* addBox(QVBoxLayout* into, QWidget* parent, const QString& title = QString()) {
    // The box is already placed in the given layout when this returns. The caller gets the inner
    // layout of the card and adds its rows there; an empty title leaves the card alone, as on the
    // sign-in step.
    auto* box = new QWidget(parent);
    auto* outer = new QVBoxLayout(box);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    if (!title.isEmpty()) {
        outer->addWidget(theme::makeLabel(title, TextStyle::headline, theme::brown(), box));
    }
    QFrame* card = theme::makeCard(box);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(18, 16, 18, 16);
    rows->setSpacing(14);
    outer->addWidget(card);
    into->addWidget(box);
    return rows;
}

QLabel* secondary(const QString& text, QWidget* parent, TextStyle style = TextStyle::body) {
    QLabel* label = theme::makeLabel(text, style, theme::secondaryText(), parent);
    // Long sentences have to break inside the column, because the guide's scroll area has no
    // horizontal scroll bar.
    label->setWordWrap(true);
    return label;
}

// A panel of the providers step: the embedded view on a card-cream rounded panel.
QWidget* panel(QWidget* view, QWidget* parent) {
    QFrame* card = theme::makeCard(parent);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    // From here the card owns the view, so the view is deleted together with the page when rebuild
    // replaces it.
    view->setParent(card);
    layout->addWidget(view);
    return card;
}

QPixmap appIcon(int size, qreal ratio) {
    // The size is in logical pixels. With a ratio of 2, a size of 42 asks for an image of 84
    // device pixels a side.
    return appIconImage(AppIconTheme::classic).pixmap(QSize(size, size), ratio);
}

// Tells keyPressEvent whether Return belongs to the focused widget. Read-only text fields do not
// count, a spin box counts in either state, and a null widget (no focus) falls through the casts
// and gives false.
bool isEditableField(const QWidget* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        return !line->isReadOnly();
    }
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) {
        return !text->isReadOnly();
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) {
        return !plain->isReadOnly();
    }
    return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

}  // namespace

OnboardingFlowView::OnboardingFlowView(Collaborators collaborators, QWidget* parent)
    : QWidget(parent), c_(std::move(collaborators)) {
    theme::setIdentifier(this, QLatin1String(identifier), uiText("Setup guide"));
    theme::applyWindowBackground(this);
    // The tracker gets the present application state because the signal connected below reports
    // changes alone. The capture function is copied, not moved, since moveBack calls the one in c_
    // directly.
    tracker_ = new OnboardingAnalyticsTracker(
        c_.analytics.capture, c_.uptime,
        QGuiApplication::applicationState() == Qt::ApplicationActive, this);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    stack->addWidget(makeHeader());

    stack->addLayout(makeProgressRow());

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("onboarding.content"));
    theme::styleScrollArea(scroll_);
    // The page follows the width of the viewport, so wrapped text reflows when the window is
    // resized. The stretch of 1 below gives the page the spare height between the progress row and
    // the footer.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack->addWidget(scroll_, 1);

    auto* divider = theme::makeDivider(this);
    stack->addWidget(divider);

    stack->addLayout(makeFooter());

    // Every state other than active pauses the timing, so hidden and suspended are treated like
    // inactive.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) {
                    tracker_->appBecameActive();
                } else {
                    tracker_->appResignedActive();
                }
            });
    // The account is optional. A change can arrive on a step other than sign-in, and
    // showAccountState returns at once when it has no holder to fill.
    if (c_.account != nullptr) {
        connect(c_.account, &AccountSessionStore::changed,
                new RedrawCoalescer([this] { showAccountState(); }, this),
                &RedrawCoalescer::request);
    }
    // A preferences file the store reads anew while the guide is open (one it ran beside from
    // memory until it could check it, or write its folder) may hold another step: the guide
    // shows the stored one. No move of the user's, so nothing is timed or reported.
    connect(c_.defaults->changes(), &UserDefaultsChanges::reread, this, [this] { rebuild(); });
    // Has to come last: rebuild writes to the header line, the progress bar, the footer buttons
    // and the scroll area, which the calls above create.
    rebuild();
}

QWidget* OnboardingFlowView::makeHeader() {
    // Header: one element for assistive technologies, which read the title and the step line.
    auto* header = new QWidget(this);
    // rebuild looks the header up by this object name to set what assistive technologies read.
    // Change the name in both places, or the header is left without its text.
    header->setObjectName(QStringLiteral("onboarding.header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(32, 26, 32, 18);
    headerRow->setSpacing(12);
    auto* icon = new QLabel(header);
    icon->setPixmap(appIcon(42, devicePixelRatioF()));
    icon->setFixedSize(42, 42);
    icon->setAccessibleName(QString());
    headerRow->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(theme::makeLabel(uiText("Get started with VembaKrolt"), TextStyle::title2,
                                       theme::brown(), header, QFont::DemiBold));
    // Stays empty until rebuild fills in the step number.
    headerLine_ =
        theme::makeLabel(QString(), TextStyle::subheadline, theme::secondaryText(), header);
    headerLine_->setObjectName(QStringLiteral("onboarding.stepLine"));
    titles->addWidget(headerLine_);
    headerRow->addLayout(titles);
    headerRow->addStretch();
    return header;
}

QHBoxLayout* OnboardingFlowView::makeProgressRow() {
    auto* progressRow = new QHBoxLayout;
    progressRow->setContentsMargins(32, 0, 32, 0);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("onboarding.progress"));
    progress_->setAccessibleName(uiText("Setup progress"));
    // rebuild sets the position plus one, so the first step already shows part of the bar and the
    // zero of the range is not used for a step.
    progress_->setRange(0, onboardingStepCount);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    // The colours are looked up inside the function, not captured as finished text, so whenever it
    // runs it gives the colours of that moment.
    theme::setStyleSheet(progress_, [=] {
        return QStringLiteral(
                   "QProgressBar { background: %1; border: none; border-radius: 3px; }"
                   "QProgressBar::chunk { background: %2; border-radius: 3px; }")
            .arg(theme::css(theme::color(VembaKroltStyle::brown, 0.12)), theme::css(theme::gold()));
    });
    progressRow->addWidget(progress_);
    return progressRow;
}

QHBoxLayout* OnboardingFlowView::makeFooter() {
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(32, 18, 32, 18);
    footer->setSpacing(12);
    back_ = new QPushButton(uiText("Back"), this);
    back_->setObjectName(QStringLiteral("onboarding.back"));
    back_->setFont(theme::font(TextStyle::body, QFont::Medium));
    theme::styleSecondaryButton(back_);
    connect(back_, &QPushButton::clicked, this, &OnboardingFlowView::moveBack);
    footer->addWidget(back_);
    // The stretch keeps Back at the leading edge and pushes Skip and Continue to the other side.
    footer->addStretch();
    skip_ = new QPushButton(uiText("Skip setup"), this);
    skip_->setObjectName(QStringLiteral("onboarding.skip"));
    skip_->setFont(theme::font(TextStyle::body));
    skip_->setFlat(true);
    skip_->setCursor(Qt::PointingHandCursor);
    // The transparent border takes up the same 2 px as the focus border, so the text does not
    // shift when the button gains or loses focus.
    theme::setStyleSheet(skip_, [=] {
        return QStringLiteral(
                   "QPushButton { background: transparent; color: %1; border: 2px solid "
                   "transparent; border-radius: 6px; padding: 4px 8px; }"
                   "QPushButton:hover { color: %2; }"
                   "QPushButton:focus { border-color: %3; }")
            .arg(theme::css(theme::secondaryText()), theme::css(theme::brown()),
                 theme::css(theme::gold()));
    });
    connect(skip_, &QPushButton::clicked, this, &OnboardingFlowView::skip);
    footer->addWidget(skip_);
    continue_ = new QPushButton(uiText("Continue"), this);
    continue_->setObjectName(QStringLiteral("onboarding.continue"));
    continue_->setFont(theme::font(TextStyle::body, QFont::DemiBold));
    theme::stylePrimaryButton(continue_);
    // A default button reacts to Return by itself only within a dialog. Elsewhere the key reaches
    // keyPressEvent, which clicks this button.
    continue_->setDefault(true);
    connect(continue_, &QPushButton::clicked, this, &OnboardingFlowView::continueOrFinish);
    footer->addWidget(continue_);
    return footer;
}

// The tracker is a child of this widget and is deleted with it, and its own destructor takes the
// input filter off the application.
OnboardingFlowView::~OnboardingFlowView() = default;

// The raw number as stored, which need not belong to a known step. Code that draws or navigates
// goes through step() instead.
qint64 OnboardingFlowView::storedStep() const {
    return c_.defaults->value(preference::onboardingCurrentStep);
}

// The common end of a move in either direction. The number is written before rebuild runs, because
// rebuild reads the step back from the preferences. Storing the same number again redraws the page
// but does not touch the timing.
void OnboardingFlowView::setStoredStep(qint64 raw) {
    const qint64 old = storedStep();
    c_.defaults->set(preference::onboardingCurrentStep, raw);
    // Timed only between steps that exist: the first move away from an unknown number starts
    // no timing and sends no view event.
    const auto oldStep = onboardingStepFromRawValue(old);
    const auto newStep = onboardingStepFromRawValue(raw);
    if (old != raw && oldStep && newStep) {
        tracker_->start(*newStep, *oldStep);
    }
    rebuild();
}

OnboardingStep OnboardingFlowView::step() const {
    // An unknown number is shown as the sign-in step, yet it stays in the preferences until a move
    // stores another one.
    return onboardingStepFromRawValue(storedStep()).value_or(OnboardingStep::signIn);
}

void OnboardingFlowView::moveForward() {
    const auto next = nextStep(step());
    if (!next) {
        return;
    }
    // The old step is completed before the new one is stored, so start finds nothing left to
    // close. In the reverse order start would close the old step itself, and this call would then
    // end the step that had just opened.
    tracker_->completeCurrentStep(*next);
    setStoredStep(rawValue(*next));
}

void OnboardingFlowView::moveBack() {
    const OnboardingStep current = step();
    const auto previous = previousStep(current);
    if (!previous) {
        return;
    }
    if (c_.analytics.capture) {
        // The qualified name is needed because the local variable hides the function of the same
        // name. This event records the click and has no time on it; the time goes out with the
        // event sent by leaveCurrentStepForBackNavigation.
        AnalyticsProperties properties = ui::properties(current);
        properties.insert_or_assign(QStringLiteral("next_step_id"), analyticsID(*previous));
        c_.analytics.capture(QStringLiteral("onboarding_back_clicked"), properties, true);
    }
    // Ends the step as left. Without this call, start would find it still open and report it as
    // completed, although the user went back.
    tracker_->leaveCurrentStepForBackNavigation();
    setStoredStep(rawValue(*previous));
}

void OnboardingFlowView::continueOrFinish() {
    if (isLast(step())) {
        // There is no next step, so the event goes out without next_step_id.
        tracker_->completeCurrentStep(std::nullopt);
        if (c_.analytics.markOnboardingCompleted) {
            c_.analytics.markOnboardingCompleted();
        }
        // Keep the callback last: it can close the guide, and nothing in this method uses the view
        // after it. The stored step is not reset here, so the preferences still hold the last
        // step.
        if (c_.onFinish) {
            c_.onFinish();
        }
        return;
    }
    moveForward();
}

// Reports the skipped step with its time and hands over to onFinish. Unlike finishing, this does
// not call markOnboardingCompleted, and the stored step stays where the user stopped.
void OnboardingFlowView::skip() {
    tracker_->skipCurrentStep(onboardingStepCount);
    if (c_.onFinish) {
        c_.onFinish();
    }
}

void OnboardingFlowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event again after being hidden, so the flag limits the started mark and
    // the first view event to one per view. Starting here and not in the constructor means that a
    // guide that is built but not shown reports nothing.
    if (didStartAnalytics_) {
        return;
    }
    didStartAnalytics_ = true;
    if (c_.analytics.markOnboardingStarted) {
        c_.analytics.markOnboardingStarted();
    }
    tracker_->start(step(), std::nullopt);
}

void OnboardingFlowView::keyPressEvent(QKeyEvent* event) {
    // A key the focused control left alone reaches the guide; Return in a text field does too
    // (the field has used it already), and must not move the guide on.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        if (isEditableField(QApplication::focusWidget())) {
            event->accept();
            return;
        }
        // The event is accepted before the click, because the click runs continueOrFinish right
        // away and with it possibly onFinish. Return combined with Shift or another modifier does
        // not get here and goes to the base class.
        event->accept();
        continue_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Redraws everything that depends on the stored step. The page is built anew, not updated, so text
// typed into its fields and the scroll position are lost; code that wants to keep them has to
// change a holder in place, as showAccountState does.
void OnboardingFlowView::rebuild() {
    const OnboardingStep current = step();
    // Positions count from zero and the display from one, so position 1 reads as step 2.
    const int number = position(current) + 1;
    const QString stepText = uiText("Step %1 of %2").arg(number).arg(onboardingStepCount);
    headerLine_->setText(uiText("Setup \u00B7 ") + stepText);
    // The header reads as one element: the title and the step line together.
    if (QWidget* header = findChild<QWidget*>(QStringLiteral("onboarding.header"))) {
        header->setAccessibleName(uiText("Get started with VembaKrolt, ") + stepText);
    }
    progress_->setValue(number);
    progress_->setAccessibleDescription(stepText);
    back_->setVisible(current != OnboardingStep::signIn);
    continue_->setText(isLast(current) ? uiText("Finish setup") : uiText("Continue"));

    auto* page = new QWidget(scroll_);
    theme::applyWindowBackground(page);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(32, 28, 32, 28);
    auto* column = new QWidget(page);
    column->setMaximumWidth(760);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(24);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(7);
    QLabel* title = theme::makeLabel(ui::title(current), TextStyle::title2, theme::brown(), column,
                                     QFont::DemiBold);
    // Keeps the family and weight of the title style but replaces its size with 28 px, scaled by
    // the theme.
    title->setFont([&] {
        QFont large = theme::font(TextStyle::title2, QFont::DemiBold);
        large.setPixelSize(theme::scaled(28));
        return large;
    }());
    title->setObjectName(QStringLiteral("onboarding.title"));
    heading->addWidget(title);
    heading->addWidget(secondary(detail(current), column));
    columnLayout->addLayout(heading);
    // A step added to the enumeration needs its own case below, since the pointer is used after
    // the switch without a check.
    QWidget* contents = nullptr;
    switch (current) {
        case OnboardingStep::permissions:
            contents = buildPermissionsStep();
            break;
        case OnboardingStep::signIn:
            contents = buildSignInStep();
            break;
        case OnboardingStep::connectProviders:
            contents = buildProvidersStep();
            break;
        case OnboardingStep::chooseSources:
            contents = buildSourcesStep();
            break;
    }
    // The builders return widgets without a parent. From here the column owns the contents, and
    // they are deleted with the page.
    contents->setParent(column);
    columnLayout->addWidget(contents);
    // At most 760 wide, at the leading edge, the full width below that.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(column, 1);
    row->addStretch(0);
    pageLayout->addLayout(row);
    pageLayout->addStretch(1);

    // setWidget would delete the previous page on the spot. Hiding it, queueing its deletion and
    // taking it out of the scroll area keeps it alive until control is back in the event loop, so
    // a handler still running in one of its widgets can finish. On the first call there is no old
    // page.
    if (content_ != nullptr) {
        content_->hide();
        content_->deleteLater();
    }
    // The old page is still the scroll area's; takeWidget hands it back before the new one.
    scroll_->takeWidget();
    scroll_->setWidget(page);
    content_ = page;
    if (current == OnboardingStep::permissions) {
        // The page first appears with the status known so far. The coroutine asks again and
        // redraws the holder when the answer arrives, so it is started after the holder is in
        // place.
        refreshNotificationAuthorizationStatus();
    }
}

// --- Permissions ---------------------------------------------------------------------------

QWidget* OnboardingFlowView::buildPermissionsStep() {
    auto* step = new QWidget;
    step->setObjectName(QStringLiteral("onboarding.permissionsStep"));
    auto* layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* box = addBox(layout, step, QStringLiteral("Notifications"));
    box->addWidget(secondary(
        uiText("VembaKrolt can show purchase alerts and let you know when an app update is "
               "available. Allow notifications now, or skip and decide later in "
               "Settings."),
        step));
    // An empty holder that showPermissionsStatus fills and refills, so a new status does not need
    // a new page. It has to be stored in permissionsStatus_ before the call below, which returns
    // early without it.
    auto* status = new QWidget(step);
    status->setObjectName(QStringLiteral("onboarding.notificationStatus"));
    new QVBoxLayout(status);
    status->layout()->setContentsMargins(0, 0, 0, 0);
    permissionsStatus_ = status;
    box->addWidget(status);
    box->addWidget(secondary(uiText("This permission only allows notifications. Purchase "
                                    "alerts and update alerts stay off until you turn "
                                    "them on."),
                             step, TextStyle::footnote));
    showPermissionsStatus();
    return step;
}

void OnboardingFlowView::showPermissionsStatus() {
    if (!permissionsStatus_) {
        return;
    }
    QLayout* layout = permissionsStatus_->layout();
    // takeAt hands the layout item over, so the item is deleted here and its widget separately.
    // The widget must wait for deleteLater: a click on the Allow button leads here while that
    // button is still delivering its signal. Hiding it keeps old and new content from showing
    // together.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    switch (authorizationStatus_) {
        case NotificationAuthorizationStatus::authorized:
        case NotificationAuthorizationStatus::provisional:
        // The three statuses share one message, so the guide does not tell a provisional
        // permission from a full one.
        case NotificationAuthorizationStatus::ephemeral: {
            auto* allowed =
                new SymbolLabel(QStringLiteral("checkmark.circle.fill"),
                                uiText("Notifications are allowed for "
                                       "VembaKrolt."),
                                TextStyle::body, theme::gold(), permissionsStatus_, QFont::Medium);
            allowed->setObjectName(QStringLiteral("onboarding.notificationsAllowed"));
            allowed->setAccessibleName(allowed->text());
            layout->addWidget(allowed);
            break;
        }
        case NotificationAuthorizationStatus::notDetermined: {
            auto* allow = new QPushButton(uiText("Allow Notifications"), permissionsStatus_);
            allow->setObjectName(QStringLiteral("onboarding.allowNotifications"));
            allow->setFont(theme::font(TextStyle::body, QFont::DemiBold));
            theme::stylePrimaryButton(allow);
            // Disabled while a request is running, so a second click cannot start another one
            // alongside it.
            allow->setEnabled(!requestingAuthorization_);
            connect(allow, &QPushButton::clicked, this,
                    [this] { requestNotificationAuthorization(); });
            layout->addWidget(allow);
            layout->setAlignment(allow, Qt::AlignLeft);
            break;
        }
        case NotificationAuthorizationStatus::denied: {
            // Label and button share one row widget because the clearing loop above deletes
            // widgets, not nested layouts. Added as a bare layout, they would stay behind on the
            // next redraw.
            auto* row = new QWidget(permissionsStatus_);
            auto* rowLayout = new QVBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(10);
            auto* off = new SymbolLabel(QStringLiteral("bell.slash"),
                                        uiText("No notification service answered on "
                                               "this desktop."),
                                        TextStyle::body, theme::secondaryText(), row);
            off->setObjectName(QStringLiteral("onboarding.notificationsDenied"));
            off->setAccessibleName(off->text());
            rowLayout->addWidget(off);
            auto* open = new QPushButton(uiText("Open Notification Settings"), row);
            open->setObjectName(QStringLiteral("onboarding.openNotificationSettings"));
            open->setFont(theme::font(TextStyle::body, QFont::Medium));
            theme::styleSecondaryButton(open);
            connect(open, &QPushButton::clicked, this,
                    [this] { openNotificationSettingsOrExplain(this, c_.notifier); });
            rowLayout->addWidget(open, 0, Qt::AlignLeft);
            layout->addWidget(row);
            break;
        }
    }
}

QCoro::Task<> OnboardingFlowView::refreshNotificationAuthorizationStatus() {
    // The view can be destroyed while the coroutine waits. The guarded pointer lives in the
    // coroutine's own frame, so it can be checked before a member is touched.
    const QPointer<OnboardingFlowView> self(this);
    const QPointer<NotificationCenter> center = c_.notificationCenter;
    // Without a notification center the status stays as it was, and this method neither redraws
    // nor emits the signal.
    if (!center) {
        co_return;
    }
    const NotificationSettings settings = co_await center->notificationSettings();
    if (!self) {
        co_return;
    }
    authorizationStatus_ = settings.authorizationStatus;
    showPermissionsStatus();
    Q_EMIT notificationStatusChanged();
}

QCoro::Task<> OnboardingFlowView::requestNotificationAuthorization() {
    const QPointer<OnboardingFlowView> self(this);
    const QPointer<PurchaseSoundNotifier> notifier = c_.notifier;
    // Set before the redraw, so the Allow button is drawn disabled before the wait begins.
    requestingAuthorization_ = true;
    showPermissionsStatus();
    if (notifier) {
        co_await notifier->requestAuthorization();
        if (!self) {
            co_return;
        }
    }
    // The status is read again from the notification center; what the request itself returned is
    // not used. This runs without a notifier too.
    co_await refreshNotificationAuthorizationStatus();
    if (!self) {
        co_return;
    }
    // The refresh above has redrawn with the flag still set, so an undecided status shows a
    // disabled button at that point. Clearing the flag and redrawing makes the button usable
    // again.
    requestingAuthorization_ = false;
    showPermissionsStatus();
    // After a refresh that got an answer this is the second signal for one request. Without a
    // notification center it is the only one.
    Q_EMIT notificationStatusChanged();
}

// --- Sign-in -------------------------------------------------------------------------------

QWidget* OnboardingFlowView::buildSignInStep() {
    auto* step = new QWidget;
    step->setObjectName(QStringLiteral("onboarding.accountStep"));
    auto* layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* box = addBox(layout, step);
    auto* holder = new QWidget(step);
    new QVBoxLayout(holder);
    holder->layout()->setContentsMargins(0, 0, 0, 0);
    box->addWidget(holder);
    // Stored before showAccountState runs, which fills this widget. A new holder has no "shows"
    // property yet, so the first call does not take it for up to date.
    accountBox_ = holder;
    showAccountState();
    return step;
}

void OnboardingFlowView::showAccountState() {
    if (!accountBox_ || c_.account == nullptr) {
        return;
    }
    // During password recovery the form is shown even if the session already has an email address.
    const bool signedIn =
        c_.account->accountEmail().has_value() && !c_.account->isRecoveringPassword();
    // The property on the holder records which of the two contents it has. An account change that
    // leads to the same content ends here, without replacing any widgets.
    const QString form = signedIn ? QStringLiteral("signedIn") : QStringLiteral("form");
    if (accountBox_->property("shows").toString() == form) {
        return;  // the form keeps what the user typed
    }
    accountBox_->setProperty("shows", form);
    QLayout* layout = accountBox_->layout();
    // Empties the holder in the same way as showPermissionsStatus. Deletion is deferred because
    // the account change may have come from the form that is being removed.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    auto* content = new QWidget(accountBox_);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(14);
    if (signedIn) {
        // The email can be dereferenced here because signedIn requires it to have a value.
        auto* who = new SymbolLabel(QStringLiteral("checkmark.circle.fill"),
                                    uiText("Signed in as ") + *c_.account->accountEmail(),
                                    TextStyle::body, theme::gold(), content, QFont::Medium);
        who->setObjectName(QStringLiteral("onboarding.signedIn"));
        who->setAccessibleName(who->text());
        rows->addWidget(who);
        rows->addWidget(secondary(uiText("Continue to connect Stripe or RevenueCat, or "
                                         "skip setup and use the dashboard now."),
                                  content));
    } else {
        rows->addWidget(
            secondary(uiText("Sign in or create a VembaKrolt account to connect RevenueCat. Stripe "
                             "works without an account: you can connect it with a restricted key "
                             "in the next step."),
                      content));
        auto* authentication = new AccountAuthenticationView(*c_.account, true, content);
        rows->addWidget(authentication);
        // The sentence about the policy and terms appears only when there is a website to link to;
        // the links widget is added in both cases.
        if (LegalLinksView::hasWebsite()) {
            rows->addWidget(secondary(uiText("Review our privacy policy and terms."), content,
                                      TextStyle::footnote));
        }
        rows->addWidget(new LegalLinksView(c_.openUrl, content));
    }
    layout->addWidget(content);
}

// --- Providers -----------------------------------------------------------------------------

QWidget* OnboardingFlowView::buildProvidersStep() {
    auto* step = new QWidget;
    step->setObjectName(QStringLiteral("onboarding.providersStep"));
    auto* layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(secondary(uiText("Connect either source now, or skip and add one "
                                       "later from Integrations."),
                                step, TextStyle::subheadline));
    QWidget* revenueCat = nullptr;
    // A panel function supplied by the owner takes the place of the built-in view. Without one,
    // the built-in view needs both the model and the account, and if either is missing the step
    // shows no RevenueCat card.
    if (c_.revenueCatPanel) {
        revenueCat = c_.revenueCatPanel(step);
    } else if (c_.revenueCatModel != nullptr && c_.account != nullptr) {
        // Refreshes started here use the tray's period and currency, as every other view does.
        RevenueCatIntegrationView::Options options;
        // The scope is worked out at each call, so it follows later changes of the Stripe model.
        // The guarded pointer covers a model that is deleted before the view asks: the result is
        // then a default scope.
        options.scope = [stripe = QPointer(c_.stripeModel)] {
            return stripe ? TrayReportingScope::of(*stripe) : TrayReportingScope();
        };
        options.tracker = c_.integrationTracker;
        revenueCat = new RevenueCatIntegrationView(*c_.revenueCatModel, *c_.account,
                                                   std::move(options), step);
    }
    if (revenueCat != nullptr) {
        QWidget* card = panel(revenueCat, step);
        card->setObjectName(QStringLiteral("onboarding.revenueCatPanel"));
        layout->addWidget(card);
    }
    // Without a panel function stripeModel must not be null, because it is dereferenced here. A
    // panel function may return null, and the card is then left out.
    QWidget* stripe = c_.stripePanel ? c_.stripePanel(step)
                                     : new StripeIntegrationView(*c_.stripeModel, step, c_.openUrl,
                                                                 c_.integrationTracker);
    if (stripe != nullptr) {
        QWidget* card = panel(stripe, step);
        card->setObjectName(QStringLiteral("onboarding.stripePanel"));
        layout->addWidget(card);
    }
    return step;
}

// --- Sources -------------------------------------------------------------------------------

QWidget* OnboardingFlowView::buildSourcesStep() {
    auto* step = new QWidget;
    step->setObjectName(QStringLiteral("onboarding.sourcesStep"));
    auto* layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    QVBoxLayout* insight = addBox(layout, step, uiText("Default insight view"));
    insight->addWidget(secondary(uiText("Choose which provider\u2019s subscription "
                                        "metrics to show first. You can change this any "
                                        "time in Insights."),
                                 step));
    auto* picker = new QWidget(step);
    picker->setObjectName(QStringLiteral("onboarding.sourceSelection"));
    picker->setAccessibleName(uiText("Insight sources"));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(theme::spacingLarge);
    pickerRow->addWidget(
        theme::makeLabel(uiText("Insight sources"), TextStyle::body, theme::brown(), picker), 0,
        Qt::AlignTop);
    auto* choices = new QVBoxLayout;
    choices->setSpacing(6);
    auto* group = new QButtonGroup(picker);
    // Compared as raw text with the raw value of each filter. If the stored text matches none of
    // the three, no button starts out checked.
    const QString selected = c_.defaults->value(preference::insightsProviderSelection);
    for (InsightsProviderFilter filter :
         {InsightsProviderFilter::all, InsightsProviderFilter::stripe,
          InsightsProviderFilter::revenueCat}) {
        auto* radio = new QRadioButton(title(filter), picker);
        radio->setObjectName(QStringLiteral("onboarding.sourceSelection.") + rawValue(filter));
        radio->setFont(theme::font(TextStyle::body));
        radio->setChecked(rawValue(filter) == selected);
        // The handler keeps its own copy of the text, because it runs long after the loop variable
        // is gone.
        const QString raw = rawValue(filter);
        // clicked comes from the user's action and not from setChecked, so drawing the step does
        // not write the preference. The choice is saved at once and does not wait for Finish, so
        // it also survives Back and Skip.
        connect(radio, &QRadioButton::clicked, this,
                [this, raw] { c_.defaults->set(preference::insightsProviderSelection, raw); });
        group->addButton(radio);
        choices->addWidget(radio);
    }
    pickerRow->addLayout(choices, 1);
    insight->addWidget(picker);
    auto* info = new SymbolLabel(QStringLiteral("info.circle"),
                                 uiText("All Sources keeps Stripe and RevenueCat values "
                                        "separate to avoid double-counting."),
                                 TextStyle::subheadline, theme::secondaryText(), step);
    info->setWordWrap(true);
    insight->addWidget(info);

    QVBoxLayout* personalize = addBox(layout, step, uiText("Personalize VembaKrolt"));
    personalize->addWidget(new AppIconThemePicker(c_.defaults, step));
    auto* divider = theme::makeDivider(step);
    personalize->addWidget(divider);
    // The update switch works through the notifier and is left out when there is none; the icon
    // picker needs just the preferences and is shown either way.
    if (c_.notifier != nullptr) {
        personalize->addWidget(new AppUpdateNotificationToggle(
            *c_.notifier, c_.defaults, QStringLiteral("onboarding.appUpdateNotifications"),
            c_.refreshUpdatePolicy, step));
    }
    return step;
}

}  // namespace vk::ui
