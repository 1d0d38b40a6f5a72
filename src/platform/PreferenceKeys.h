#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>

namespace vk {

// How a preference's default is written in the table: a text as a literal; a list or data value
// has no default but the empty one.
template <typename T>
struct PreferenceLiteral {
    using Type = T;
    static T value(T literal) { return literal; }
};
template <>
struct PreferenceLiteral<QString> {
    using Type = const char*;
    static QString value(const char* literal) { return QString::fromLatin1(literal); }
};
template <>
struct PreferenceLiteral<QStringList> {
    using Type = std::nullptr_t;
    static QStringList value(std::nullptr_t) { return {}; }
};
template <>
struct PreferenceLiteral<QByteArray> {
    using Type = std::nullptr_t;
    static QByteArray value(std::nullptr_t) { return {}; }
};

// One preference: the key it is stored under, the type of its value and the value it has while
// nothing is stored. The type picks the store's encoding (text, flag, whole number, real number,
// list of texts or data): a key is always written and read with the same one.
template <typename T>
struct PreferenceKey {
    using Value = T;

    const char* name;
    typename PreferenceLiteral<T>::Type fallback{};

    QString key() const { return QString::fromLatin1(name); }
    T defaultValue() const { return PreferenceLiteral<T>::value(fallback); }
};

// A family of preferences of one type, one key per account, project or user: the prefix followed
// by the identifier. Absent, a member has the type's empty value.
template <typename T>
struct PreferenceKeyFamily {
    using Value = T;

    const char* prefix;

    QString key(const QString& id) const { return QString::fromLatin1(prefix) + id; }
};

// Every preference the application and the widget host keep, with its default. The stored key
// texts and value types are what files on disk already hold: they never change.
namespace preference {

// --- The Stripe model's preferences file ---
// The account shown; absent: none chosen (the first connected one is then shown).
inline constexpr PreferenceKey<QString> stripeSelectedAccountID{"stripe.selectedAccountID"};
inline constexpr PreferenceKey<bool> stripeShowAllAccounts{"stripe.showAllAccounts", false};
// A reporting period's raw value; one that is not a period reads as this month.
inline constexpr PreferenceKey<QString> stripeMenuBarPeriod{"stripe.menuBar.period", "thisMonth"};
inline constexpr PreferenceKey<QString> stripeMenuBarCurrency{"stripe.menuBar.currency", "USD"};

// --- The RevenueCat model's preferences file ---
// The project shown; absent: none chosen.
inline constexpr PreferenceKey<QString> revenueCatSelectedProjectID{"revenueCat.selectedProjectID"};
inline constexpr PreferenceKey<bool> revenueCatShowAllProjects{"revenueCat.showAllProjects", false};
// Project identifier sets, stored sorted.
inline constexpr PreferenceKey<QStringList> revenueCatVisibleProjectIDs{
    "revenueCat.visibleProjectIDs"};
inline constexpr PreferenceKey<QStringList> revenueCatIncludedProjectIDs{
    "revenueCat.includedProjectIDs"};
inline constexpr PreferenceKey<QStringList> revenueCatEverKnownProjectIDs{
    "revenueCat.everKnownProjectIDs"};

// --- The standard store: choices the views share ---
// The revenue source of the tray figure, the popover and the overview ("all", "stripe",
// "revenueCat"); another text reads as all and is kept.
inline constexpr PreferenceKey<QString> overviewRevenueSource{"overview.revenueSource", "all"};
inline constexpr PreferenceKey<QString> dashboardSelectedSection{"mainWindow.selectedSection",
                                                                 "overview"};
inline constexpr PreferenceKey<QString> insightsProviderSelection{"insights.providerSelection",
                                                                  "all"};
inline constexpr PreferenceKey<QString> insightsMetricMode{"insights.metricMode", "simple"};
// An icon theme's raw value; missing or unknown means classic.
inline constexpr PreferenceKey<QString> appIconTheme{"appearance.appIconTheme", "classic"};
inline constexpr PreferenceKey<bool> onboardingCompleted{"onboarding.completed", false};
// The onboarding step's raw number; the permissions step while none is stored.
inline constexpr PreferenceKey<qint64> onboardingCurrentStep{"onboarding.currentStep", -1};

// --- The standard store: purchase alerts ---
inline constexpr PreferenceKey<bool> purchaseAlertsEnabled{"notifications.purchaseAlertsEnabled",
                                                           false};
// Muted sources: identifiers one per line.
inline constexpr PreferenceKey<QString> mutedStripeAccountIDs{
    "notifications.mutedStripeAccountIDs"};
inline constexpr PreferenceKey<QString> mutedRevenueCatProjectIDs{
    "notifications.mutedRevenueCatProjectIDs"};
// The purchase baselines: an account's payment snapshot, a project's seen events.
inline constexpr PreferenceKeyFamily<QByteArray> stripePurchaseSnapshot{
    "notifications.stripePurchaseSnapshot."};
inline constexpr PreferenceKeyFamily<QByteArray> revenueCatPurchaseEvents{
    "notifications.revenueCatPurchaseEvents."};
// When a project's alerts last looked at each customer, beside its seen events.
inline constexpr PreferenceKeyFamily<QByteArray> revenueCatCustomerLooks{
    "notifications.revenueCatCustomerLooks."};

// --- The standard store: application updates ---
// The cached update policy (JSON).
inline constexpr PreferenceKey<QByteArray> appUpdatePolicy{"app.updatePolicy.v1"};
inline constexpr PreferenceKey<bool> appUpdatesEnabled{"notifications.appUpdatesEnabled", false};
inline constexpr PreferenceKey<QString> lastAppUpdateAlertVersion{
    "notifications.lastAppUpdateAlertVersion"};

// --- The standard store: provider-failure diagnostics (JSON data) ---
inline constexpr PreferenceKey<QByteArray> providerFailureEntries{
    "diagnostics.providerFailureEntries.v1"};
inline constexpr PreferenceKey<QByteArray> providerFailureQueue{
    "diagnostics.providerFailureQueue.v1"};
inline constexpr PreferenceKey<QByteArray> providerFailureLastUploaded{
    "diagnostics.providerFailureLastUploaded.v1"};
inline constexpr PreferenceKey<bool> providerFailuresSharingEnabled{
    "diagnostics.providerFailuresSharingEnabled", false};
inline constexpr PreferenceKey<QByteArray> preferencesResets{"diagnostics.preferencesResets.v1"};
inline constexpr PreferenceKey<QByteArray> droppedPreferenceValues{
    "diagnostics.droppedPreferenceValues.v1"};

// --- The standard store: analytics ---
// Seconds since the reference date of the first session.
inline constexpr PreferenceKey<double> analyticsFirstSeenAt{"analytics.firstSeenAt", 0.0};
// Whether the user (or "anonymous") was counted as activated.
inline constexpr PreferenceKeyFamily<bool> analyticsActivated{"analytics.activated."};

// --- The Stripe account registry (JSON data), in the standard store or the UI-test suite ---
inline constexpr PreferenceKey<QByteArray> stripeConnectedAccounts{"stripe.connectedAccounts"};
inline constexpr PreferenceKey<QByteArray> stripeConnectedAccountsUITest{
    "stripe.connectedAccounts.uitest"};

// --- The App Group suite: the widget snapshot (JSON data) ---
inline constexpr PreferenceKey<QByteArray> widgetSnapshot{"widget.snapshot.v1"};

// --- The widget host's suite: the placed widgets (compact JSON text) ---
inline constexpr PreferenceKey<QString> placedWidgets{"widgets.placed"};

}  // namespace preference

}  // namespace vk
