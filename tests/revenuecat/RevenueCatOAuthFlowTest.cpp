#include "revenuecat/Pkce.h"
#include "revenuecat/RevenueCatOAuthFlow.h"
#include "revenuecat/RevenueCatOAuthTestSupport.h"
#include "revenuecat/RevenueCatReportingClient.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vk::test {
namespace {

using json = nlohmann::json;
using Error = RevenueCatOAuthError;

TEST(PkceTest, MatchesTheKnownAnswerOfTheStandard) {
    // The code verifier and S256 challenge published with PKCE itself.
    EXPECT_EQ(pkce::codeChallenge(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").toStdString(),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // URL-safe alphabet, no padding: 0xfb 0xff gives "+/8=" in standard base64.
    EXPECT_EQ(pkce::base64Url(QByteArray("\xfb\xff", 2)).toStdString(), "-_8");
}

struct QueryPair {
    std::string name;
    std::optional<std::string> value;
};

std::vector<QueryPair> queryPairs(const QUrl& url) {
    std::vector<QueryPair> pairs;
    for (const QByteArray& piece : url.query(QUrl::FullyEncoded).toLatin1().split('&')) {
        const qsizetype equals = piece.indexOf('=');
        pairs.push_back(
            {QUrl::fromPercentEncoding(piece.left(equals < 0 ? piece.size() : equals))
                 .toStdString(),
             equals < 0
                 ? std::nullopt
                 : std::optional(QUrl::fromPercentEncoding(piece.mid(equals + 1)).toStdString())});
    }
    return pairs;
}

TEST(RevenueCatOAuthFlowTest, AuthorizeEndpointIsTheOAuthPathOnTheApiHost) {
    const QUrl endpoint = RevenueCatOAuthFlow::authorizeEndpoint();
    const QUrl api(QString(RevenueCatReportingClient::apiOrigin));
    EXPECT_EQ(endpoint.scheme(), u"https"_qs);
    EXPECT_EQ(endpoint.host(), api.host());
    EXPECT_EQ(endpoint.port(), -1);
    EXPECT_EQ(endpoint.path(), u"/oauth2/authorize"_qs);
    EXPECT_FALSE(endpoint.hasQuery());

    const auto authorization = RevenueCatOAuthFlow::makeAuthorization(
        u"client-1"_qs, RevenueCatOAuthFlow::appCallbackURI(), t0);
    ASSERT_TRUE(authorization.has_value());
    EXPECT_EQ(authorization->url.adjusted(QUrl::RemoveQuery), endpoint);
}

TEST(RevenueCatOAuthFlowTest, AuthorizationUrlCarriesTheSevenItemsInOrder) {
    const auto authorization = RevenueCatOAuthFlow::makeAuthorization(
        u"client-1"_qs, RevenueCatOAuthFlow::appCallbackURI(), t0);
    ASSERT_TRUE(authorization.has_value());
    const RevenueCatOAuthTransaction& transaction = authorization->transaction;
    const QString challenge = pkce::codeChallenge(transaction.codeVerifier);

    const QString expected =
        u"https://api.revenuecat.com/oauth2/authorize?client_id=client-1&response_type=code"
        "&redirect_uri=vembakrolt%3A%2F%2Frevenuecat%2Foauth"
        "&scope=charts_metrics%3Acharts%3Aread%20charts_metrics%3Aoverview%3Aread"
        "%20customer_information%3Acustomers%3Aread%20customer_information%3Asubscriptions%3Aread"
        "%20project_configuration%3Aapps%3Aread%20project_configuration%3Aprojects%3Aread"
        "&state="_qs +
        transaction.state + u"&code_challenge="_qs + challenge + u"&code_challenge_method=S256"_qs;
    EXPECT_EQ(authorization->url.toString(QUrl::FullyEncoded).toStdString(),
              expected.toStdString());

    const std::vector<QueryPair> pairs = queryPairs(authorization->url);
    std::vector<std::string> names;
    for (const QueryPair& pair : pairs) {
        names.push_back(pair.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "scope",
                                        "state", "code_challenge", "code_challenge_method"}));
    ASSERT_EQ(pairs.size(), 7U);
    EXPECT_EQ(pairs[2].value, "vembakrolt://revenuecat/oauth");
    EXPECT_EQ(pairs[3].value,
              "charts_metrics:charts:read charts_metrics:overview:read "
              "customer_information:customers:read customer_information:subscriptions:read "
              "project_configuration:apps:read project_configuration:projects:read");

    EXPECT_EQ(transaction.redirectURI, RevenueCatOAuthFlow::appCallbackURI());
    EXPECT_EQ(transaction.createdAt, t0);
}

TEST(RevenueCatOAuthFlowTest, EachAuthorizationHasItsOwnStateAndVerifier) {
    const auto first =
        RevenueCatOAuthFlow::makeAuthorization(u"c"_qs, RevenueCatOAuthFlow::appCallbackURI(), t0);
    const auto second =
        RevenueCatOAuthFlow::makeAuthorization(u"c"_qs, RevenueCatOAuthFlow::appCallbackURI(), t0);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());

    const QRegularExpression base64Url(u"^[A-Za-z0-9_-]{43}$"_qs);
    for (const auto* authorization : {&*first, &*second}) {
        EXPECT_TRUE(base64Url.match(authorization->transaction.state).hasMatch());
        EXPECT_TRUE(base64Url.match(authorization->transaction.codeVerifier).hasMatch());
        EXPECT_NE(authorization->transaction.state, authorization->transaction.codeVerifier);
    }
    EXPECT_NE(first->transaction.state, second->transaction.state);
    EXPECT_NE(first->transaction.codeVerifier, second->transaction.codeVerifier);
}

TEST(RevenueCatOAuthFlowTest, ClientIdentifierIsBoundedInPerceivedCharacters) {
    const QUrl redirect = RevenueCatOAuthFlow::appCallbackURI();
    const auto errorOf = [&](const QString& clientID) -> std::optional<Error> {
        const auto result = RevenueCatOAuthFlow::makeAuthorization(clientID, redirect, t0);
        return result ? std::nullopt : std::optional(result.error());
    };
    EXPECT_EQ(errorOf(QString(512, u'x')), std::nullopt);
    // "e" with a combining accent is one character in two UTF-16 units.
    EXPECT_EQ(errorOf(QString(u"e\u0301"_qs).repeated(512)), std::nullopt);
    EXPECT_EQ(errorOf(QString(513, u'x')), Error::invalidClientID);
    EXPECT_EQ(errorOf(QString()), Error::invalidClientID);
    EXPECT_EQ(
        RevenueCatOAuthFlow::makeAuthorization(u"c"_qs, QUrl(u"https://example.com:8443/cb"_qs), t0)
            .error(),
        Error::invalidRedirectURI);
}

TEST(RevenueCatOAuthFlowTest, RedirectUriRules) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"vembakrolt://revenuecat/oauth", true},
        {"https://example.com/oauth/callback", true},
        {"https://example.com:443/oauth/callback", false},
        {"https:///oauth/callback", false},
        {"https://example.com/oauth/callback#done", false},
        {"https://user@example.com/oauth/callback", false},
        {"https://user:secret@example.com/oauth/callback", false},
        {"vembakrolt://revenuecat/oauth#x", false},
        {"vembakrolt://@revenuecat/oauth", false},
        {"relative/path", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(RevenueCatOAuthFlow::isValidRedirectURI(QUrl(QString::fromUtf8(text))), valid)
            << text;
    }
}

