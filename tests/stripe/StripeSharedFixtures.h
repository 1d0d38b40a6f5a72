#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

namespace vk::testing {

// Folder of the real Stripe objects published by Stripe (shared beside the clone, never copied
// into the project). VK_SHARED_FIXTURES overrides the build-time default.
inline QString sharedStripeFixturesDir() {
    const char* fromEnvironment = std::getenv("VK_SHARED_FIXTURES");
    const QString root = fromEnvironment != nullptr && *fromEnvironment != '\0'
                             ? QString::fromLocal8Bit(fromEnvironment)
                             : QStringLiteral(VK_DEFAULT_SHARED_FIXTURES);
    return root + QStringLiteral("/stripe-2026-02-25.clover");
}

// The parsed object of one fixture file ("balance_transaction.json"), or none when the shared
// folder is not there.
inline std::optional<nlohmann::json> sharedStripeFixture(const char* fileName) {
    QFile file(sharedStripeFixturesDir() + QLatin1Char('/') + QLatin1String(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    nlohmann::json parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

// A list answer as Stripe sends it around one element.
inline QByteArray stripeListBody(const nlohmann::json& element, bool hasMore = false) {
    const nlohmann::json list{{"object", "list"},
                              {"data", nlohmann::json::array({element})},
                              {"has_more", hasMore},
                              {"url", "/v1/test"}};
    return QByteArray::fromStdString(list.dump());
}

}  // namespace vk::testing

// Loads a shared fixture into `var` or skips the test when the shared folder is absent.
#define VK_LOAD_STRIPE_FIXTURE(var, fileName)                                   \
    const auto var##Loaded = ::vk::testing::sharedStripeFixture(fileName);      \
    if (!var##Loaded) {                                                         \
        GTEST_SKIP() << "shared Stripe fixtures not found: "                    \
                     << ::vk::testing::sharedStripeFixturesDir().toStdString(); \
    }                                                                           \
    const nlohmann::json& var = *var##Loaded
