#include "support/AppVersionPolicy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace vk::test {
namespace {

// A policy with the given minimum and latest versions and a usable link.
AppVersionPolicy policyWith(const char* minimum, const char* latest = "9.9",
                            std::optional<QString> link = QStringLiteral("https://example.com/a")) {
    return AppVersionPolicy{QString::fromUtf8(latest), QString::fromUtf8(minimum), std::move(link),
                            std::nullopt};
}

TEST(AppVersionPolicyTest, VersionsParseIntoFourNumbers) {
    using Numbers = std::array<std::int64_t, 4>;
    const struct {
        const char* text;
        std::optional<Numbers> expected;
    } cases[] = {
        {"2", Numbers{2, 0, 0, 0}},
        {"1.4.2", Numbers{1, 4, 2, 0}},
        {"1.4.0.1", Numbers{1, 4, 0, 1}},
        {"007.010", Numbers{7, 10, 0, 0}},
        {"9223372036854775807", Numbers{std::numeric_limits<std::int64_t>::max(), 0, 0, 0}},
        {"", std::nullopt},
        {"1..2", std::nullopt},
        {".1", std::nullopt},
        {"1.", std::nullopt},
        {"v1.2", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"+1.2", std::nullopt},
        {"-1.2", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2-beta", std::nullopt},
        {"9223372036854775808", std::nullopt},  // one past the largest 64-bit value
        {"1.99999999999999999999999", std::nullopt},
        {"\xd9\xa3", std::nullopt},      // ARABIC-INDIC DIGIT THREE is a digit, but not ASCII
        {"\xef\xbc\x91", std::nullopt},  // FULLWIDTH DIGIT ONE
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AppVersionPolicy::components(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(AppVersionPolicyTest, OlderComparesNumericallyPositionByPosition) {
    const struct {
        const char* left;
        const char* right;
        bool older;
    } cases[] = {
        {"1.4", "1.4.0.0", false}, {"1.4", "1.4.0.1", true},
        {"1.9", "1.10", true},     {"1.10", "1.9", false},
        {"2", "10", true},         {"1.2.3", "1.2.3", false},
        {"1.3", "1.2.9.9", false}, {"0", "0.0.0.1", true},
        {"1.x", "2", false},  // an invalid side is never older nor newer
        {"1", "2.x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " < " + c.right);
        EXPECT_EQ(AppVersionPolicy::isOlder(QString::fromUtf8(c.left), QString::fromUtf8(c.right)),
                  c.older);
    }
}

TEST(AppVersionPolicyTest, DecisionsForAnInstalledVersion) {
    const struct {
        const char* installed;
        const char* minimum;
        const char* latest;
        std::optional<QString> link;
        bool requires_;
        bool newer;
        bool enforce;
    } cases[] = {
        {"1.4", "1.4.0.0", "1.4", QStringLiteral("https://e.com/d"), false, false, false},
        {"1.4", "1.4.0.1", "1.4.0.1", QStringLiteral("https://e.com/d"), true, true, true},
        {"1.10", "1.0", "1.9", QStringLiteral("https://e.com/d"), false, false, false},
        {"1.9", "1.0", "1.10", QStringLiteral("https://e.com/d"), false, true, false},
        // A latest version that is not a version cannot announce anything by itself...
        {"1.0", "1.0", "latest", QStringLiteral("https://e.com/d"), false, false, false},
        // ...but a required update still counts as a newer version.
        {"1.0", "2.0", "latest", QStringLiteral("https://e.com/d"), true, true, true},
        // An installed version that is not a version never requires an update.
        {"dev", "2.0", "3.0", QStringLiteral("https://e.com/d"), false, false, false},
        {"1.0", "2..0", "3.0", QStringLiteral("https://e.com/d"), false, true, false},
        // Without a usable link nothing is enforced.
        {"1.0", "2.0", "2.0", std::nullopt, true, true, false},
        {"1.0", "2.0", "2.0", QStringLiteral("http://e.com/d"), true, true, false},
        {"1.0", "2.0", "2.0", QStringLiteral("https:///d"), true, true, false},
        // A capitalised scheme is still a usable https link.
        {"1.0", "2.0", "2.0", QStringLiteral("HTTPS://e.com/d"), true, true, true},
        // The fallback installed version "0" is older than any minimum above 0.0.0.0.
        {"0", "0.0.0.1", "1", QStringLiteral("https://e.com/d"), true, true, true},
        {"0", "0.0", "1", QStringLiteral("https://e.com/d"), false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " vs min " + c.minimum + " latest " + c.latest);
        const AppVersionPolicy policy = policyWith(c.minimum, c.latest, c.link);
        const QString installed = QString::fromUtf8(c.installed);
        EXPECT_EQ(policy.requiresUpdate(installed), c.requires_);
        EXPECT_EQ(policy.hasNewerVersion(installed), c.newer);
        EXPECT_EQ(policy.shouldEnforceUpdate(installed), c.enforce);
    }
}

TEST(AppVersionPolicyTest, DecodesTheBackendAnswer) {
    const auto decoded = AppVersionPolicy::fromJson(
        R"({"latest_version":"1.6.0","minimum_supported_version":"1.2",)"
        R"("download_url":"https://downloads.example.com/VembaKrolt-1.6.0.tar.gz",)"
        R"("update_message":"  Faster sync.\n","extra":1})");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->latestVersion, QStringLiteral("1.6.0"));
    EXPECT_EQ(decoded->minimumSupportedVersion, QStringLiteral("1.2"));
    EXPECT_EQ(decoded->downloadURL,
              QStringLiteral("https://downloads.example.com/VembaKrolt-1.6.0.tar.gz"));
    EXPECT_EQ(decoded->updateMessage, QStringLiteral("  Faster sync.\n"));  // exactly as received
    EXPECT_TRUE(decoded->hasValidMinimumVersion());

    // Writing and reading again gives the same policy; empty optional keys are left out.
    const auto encoded = decoded->toJson();
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(AppVersionPolicy::fromJson(*encoded), *decoded);

    const AppVersionPolicy bare = policyWith("1", "2", std::nullopt);
    const auto bareJson = nlohmann::json::parse(bare.toJson().value().toStdString());
    EXPECT_EQ(bareJson,
              nlohmann::json::parse(R"({"latest_version":"2","minimum_supported_version":"1"})"));
}

TEST(AppVersionPolicyTest, DecodingFailsOnlyOnMissingVersionsOrWrongTypes) {
    const struct {
        const char* json;
        bool decodes;
    } cases[] = {
        {R"({"latest_version":"2","minimum_supported_version":"1"})", true},
        {R"({"latest_version":"2","minimum_supported_version":"1","download_url":null,)"
         R"("update_message":null})",
         true},
        // An invalid minimum still decodes; the store rejects it separately.
        {R"({"latest_version":"2","minimum_supported_version":"1..2"})", true},
        {R"({"minimum_supported_version":"1"})", false},
        {R"({"latest_version":"2"})", false},
        {R"({"latest_version":2,"minimum_supported_version":"1"})", false},
        {R"({"latest_version":"2","minimum_supported_version":null})", false},
        {R"({"latest_version":"2","minimum_supported_version":"1","download_url":5})", false},
        {R"({"latest_version":"2","minimum_supported_version":"1","update_message":[]})", false},
        {R"([])", false},
        {R"("1.0")", false},
        {R"({"latest_version":"2","minimum_supported_version":"1")", false},
        {"", false},
        {"\xff\xfe", false},
        {"{\"latest_version\":\"\xc3\x28\",\"minimum_supported_version\":\"1\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(AppVersionPolicy::fromJson(QByteArray(c.json)).has_value(), c.decodes);
    }
}

TEST(AppVersionPolicyTest, DownloadLinksThatAreNotUsableAreDroppedWithoutFailing) {
    const struct {
        const char* link;
        bool kept;
    } cases[] = {
        {"https://example.com/d", true},
        {"HTTPS://example.com/d", true},  // the scheme is checked without regard to case
        {"https://user@example.com:8443/d?x=1#y", true},
        {"http://example.com/d", false},
        {"ftp://example.com/d", false},
        {"https:///d", false},  // no host
        {"https:example.com", false},
        {"   ", false},
        {"", false},
        {" https://example.com/d", false},  // the text as received must parse, spaces included
        {"https://example.com/d\n", false},
        {"https://exa mple.com/d", false},
        {"/relative/path", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        nlohmann::json object = {
            {"latest_version", "2"}, {"minimum_supported_version", "1"}, {"download_url", c.link}};
        const auto decoded = AppVersionPolicy::fromJson(QByteArray::fromStdString(object.dump()));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->downloadURL.has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(*decoded->downloadURL, QString::fromUtf8(c.link));
        }
    }
}

TEST(AppVersionPolicyTest, OnlyAnExactLowerCaseHttpsLinkWithAHostMayBeOpened) {
    const struct {
        const char* text;
        bool opens;
    } cases[] = {
        {"https://example.com/VembaKrolt.tar.gz", true},
        {"HTTPS://example.com/d", false},
        {"Https://example.com/d", false},
        {"http://example.com/d", false},
        {"https:///d", false},
        {"https:example.com", false},
        {"https://", false},
        {" https://example.com/d", false},
        {"file:///etc/passwd", false},
        {"vembakrolt://auth/callback", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = AppVersionPolicy::openableUpdateLink(QString::fromUtf8(c.text));
        EXPECT_EQ(url.has_value(), c.opens);
        if (url) {
            EXPECT_EQ(url->host(), QStringLiteral("example.com"));
        }
        EXPECT_EQ(policyWith("1", "2", QString::fromUtf8(c.text)).hasExactHttpsDownloadURL(),
                  c.opens);
    }
}

}  // namespace
}  // namespace vk::test