// The callback checks, in the order that decides between several failing ones.
struct CallbackCase {
    const char* name;
    QString callback;  // "{state}" stands for the transaction's state
    double ageSeconds = 0;
    std::variant<QString, Error> expected;
    QUrl transactionRedirect = RevenueCatOAuthFlow::appCallbackURI();

    friend void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }
};

const QString goodState = u"Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4cXV1eHF1dXg"_qs;

class RevenueCatOAuthCallbackTest : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(RevenueCatOAuthCallbackTest, ChecksTheCallback) {
    const CallbackCase& c = GetParam();
    const RevenueCatOAuthTransaction transaction{goodState, u"verifier"_qs, c.transactionRedirect,
                                                 t0};
    QString text = c.callback;
    text.replace(u"{state}"_qs, goodState);
    const QUrl callback = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    const QDateTime now = t0.addMSecs(static_cast<qint64>(c.ageSeconds * 1000));

    const auto result = RevenueCatOAuthFlow::authorizationCode(callback, transaction, now);
    if (const auto* code = std::get_if<QString>(&c.expected)) {
        ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(result.error());
        EXPECT_EQ(result->toStdString(), code->toStdString());
    } else {
        ASSERT_FALSE(result.has_value()) << "returned a code";
        EXPECT_EQ(result.error(), std::get<Error>(c.expected));
    }
}

