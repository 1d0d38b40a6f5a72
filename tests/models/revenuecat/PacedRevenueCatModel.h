#pragma once

// The RevenueCat model of the application on virtual time, for the runs against the rate-limited
// stand-in: its requests and its rate budget go by `time`, its grant sits in an in-memory keyring
// and its preferences in `dir`.

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "platform/InMemoryKeychain.h"
#include "platform/KeychainWorker.h"
#include "platform/NetworkHttpClient.h"
#include "platform/UserDefaults.h"
#include "revenuecat/RevenueCatRateBudget.h"

#include "common/VirtualTime.h"

#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace vk::test {

inline std::unique_ptr<RevenueCatReportingModel> pacedRevenueCatModel(
    VirtualTime& time, const QString& baseUrl, const QTemporaryDir& dir,
    std::chrono::milliseconds timeout = RevenueCatReportingClient::Options().timeout) {
    const KeychainRevenueCatTokenStore store = RevenueCatReportingModel::tokenStoreFor(
        std::make_shared<InMemoryKeychain>(), std::make_shared<KeychainWorker>(),
        RevenueCatReportingModel::Launch::application);
    (void)store.save(RevenueCatOAuthTokens{QStringLiteral("bench-token-not-a-secret"),
                                           QStringLiteral("bench-refresh"), time.now().addDays(1),
                                           QString()});
    RevenueCatReportingClient::Options options;
    options.clock = time.clock();
    options.budget = std::make_shared<RevenueCatRateBudget>(time.clock(), time.sleepFunction());
    options.timeout = timeout;
    RevenueCatReportingModel::Collaborators collaborators(
        RevenueCatReportingClient(time.http(std::make_shared<NetworkHttpClient>()), baseUrl,
                                  options),
        store);
    collaborators.preferences =
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("prefs.conf")));
    collaborators.clock = time.clock();
    return std::make_unique<RevenueCatReportingModel>(std::move(collaborators));
}

}  // namespace vk::test
