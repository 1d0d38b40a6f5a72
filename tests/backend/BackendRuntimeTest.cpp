/*
 * Checks how the backend's address and key are chosen and validated, how the app's sign-in links
 * are told apart, and which of them reach the client. The configuration cases form a table, run as
 * one test per row, each with its own environment and information map, so no row depends on the
 * process's real variables. The link tests use static functions, and the mark for a running web
 * sign-in is shared by the whole process. A test that begins such a session must therefore end it,
 * or later tests in the same process would start with it active.
 */
#include "backend/BackendRuntime.h"

#include "common/FakeBackendClient.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vk::test {
namespace {

using Values = BackendRuntime::ConfiguredValues;

// One row of the table. An environment field without a value leaves the variable unset, which
// differs from a variable set to empty text; an expected field without a value means the
// configuration is refused as a whole.
struct ConfigurationCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores, as GoogleTest demands.
    std::string name;
    std::optional<QString> envUrl;
    std::optional<QString> envKey;
    QVariantMap info;
    std::optional<Values> expected;
};

const QString projectUrl = QStringLiteral("https://abcdefgh.supabase.co");
const QString otherProjectUrl = QStringLiteral("https://zyxwvuts.supabase.co");
const QString sampleKey = QStringLiteral("sb_publishable_0123456789");

// An invalid QVariant leaves its key out of the map, which is how the rows with a missing value
// are made. Any valid variant goes in with its type unchanged, so the number 12345 arrives as a
// number and not as text.
QVariantMap info(const QVariant& url, const QVariant& publishableKey) {
    QVariantMap map;
    if (url.isValid()) {
        map.insert(QStringLiteral("BACKEND_URL"), url);
    }
    if (publishableKey.isValid()) {
        map.insert(QStringLiteral("BACKEND_PUBLISHABLE_KEY"), publishableKey);
    }
    return map;
}

QVariantMap validInfo() {
    return info(projectUrl, sampleKey);
}

// The environment is asked first, for each key separately: a key set there goes together with the
// map's address. A variable that is present but unusable still wins, so the result is a refusal
// and not a fall back to the map's valid value.
std::vector<ConfigurationCase> configurationCases() {
    const QString spacedKey = QStringLiteral("  sb_publishable_spaced \n");
    // The address must begin with lower-case https as written; QUrl lowers the scheme when it
    // parses, so the parsed form alone could not refuse "HTTPS". The host needs a name and a dot
    // before supabase.co: "evilsupabase.co" ends in the right letters but lacks the dot, and
    // "abcdefgh.supabase.co.example.com" has the domain in the wrong place. A key is refused when
    // it is blank or holds the placeholder anywhere, yet spaces around a real key are kept.
    return {
        {"InformationListOnly", {}, {}, validInfo(), Values{projectUrl, sampleKey}},
        {"EnvironmentOnly", projectUrl, sampleKey, {}, Values{projectUrl, sampleKey}},
        {"EnvironmentWinsOverInformationList", otherProjectUrl, QStringLiteral("sb_env"),
         validInfo(), Values{otherProjectUrl, QStringLiteral("sb_env")}},
        {"EachKeyLookedUpOnItsOwn",
         {},
         QStringLiteral("sb_env"),
         validInfo(),
         Values{projectUrl, QStringLiteral("sb_env")}},
        {"EmptyEnvironmentUrlWinsAndFails", QString(), {}, validInfo(), std::nullopt},
        {"InvalidEnvironmentUrlWinsAndFails",
         QStringLiteral("http://abcdefgh.supabase.co"),
         {},
         validInfo(),
         std::nullopt},
        {"MissingUrl", {}, {}, info({}, sampleKey), std::nullopt},
        {"MissingKey", {}, {}, info(projectUrl, {}), std::nullopt},
        {"NumberIsNotText", {}, {}, info(projectUrl, 12345), std::nullopt},
        {"PlainHttp",
         {},
         {},
         info(QStringLiteral("http://abcdefgh.supabase.co"), sampleKey),
         std::nullopt},
        {"SchemeComparedAsExactText",
         {},
         {},
         info(QStringLiteral("HTTPS://abcdefgh.supabase.co"), sampleKey),
         std::nullopt},
        {"BareServiceDomain",
         {},
         {},
         info(QStringLiteral("https://supabase.co"), sampleKey),
         std::nullopt},
        {"OtherDomain",
         {},
         {},
         info(QStringLiteral("https://abcdefgh.supabase.com"), sampleKey),
         std::nullopt},
        {"DomainOnlyAsPrefix",
         {},
         {},
         info(QStringLiteral("https://abcdefgh.supabase.co.example.com"), sampleKey),
         std::nullopt},
        {"DomainWithoutDot",
         {},
         {},
         info(QStringLiteral("https://evilsupabase.co"), sampleKey),
         std::nullopt},
        {"NoHost", {}, {}, info(QStringLiteral("https:/just/a/path"), sampleKey), std::nullopt},
        {"Unparsable",
         {},
         {},
         info(QStringLiteral("https://abc defgh.supabase.co"), sampleKey),
         std::nullopt},
        {"PlaceholderKey",
         {},
         {},
         info(projectUrl, QStringLiteral("REPLACE_WITH_KEY")),
         std::nullopt},
        {"PlaceholderInsideKey",
         {},
         {},
         info(projectUrl, QStringLiteral("sb_REPLACE_WITHmore")),
         std::nullopt},
        {"BlankKey", {}, {}, info(projectUrl, QStringLiteral("  \n\t ")), std::nullopt},
        {"SpacedKeyPassedOnUntrimmed",
         {},
         {},
         info(projectUrl, spacedKey),
         Values{projectUrl, spacedKey}},
        {"UrlWithPathAccepted",
         {},
         {},
         info(projectUrl + QStringLiteral("/"), sampleKey),
         Values{projectUrl + QStringLiteral("/"), sampleKey}},
    };
}