const QString code4096 = QString(4096, u'c');
const QString code4097 = QString(4097, u'c');

INSTANTIATE_TEST_SUITE_P(
    Table, RevenueCatOAuthCallbackTest,
    ::testing::Values(
        CallbackCase{"valid", u"vembakrolt://revenuecat/oauth?code=abc&state={state}"_qs, 10,
                     u"abc"_qs},
        CallbackCase{"exactly600s", u"vembakrolt://revenuecat/oauth?code=abc&state={state}"_qs, 600,
                     u"abc"_qs},
        CallbackCase{"after600s", u"vembakrolt://revenuecat/oauth?code=abc&state={state}"_qs, 600.5,
                     Error::expiredTransaction},
        CallbackCase{"beforeCreation", u"vembakrolt://revenuecat/oauth?code=abc&state={state}"_qs,
                     -1, Error::expiredTransaction},
        CallbackCase{"schemeAndHostInOtherCase",
                     u"VembaKrolt://RevenueCat/oauth?code=abc&state={state}"_qs, 0, u"abc"_qs},
        CallbackCase{"pathInOtherCase", u"vembakrolt://revenuecat/OAuth?code=abc&state={state}"_qs,
                     0, Error::invalidCallback},
        CallbackCase{"otherHost", u"vembakrolt://auth/oauth?code=abc&state={state}"_qs, 0,
                     Error::invalidCallback},
        CallbackCase{"fragment", u"vembakrolt://revenuecat/oauth?code=abc&state={state}#x"_qs, 0,
                     Error::invalidCallback},
        CallbackCase{"explicitPort", u"vembakrolt://revenuecat:80/oauth?code=abc&state={state}"_qs,
                     0, Error::invalidCallback},
        CallbackCase{"user", u"vembakrolt://me@revenuecat/oauth?code=abc&state={state}"_qs, 0,
                     Error::invalidCallback},
        CallbackCase{"transactionRedirectRefused",
                     u"vembakrolt://revenuecat/oauth?code=abc&state={state}"_qs, 0,
                     Error::invalidCallback, QUrl(u"https://example.com:8443/cb"_qs)},
        CallbackCase{"noQuery", u"vembakrolt://revenuecat/oauth"_qs, 0, Error::invalidCallback},
        CallbackCase{"emptyQuery", u"vembakrolt://revenuecat/oauth?"_qs, 0, Error::stateMismatch},
        CallbackCase{"stateTwiceBothRight",
                     u"vembakrolt://revenuecat/oauth?code=abc&state={state}&state={state}"_qs, 0,
                     Error::invalidCallback},
        CallbackCase{"codeTwice",
                     u"vembakrolt://revenuecat/oauth?code=abc&code=abc&state={state}"_qs, 0,
                     Error::invalidCallback},
        CallbackCase{"errorDescriptionTwice",
                     u"vembakrolt://revenuecat/oauth?code=abc&state={state}"
                     "&error_description=a&error_description=b"_qs,
                     0, Error::invalidCallback},
        CallbackCase{"stateMissing", u"vembakrolt://revenuecat/oauth?code=abc"_qs, 0,
                     Error::stateMismatch},
        CallbackCase{"stateWithoutValue", u"vembakrolt://revenuecat/oauth?code=abc&state"_qs, 0,
                     Error::stateMismatch},
        CallbackCase{"stateDiffersInLastCharacter",
                     u"vembakrolt://revenuecat/oauth?code=abc&state={state}y"_qs, 0,
                     Error::stateMismatch},
        CallbackCase{"wrongStateWithError",
                     u"vembakrolt://revenuecat/oauth?error=access_denied&state=other"_qs, 0,
                     Error::stateMismatch},
        CallbackCase{"errorWithCode",
                     u"vembakrolt://revenuecat/oauth?code=abc&error=access_denied&state={state}"_qs,
                     0, Error::authorizationDenied},
        CallbackCase{"errorWithEmptyValue",
                     u"vembakrolt://revenuecat/oauth?code=abc&error=&state={state}"_qs, 0,
                     Error::authorizationDenied},
        CallbackCase{"errorWithoutValue",
                     u"vembakrolt://revenuecat/oauth?code=abc&error&state={state}"_qs, 0,
                     u"abc"_qs},
        CallbackCase{"codePercentEncoded",
                     u"vembakrolt://revenuecat/oauth?code=a%2Bb+c&state={state}"_qs, 0,
                     u"a+b+c"_qs},
        CallbackCase{"code4096", u"vembakrolt://revenuecat/oauth?state={state}&code="_qs + code4096,
                     0, code4096},
        CallbackCase{"code4097", u"vembakrolt://revenuecat/oauth?state={state}&code="_qs + code4097,
                     0, Error::invalidCallback},
        CallbackCase{"codeEmpty", u"vembakrolt://revenuecat/oauth?code=&state={state}"_qs, 0,
                     Error::invalidCallback},
        CallbackCase{"codeMissing", u"vembakrolt://revenuecat/oauth?state={state}"_qs, 0,
                     Error::invalidCallback}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A token answer with every member right; cases change one thing.
json goodAnswer() {
    return {{"access_token", "at-1"},
            {"token_type", "Bearer"},
            {"expires_in", 3600},
            {"refresh_token", "rt-1"},
            {"scope",
             "project_configuration:projects:read project_configuration:apps:read "
             "charts_metrics:charts:read charts_metrics:overview:read "
             "customer_information:customers:read customer_information:subscriptions:read"}};
}

QByteArray bytesOf(const json& value) {
    return QByteArray::fromStdString(value.dump());
}

std::optional<Error> tokenErrorOf(const QByteArray& data) {
    const auto result = RevenueCatOAuthFlow::decodeTokenResponse(data, t0);
    return result ? std::nullopt : std::optional(result.error());
}

TEST(RevenueCatOAuthFlowTest, DecodesAValidTokenAnswer) {
    json answer = goodAnswer();
    answer["token_type"] = "bearer";
    // Tabs and line breaks separate scopes too; more scopes than needed are fine, and the text
    // is kept as received.
    const std::string scope =
        "charts_metrics:charts:read\tcharts_metrics:overview:read\n"
        "customer_information:customers:read  customer_information:subscriptions:read\r\n"
        "project_configuration:apps:read project_configuration:projects:read extra:scope";
    answer["scope"] = scope;
    answer["unknown_member"] = 1;

    const auto tokens = RevenueCatOAuthFlow::decodeTokenResponse(bytesOf(answer), t0);
    ASSERT_TRUE(tokens.has_value()) << ::testing::PrintToString(tokens.error());
    EXPECT_TRUE(tokens->accessToken == u"at-1"_qs);
    EXPECT_TRUE(tokens->refreshToken == u"rt-1"_qs);
    EXPECT_EQ(tokens->accessTokenExpiresAt, t0.addSecs(3600));
    EXPECT_EQ(tokens->grantedScopes.toStdString(), scope);
}

TEST(RevenueCatOAuthFlowTest, RefusesTokenAnswersOutsideTheirBounds) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::optional<Error> expected;
    };
    const std::vector<Case> cases = {
        {"lifetime one second", [](json& a) { a["expires_in"] = 1; }, std::nullopt},
        {"lifetime 365 days", [](json& a) { a["expires_in"] = 31'536'000; }, std::nullopt},
        {"lifetime zero", [](json& a) { a["expires_in"] = 0; }, Error::invalidTokenResponse},
        {"lifetime negative", [](json& a) { a["expires_in"] = -1; }, Error::invalidTokenResponse},
        {"lifetime 365 days + 1 s", [](json& a) { a["expires_in"] = 31'536'001; },
         Error::invalidTokenResponse},
        {"lifetime fractional", [](json& a) { a["expires_in"] = 3600.5; },
         Error::invalidTokenResponse},
        {"lifetime as text", [](json& a) { a["expires_in"] = "3600"; },
         Error::invalidTokenResponse},
        // Beyond 64-bit signed: must be refused, not wrapped round into a small number.
        {"lifetime 2^64 - 1", [](json& a) { a["expires_in"] = UINT64_MAX; },
         Error::invalidTokenResponse},
        {"lifetime 2^63", [](json& a) { a["expires_in"] = std::uint64_t{1} << 63; },
         Error::invalidTokenResponse},
        {"other token type", [](json& a) { a["token_type"] = "MAC"; }, Error::invalidTokenResponse},
        {"empty access token", [](json& a) { a["access_token"] = ""; },
         Error::invalidTokenResponse},
        {"access token 8192", [](json& a) { a["access_token"] = std::string(8192, 'a'); },
         std::nullopt},
        {"access token 8193", [](json& a) { a["access_token"] = std::string(8193, 'a'); },
         Error::invalidTokenResponse},
        {"refresh token 8193", [](json& a) { a["refresh_token"] = std::string(8193, 'r'); },
         Error::invalidTokenResponse},
        {"refresh token missing", [](json& a) { a.erase("refresh_token"); },
         Error::invalidTokenResponse},
        {"scope null", [](json& a) { a["scope"] = nullptr; }, Error::invalidTokenResponse},
        {"one scope missing",
         [](json& a) {
             a["scope"] =
                 "project_configuration:projects:read project_configuration:apps:read "
                 "charts_metrics:charts:read charts_metrics:overview:read "
                 "customer_information:customers:read";
         },
         Error::scopeMismatch},
        {"wrong type and too few scopes",
         [](json& a) {
             a["token_type"] = "MAC";
             a["scope"] = "";
         },
         Error::invalidTokenResponse},
    };
    for (const Case& c : cases) {
        json answer = goodAnswer();
        c.change(answer);
        EXPECT_EQ(tokenErrorOf(bytesOf(answer)), c.expected) << c.name;
    }
    // The answer exactly as the parser sees it: the 64-bit edge and malformed documents.
    for (const char* lifetime : {"9223372036854775808", "18446744073709551616", "1e30", "-1e30"}) {
        std::string answer = bytesOf(goodAnswer()).toStdString();
        answer.replace(answer.find("3600"), 4, lifetime);
        EXPECT_EQ(tokenErrorOf(QByteArray::fromStdString(answer)), Error::invalidTokenResponse)
            << lifetime;
    }
    EXPECT_EQ(tokenErrorOf("{\"access_token\":"), Error::invalidTokenResponse);
    EXPECT_EQ(tokenErrorOf("[]"), Error::invalidTokenResponse);
    EXPECT_EQ(tokenErrorOf(""), Error::invalidTokenResponse);
}

}  // namespace
}  // namespace vk::test
