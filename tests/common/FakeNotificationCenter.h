#pragma once

// A notification centre that plays any permission state the application can meet, records what
// is posted and removed, and lets a test click a posted notification. Header-only, so it adds no
// dependency to the shared test library.

#include "platform/NotificationCenter.h"

#include <functional>
#include <optional>
#include <vector>

namespace vk::test {

class FakeNotificationCenter final : public NotificationCenter {
public:
    // What notificationSettings() answers; tests set it field by field.
    NotificationSettings settings = authorizedWithBanners();
    // What a request for authorisation answers while the status is not determined. When granted,
    // the settings become `settingsAfterGrant`; when refused, denied. An error leaves it as it is.
    std::expected<bool, NotificationError> authorizationAnswer = true;
    NotificationSettings settingsAfterGrant = authorizedWithBanners();
    // When set, add() fails with this error.
    std::optional<NotificationError> addFailure;

    std::vector<NotificationRequest> added;
    // Called as each request is added, before it joins `added`.
    std::function<void(const NotificationRequest&)> onAdd;
    std::vector<QString> removed;
    std::vector<NotificationAuthorizationOptions> authorizationRequests;
    int settingsQueries = 0;

    static NotificationSettings authorizedWithBanners() {
        return {NotificationAuthorizationStatus::authorized, NotificationSetting::enabled,
                NotificationSetting::enabled, NotificationAlertStyle::banner};
    }
    static NotificationSettings withStatus(NotificationAuthorizationStatus status) {
        NotificationSettings result = authorizedWithBanners();
        result.authorizationStatus = status;
        if (status == NotificationAuthorizationStatus::denied ||
            status == NotificationAuthorizationStatus::notDetermined) {
            result.alertSetting = NotificationSetting::disabled;
            result.soundSetting = NotificationSetting::disabled;
            result.alertStyle = NotificationAlertStyle::none;
        }
        return result;
    }

    QCoro::Task<NotificationSettings> notificationSettings() override {
        ++settingsQueries;
        co_return settings;
    }

    QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization(
        NotificationAuthorizationOptions options) override {
        authorizationRequests.push_back(options);
        if (settings.authorizationStatus == NotificationAuthorizationStatus::notDetermined &&
            authorizationAnswer) {
            settings = *authorizationAnswer ? settingsAfterGrant
                                            : withStatus(NotificationAuthorizationStatus::denied);
        }
        co_return authorizationAnswer;
    }

    QCoro::Task<std::expected<void, NotificationError>> add(NotificationRequest request) override {
        if (addFailure) {
            co_return std::unexpected(*addFailure);
        }
        if (onAdd) {
            onAdd(request);
        }
        added.push_back(std::move(request));
        co_return {};
    }

    void removeDeliveredNotifications(const QStringList& identifiers) override {
        for (const QString& identifier : identifiers) {
            removed.push_back(identifier);
        }
    }

    // The user clicks a posted notification (or one of its actions). False when nothing was
    // posted under the identifier.
    bool activate(const QString& identifier, const QString& action = QString::fromLatin1(
                                                 NotificationResponse::defaultActionIdentifier)) {
        for (const NotificationRequest& request : added) {
            if (request.identifier == identifier) {
                Q_EMIT notificationActivated(
                    NotificationResponse{identifier, action, request.content.userInfo});
                return true;
            }
        }
        return false;
    }
};

}  // namespace vk::test
