/*
 * Turns calls from the application into analytics events and person properties, sent through one
 * AnalyticsClient. configure() creates that client, and its existence is the on/off switch: until
 * then, or when the key or host is unusable, reporting calls do nothing. Events pass through
 * capture(), which stamps the platform and, for events marked meaningful, updates the activity
 * times of the identified user. identify() and resetIdentity() decide who that user is. The
 * first-seen time and the activation flags are kept in UserDefaults rather than in the object.
 */
#include "support/ProductAnalytics.h"

#include <QPointer>

namespace vk {

namespace {

// Not owned: setShared() stores just the address, so the instance must stay alive until it is
// replaced or its destructor clears the pointer.
ProductAnalytics* sharedInstance = nullptr;

const QString kPlatform = QString::fromLatin1(ProductAnalytics::platform);

// A value that is present and not empty.
std::optional<QString> nonEmpty(const AppInfo& info, const char* key) {
    auto value = info.value(QString::fromLatin1(key));
    if (!value || value->isEmpty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<ProductAnalytics::Configuration> ProductAnalytics::configuredValues(
    const AppInfo& info) {
    const auto apiKey = nonEmpty(info, AppInfo::analyticsApiKeyKey);
    const auto hostText = nonEmpty(info, AppInfo::analyticsHostKey);
    if (!apiKey || !hostText) {
        return std::nullopt;
    }
    // Events leave the machine only over TLS: the scheme is checked on the text as written
    // (QUrl would lower-case it), and the URL must name a host.
    if (!hostText->startsWith(QStringLiteral("https://"))) {
        return std::nullopt;
    }
    const QUrl host(*hostText, QUrl::StrictMode);
    if (!host.isValid() || host.host().isEmpty()) {
        return std::nullopt;
    }
    return Configuration{*apiKey, host};
}

// The HTTP client, the defaults and the clock are held by reference and must outlive this object.
// Construction sends nothing; configure() has to be called for that.
ProductAnalytics::ProductAnalytics(AppInfo info, HttpClient& http, UserDefaults& defaults,
                                   const Clock& clock)
    : info_(std::move(info)), http_(http), defaults_(defaults), clock_(clock) {}

ProductAnalytics::~ProductAnalytics() {
    // Destroying an instance that was already replaced must not clear the pointer to its
    // successor.
    if (sharedInstance == this) {
        sharedInstance = nullptr;
    }
}

ProductAnalytics* ProductAnalytics::shared() {
    return sharedInstance;
}

void ProductAnalytics::setShared(ProductAnalytics* instance) {
    sharedInstance = instance;
}

void ProductAnalytics::registerPlatform() {
    // client_ is used unchecked, so a caller must make sure that the client exists, as configure()
    // and resetIdentity() do.
    client_->registerProperties({{QStringLiteral("platform"), kPlatform}});
}

void ProductAnalytics::configure() {
    if (isConfigured()) {
        return;
    }
    const auto configuration = configuredValues(info_);
    if (!configuration) {
        return;
    }
    AnalyticsClientConfiguration clientConfiguration;
    clientConfiguration.apiKey = configuration->apiKey;
    clientConfiguration.host = configuration->host;
    clientConfiguration.captureApplicationLifecycleEvents = true;
    clientConfiguration.personProfilesForIdentifiedOnly = true;
    client_ = std::make_unique<AnalyticsClient>(std::move(clientConfiguration), http_, clock_);
    registerPlatform();
    // Written only when absent, so that later launches keep the first date; identify() reads it
    // back as first_seen_at.
    if (!defaults_.contains(preference::analyticsFirstSeenAt)) {
        defaults_.set(preference::analyticsFirstSeenAt, toReferenceSeconds(clock_.now()));
    }
    capture(QStringLiteral("app_session_started"));
}

void ProductAnalytics::capture(const QString& event, const AnalyticsProperties& properties,
                               bool meaningful) {
    if (!isConfigured()) {
        return;
    }
    // The copy leaves the caller's map alone, and insert_or_assign makes this platform win over a
    // "platform" entry the caller passed.
    AnalyticsProperties copy = properties;
    copy.insert_or_assign(QStringLiteral("platform"), kPlatform);
    client_->capture(event, copy);
    if (meaningful) {
        updateLastMeaningfulActivity();
    }
}

void ProductAnalytics::updateLastMeaningfulActivity() {
    if (!isConfigured() || !identifiedUserID_) {
        return;
    }
    const QDateTime now = clock_.now();
    client_->setPersonProperties({
        {QStringLiteral("last_meaningful_activity_at"), now},
        {QStringLiteral("last_seen_at"), now},
        {QStringLiteral("last_seen_platform"), kPlatform},
    });
}

void ProductAnalytics::identify(const QUuid& userID) {
    if (!isConfigured()) {
        return;
    }
    const QString id = userID.toString(QUuid::WithoutBraces).toLower();
    if (identifiedUserID_ == id) {
        return;
    }
    // Switching from user A to user B signs A out first, so that A's sign-out event and the client
    // reset come before B is identified.
    if (identifiedUserID_) {
        resetIdentity();
    }
    const QDateTime now = clock_.now();
    // Stays at now when no date is stored or the stored seconds give no valid date. The result is
    // written back, so the next identification starts from the same value.
    QDateTime firstSeen = now;
    if (const auto stored = defaults_.stored(preference::analyticsFirstSeenAt)) {
        if (const QDateTime date = fromReferenceSeconds(*stored); date.isValid()) {
            firstSeen = date;
        }
    }
    defaults_.set(preference::analyticsFirstSeenAt, toReferenceSeconds(firstSeen));
    // The client's identify carries the person properties in the same "$identify" event.
    client_->identify(id,
                      {
                          {QStringLiteral("last_seen_at"), now},
                          {QStringLiteral("last_seen_platform"), kPlatform},
                      },
                      {
                          {QStringLiteral("first_seen_at"), firstSeen},
                          {QStringLiteral("first_seen_platform"), kPlatform},
                      });
    identifiedUserID_ = id;
    capture(QStringLiteral("account_identified"));
}

void ProductAnalytics::resetIdentity() {
    if (!isConfigured() || !identifiedUserID_) {
        return;
    }
    // The order matters: the event is captured while the client still holds the account, and the
    // platform is registered again afterwards so that it is in place whatever reset() dropped.
    capture(QStringLiteral("account_signed_out"));
    client_->reset();
    registerPlatform();
    identifiedUserID_.reset();
}

void ProductAnalytics::noteAccountCreated() {
    if (!isConfigured() || !identifiedUserID_) {
        return;
    }
    client_->setPersonProperties({}, {{QStringLiteral("signup_platform"), kPlatform}});
}

void ProductAnalytics::markOnboardingStarted() {
    capture(QStringLiteral("onboarding_started"), {}, true);
}

void ProductAnalytics::markOnboardingCompleted() {
    if (!isConfigured()) {
        return;
    }
    // Person properties need an identified user, but the event below is sent for anonymous use as
    // well.
    if (identifiedUserID_) {
        const QDateTime now = clock_.now();
        client_->setPersonProperties(
            {
                {QStringLiteral("onboarding_completed"), true},
                {QStringLiteral("last_seen_at"), now},
                {QStringLiteral("last_seen_platform"), kPlatform},
            },
            {{QStringLiteral("onboarding_completed_at"), now}});
    }
    capture(QStringLiteral("onboarding_completed"), {}, true);
}

void ProductAnalytics::trackDashboardOpened(const QString& surface) {
    capture(QStringLiteral("dashboard_opened"), {{QStringLiteral("surface"), surface}}, true);
}

void ProductAnalytics::trackDashboardSection(const QString& section, const QString& surface) {
    capture(QStringLiteral("dashboard_section_viewed"),
            {{QStringLiteral("section"), section}, {QStringLiteral("surface"), surface}}, true);
}

void ProductAnalytics::trackIntegrationChange(const QString& integration, bool connected) {
    capture(connected ? QStringLiteral("integration_connected")
                      : QStringLiteral("integration_disconnected"),
            {{QStringLiteral("integration"), integration}}, true);
}

void ProductAnalytics::updateIntegrationState(bool stripeConnected, bool revenueCatConnected) {
    if (!isConfigured()) {
        return;
    }
    const int count = (stripeConnected ? 1 : 0) + (revenueCatConnected ? 1 : 0);
    const QDateTime now = clock_.now();
    // The activation flag is stored per user, with "anonymous" standing for use without an
    // account. Someone activated anonymously can therefore be activated once more under a user ID.
    const QString activatedID = identifiedUserID_.value_or(QStringLiteral("anonymous"));
    if (identifiedUserID_) {
        client_->setPersonProperties({
            {QStringLiteral("connected_stripe"), stripeConnected},
            {QStringLiteral("connected_revenuecat"), revenueCatConnected},
            {QStringLiteral("connected_integration_count"), count},
            {QStringLiteral("last_seen_at"), now},
            {QStringLiteral("last_seen_platform"), kPlatform},
        });
    }
    // With Stripe alone connected, count is 1: the first such call goes on and stores the flag,
    // and the next one with the same ID stops here. With nothing connected count is 0, and a flag
    // stored earlier is left as it is.
    if (count == 0 ||
        defaults_.stored(preference::analyticsActivated, activatedID).value_or(false)) {
        return;
    }
    defaults_.set(preference::analyticsActivated, activatedID, true);
    if (identifiedUserID_) {
        client_->setPersonProperties(
            {
                {QStringLiteral("activated"), true},
                {QStringLiteral("last_meaningful_activity_at"), now},
            },
            {{QStringLiteral("first_activation_platform"), kPlatform}});
    }
    capture(QStringLiteral("product_activated"),
            {{QStringLiteral("connected_integration_count"), count}}, true);
}

QCoro::Task<> ProductAnalytics::flush() {
    if (client_) {
        co_await client_->flush();
    }
}

}  // namespace vk