class ConfigurationTest : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(ConfigurationTest, ReadsEnvironmentFirstAndValidates) {
    const ConfigurationCase& c = GetParam();
    QProcessEnvironment environment;
    if (c.envUrl) {
        environment.insert(QStringLiteral("BACKEND_URL"), *c.envUrl);
    }
    if (c.envKey) {
        environment.insert(QStringLiteral("BACKEND_PUBLISHABLE_KEY"), *c.envKey);
    }
    const auto values = BackendRuntime::configuredValues(c.info, environment);
    // Fatal, because the comparisons below read the expected values and may do so only when both
    // sides have them. A row that expects a refusal is finished here.
    ASSERT_EQ(values.has_value(), c.expected.has_value());
    if (values) {
        EXPECT_EQ(values->url, c.expected->url);
        EXPECT_TRUE(values->publishableKey == c.expected->publishableKey);  // keys stay unprinted
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationTest, ::testing::ValuesIn(configurationCases()),
                         [](const auto& testCase) { return testCase.param.name; });

// The three answers expected for one link; at most one of them is true in any row, so no link may
// count as two kinds.
struct MatcherCase {
    const char* url;
    bool recovery;
    bool verification;
    bool oauth;
};

TEST(BackendRuntimeTest, MatchersCompareSchemeHostAndPathOnly) {
    // Query and fragment make no difference, but a longer path, another host, another scheme or a
    // missing host does. In "vembakrolt:/callback" there is no host at all, so the matching path
    // is not enough.
    const MatcherCase cases[] = {
        {"vembakrolt://auth/recovery", true, false, false},
        {"vembakrolt://auth/recovery?code=abc", true, false, false},
        {"vembakrolt://auth/verified?code=abc#type=signup", false, true, false},
        {"vembakrolt://auth/callback?state=s&code=c", false, false, true},
        {"vembakrolt://revenuecat/oauth", false, false, false},
        {"vembakrolt://auth/callback/more", false, false, false},
        {"vembakrolt://other/callback", false, false, false},
        {"https://auth/callback", false, false, false},
        {"vembakrolt:/callback", false, false, false},
    };
    for (const MatcherCase& c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        // Names the link in a failure message, as the same three checks run for every row.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(BackendRuntime::isRecoveryURL(url), c.recovery);
        EXPECT_EQ(BackendRuntime::isEmailVerificationURL(url), c.verification);
        EXPECT_EQ(BackendRuntime::isOAuthCallbackURL(url), c.oauth);
    }
    // These are the bare forms of the links matched above. If one changed without its matcher,
    // links sent to it would come back unrecognised.
    EXPECT_EQ(BackendRuntime::recoveryRedirectURL().toString(), "vembakrolt://auth/recovery");
    EXPECT_EQ(BackendRuntime::emailVerificationRedirectURL().toString(),
              "vembakrolt://auth/verified");
    EXPECT_EQ(BackendRuntime::oauthRedirectURL().toString(), "vembakrolt://auth/callback");
}

// The fake client records what it is handed, in order, so the test can tell which links were
// passed on and when.
TEST(BackendRuntimeTest, HandleAuthUrlRoutesOAuthCallbacksOnlyWithoutRunningWebSignIn) {
    test::FakeBackendClient client;
    const QUrl callback(QStringLiteral("vembakrolt://auth/callback?state=s&code=c"));
    const QUrl recovery(QStringLiteral("vembakrolt://auth/recovery?state=s&code=c"));
    const QUrl verification(QStringLiteral("vembakrolt://auth/verified?state=s&code=c"));
    const QUrl other(QStringLiteral("vembakrolt://revenuecat/oauth?code=c"));

    BackendRuntime::beginOAuthSession();
    EXPECT_TRUE(BackendRuntime::isOAuthSessionActive());
    // While the web session runs, the callback is kept from the client; the same link is passed on
    // once the session has ended.
    BackendRuntime::handleAuthURL(callback, &client);
    EXPECT_TRUE(client.handledCallbackUrls().empty());
    // A recovery link is not the web session's business.
    BackendRuntime::handleAuthURL(recovery, &client);
    BackendRuntime::endOAuthSession();
    EXPECT_FALSE(BackendRuntime::isOAuthSessionActive());

    BackendRuntime::handleAuthURL(callback, &client);
    BackendRuntime::handleAuthURL(verification, &client);
    BackendRuntime::handleAuthURL(other, &client);
    // Two of the five calls reach the client: recovery during the session and the callback after
    // it. The verification link and the unrelated one are not handed over, although both carry a
    // code. The size check is fatal because the lines below index the list.
    ASSERT_EQ(client.handledCallbackUrls().size(), 2U);
    EXPECT_EQ(client.handledCallbackUrls()[0], recovery);
    EXPECT_EQ(client.handledCallbackUrls()[1], callback);

    // Without a client every URL is ignored.
    BackendRuntime::handleAuthURL(callback, nullptr);
    BackendRuntime::handleAuthURL(recovery, nullptr);
}

}  // namespace
}  // namespace vk::test
