#pragma once

#include "platform/AppInfo.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/UserDefaults.h"
#include "support/AnalyticsClient.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace vk {

// Usage reporting for the whole application: one event per launch, account identification and
// sign-out, onboarding progress, dashboard views, provider connections and a one-time activation
// event, plus a few person properties of the identified user. Nothing happens until configure()
// found both analytics values in the information list, so a build without them runs with
// analytics silently off. No revenue figure, provider record, key or e-mail address is ever
// passed on; the only personal identifier sent is the account's user UUID in lower case.
//
// The application owns one instance and installs it with setShared() at start-up; views and
// stores reach it through shared(). Main thread only.
class ProductAnalytics {
public:
    static constexpr auto platform = "linux";

    struct Configuration {
        QString apiKey;
        QUrl host;
    };

    // The analytics token and host from the information list: both present and non-empty, the
    // host an https URL with a host. Anything else means analytics stays off.
    static std::optional<Configuration> configuredValues(const AppInfo& info);

    ProductAnalytics(AppInfo info, HttpClient& http, UserDefaults& defaults, const Clock& clock);
    ~ProductAnalytics();
    ProductAnalytics(const ProductAnalytics&) = delete;
    ProductAnalytics& operator=(const ProductAnalytics&) = delete;

    // The instance the application installed, or none (then callers report nothing).
    static ProductAnalytics* shared();
    static void setShared(ProductAnalytics* instance);

    bool isConfigured() const { return client_ != nullptr; }

    void configure();
    void capture(const QString& event, const AnalyticsProperties& properties = {},
                 bool meaningful = false);
    void identify(const QUuid& userID);
    void resetIdentity();
    void noteAccountCreated();
    void markOnboardingStarted();
    void markOnboardingCompleted();
    void trackDashboardOpened(const QString& surface);
    void trackDashboardSection(const QString& section, const QString& surface);
    void trackIntegrationChange(const QString& integration, bool connected);
    void updateIntegrationState(bool stripeConnected, bool revenueCatConnected);

    // Sends what is waiting (at quit); finishes at once while unconfigured.
    QCoro::Task<> flush();

private:
    void updateLastMeaningfulActivity();
    void registerPlatform();

    AppInfo info_;
    HttpClient& http_;
    UserDefaults& defaults_;
    const Clock& clock_;
    std::unique_ptr<AnalyticsClient> client_;
    std::optional<QString> identifiedUserID_;
};

}  // namespace vk
