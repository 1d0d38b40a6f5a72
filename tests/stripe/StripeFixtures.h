#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace vk::test {

// The extremes of Stripe's amounts (64-bit integers of the currency's minor unit).
inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Folder of the real Stripe objects published by Stripe (tests/fixtures/stripe, with the
// provenance in tests/fixtures/README.md).
inline QString stripeFixturesDir() {
    return QStringLiteral(VK_TEST_FIXTURES "/stripe");
}

// The parsed object of one fixture file ("balance_transaction.json"), or none when it cannot be
// read or parsed.
inline std::optional<nlohmann::json> stripeFixture(const char* fileName) {
    QFile file(stripeFixturesDir() + QLatin1Char('/') + QLatin1String(fileName));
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

}  // namespace vk::test

// Loads a fixture into `var`; the test fails when the file is missing or is no JSON.
#define VK_LOAD_STRIPE_FIXTURE(var, fileName)                                                    \
    const auto var##Loaded = ::vk::test::stripeFixture(fileName);                                \
    ASSERT_TRUE(var##Loaded.has_value())                                                         \
        << "cannot read " << ::vk::test::stripeFixturesDir().toStdString() << "/" << (fileName); \
    const nlohmann::json& var = *var##Loaded
