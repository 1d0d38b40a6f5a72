/*
 * Builds the browser request for an authorisation and judges the answers to it, reporting failures
 * as values in std::expected. makeAuthorization puts the state and code challenge of a new
 * transaction into the URL and returns both; the caller keeps the transaction and passes it to
 * callbackCarriesState and authorizationCode, which hold the callback against it.
 * decodeTokenResponse turns the JSON of an exchange or a renewal into a grant with an absolute
 * expiry. The helpers in the unnamed namespace split the query by hand, measure text and read
 * typed JSON members, leaving the judgement of the values to the class methods.
 */
#include "revenuecat/RevenueCatOAuthFlow.h"

#include "platform/Crypto.h"
#include "revenuecat/Pkce.h"

#include <QChar>
#include <QSet>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vk {

namespace {

using json = nlohmann::json;

// Counts user-perceived characters (grapheme clusters), stopping once the count exceeds `cap`,
// so that an oversized value costs no more than the bound it breaks.
qsizetype perceivedLength(const QString& text, qsizetype cap) {
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at position 0, so a successful move passes one cluster: "e" followed by a
    // combining accent takes one move and counts 1, though it holds two QChars.
    while (finder.toNextBoundary() != -1) {
        ++count;
        // With a cap of 512 the count stops at 513. The result is therefore good for the test
        // "longer than cap" but is not the true length of a longer text.
        if (count > cap) {
            break;
        }
    }
    return count;
}

bool hasUserOrPassword(const QUrl& url) {
    // A bare "@" before the host leaves an empty but present user part, which counts too.
    return !url.userInfo(QUrl::FullyEncoded).isNull();
}

struct QueryItem {
    QString name;
    std::optional<QString> value;  // absent when the item has no "="
};

// The callback's query items as written. QUrlQuery cannot tell "error" from "error=", and the
// difference matters: an "error" item with any value, even an empty one, is a denial.
std::vector<QueryItem> queryItems(const QUrl& url) {
    std::vector<QueryItem> items;
    // Split while still encoded: an "&" or "=" inside a value is written %26 or %3D here and must
    // not act as a separator. The encoded form is plain ASCII, so toLatin1 loses nothing.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    // Splitting an empty array gives one empty piece, which would turn into an item without a
    // name.
    if (query.isEmpty()) {
        return items;
    }
    for (const QByteArray& piece : query.split('&')) {
        // The first "=" divides the item, so "a=b=c" reads as name "a" and value "b=c". Names are
        // decoded too, so "%73tate=x" counts as "state". A "+" stays a plus sign.
        const qsizetype equals = piece.indexOf('=');
        QueryItem item;
        if (equals < 0) {
            item.name = QUrl::fromPercentEncoding(piece);
        } else {
            item.name = QUrl::fromPercentEncoding(piece.left(equals));
            item.value = QUrl::fromPercentEncoding(piece.mid(equals + 1));
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Percent-encodes everything outside the unreserved characters, so a space goes out as %20 and
// "+", "&" and "=" in a value can never be read as query syntax.
QByteArray queryValue(const QString& value) {
    return QUrl::toPercentEncoding(value);
}

// A missing key, a null and a value of another type all read as absent. An empty string is a
// value, so callers that need text must test for it.
std::optional<QString> stringMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// "expires_in" must be a JSON integer. Its conversion to 64 bits is checked: a number beyond the
// signed range (the parser keeps those as unsigned) is refused rather than wrapped round.
std::optional<std::int64_t> integerMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    // The parser stores non-negative integers as unsigned and negative ones as signed: 3600 takes
    // this branch and -5 the next. This test must come first, because is_number_integer is true
    // for unsigned numbers as well. 3600.0 is a floating-point number and fails both.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) {
        return found->get<std::int64_t>();
    }
    return std::nullopt;
}

// The members of a token answer, present and of the right type but not yet judged. Token type,
// lengths, lifetime and scopes are checked in decodeTokenResponse.
struct TokenResponse {
    QString accessToken;
    QString tokenType;
    std::int64_t expiresIn = 0;
    QString refreshToken;
    QString scope;
};

std::optional<TokenResponse> parseTokenResponse(const QByteArray& data) {
    try {
        const json object = json::parse(data.begin(), data.end());
        if (!object.is_object()) {
            return std::nullopt;
        }
        auto accessToken = stringMember(object, "access_token");
        auto tokenType = stringMember(object, "token_type");
        const auto expiresIn = integerMember(object, "expires_in");
        auto refreshToken = stringMember(object, "refresh_token");
        auto scope = stringMember(object, "scope");
        // The grant is taken whole or not at all: an answer without a new refresh token is refused
        // even when its access token is there.
        if (!accessToken || !tokenType || !expiresIn || !refreshToken || !scope) {
            return std::nullopt;
        }
        return TokenResponse{std::move(*accessToken), std::move(*tokenType), *expiresIn,
                             std::move(*refreshToken), std::move(*scope)};
    } catch (const json::exception&) {
        // The parser's message may quote the answer, which holds tokens: drop it.
        return std::nullopt;
    }
}

// Splits at any white space and drops empty pieces and duplicates: "a  b a" gives the set of "a"
// and "b".
QSet<QString> scopeSet(const QString& scope) {
    QSet<QString> scopes;
    QString current;
    for (const QChar c : scope) {
        if (c.isSpace()) {
            if (!current.isEmpty()) {
                scopes.insert(current);
                current.clear();
            }
        } else {
            current.append(c);
        }
    }
    // The last scope usually has no space after it to end it, so it is added here.
    if (!current.isEmpty()) {
        scopes.insert(current);
    }
    return scopes;
}

}  // namespace

QUrl RevenueCatOAuthFlow::authorizeEndpoint() {
    return QUrl(QString(authorizeEndpointText), QUrl::StrictMode);
}

QUrl RevenueCatOAuthFlow::appCallbackURI() {
    return QUrl(QString(appCallbackURIText), QUrl::StrictMode);
}

const QStringList& RevenueCatOAuthFlow::requiredScopes() {
    static const QStringList scopes = [] {
        QStringList list{
            QStringLiteral("project_configuration:projects:read"),
            QStringLiteral("project_configuration:apps:read"),
            QStringLiteral("charts_metrics:charts:read"),
            QStringLiteral("charts_metrics:overview:read"),
            QStringLiteral("customer_information:customers:read"),
            QStringLiteral("customer_information:subscriptions:read"),
        };
        // Sorting makes the "scope" parameter independent of the order in which the literals stand
        // above: the two charts_metrics scopes come first, the project_configuration ones last.
        list.sort(Qt::CaseSensitive);
        return list;
    }();
    return scopes;
}

std::expected<RevenueCatOAuthAuthorization, RevenueCatOAuthError>
RevenueCatOAuthFlow::makeAuthorization(const QString& clientID, const QUrl& redirectURI,
                                       const QDateTime& now) {
    if (clientID.isEmpty() || perceivedLength(clientID, maxClientIDLength) > maxClientIDLength) {
        return std::unexpected(RevenueCatOAuthError::invalidClientID);
    }
    // The redirect URI is not checked in this method; create() reports a refused one, and its
    // error goes to the caller unchanged.
    auto transaction = RevenueCatOAuthTransaction::create(redirectURI, now);
    if (!transaction) {
        return std::unexpected(transaction.error());
    }
    // The URL gets the challenge alone. The verifier stays in the transaction until the code is
    // exchanged, which is what ties that exchange to this request.
    const QString challenge = pkce::codeChallenge(transaction->codeVerifier);

    const std::pair<const char*, QString> items[] = {
        {"client_id", clientID},
        {"response_type", QStringLiteral("code")},
        {"redirect_uri", redirectURI.toString(QUrl::FullyEncoded)},
        {"scope", requiredScopes().join(QLatin1Char(' '))},
        {"state", transaction->state},
        {"code_challenge", challenge},
        {"code_challenge_method", QStringLiteral("S256")},
    };
    // The names above are appended as they are and so must need no encoding; the values go through
    // queryValue. Any query is removed from the endpoint first, because the first item brings its
    // own "?": the result reads "?client_id=...&response_type=code&...".
    QByteArray encoded = authorizeEndpoint().toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    char separator = '?';
    for (const auto& [name, value] : items) {
        encoded.append(separator).append(name).append('=').append(queryValue(value));
        separator = '&';
    }
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        return std::unexpected(RevenueCatOAuthError::invalidAuthorizationURL);
    }
    return RevenueCatOAuthAuthorization{url, std::move(*transaction)};
}

// For schemes other than https neither host nor port is looked at, which lets an application's own
// scheme through with whatever host part it uses.
bool RevenueCatOAuthFlow::isValidRedirectURI(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    // QUrl keeps schemes in lower case, so "HTTPS" is held to the https rules as well.
    const bool https = url.scheme() == QLatin1StringView("https");
    if (https && url.host().isEmpty()) {
        return false;
    }
    if (hasUserOrPassword(url) || url.hasFragment()) {
        return false;
    }
    if (!https) {
        return true;
    }
    return url.port() == -1;
}

bool RevenueCatOAuthFlow::sameRedirectTarget(const QUrl& callback, const QUrl& expected) {
    if (!callback.isValid() || !expected.isValid()) {
        return false;
    }
    return callback.scheme().toLower() == expected.scheme().toLower() &&
           callback.host().toLower() == expected.host().toLower() &&
           callback.port() == expected.port() &&
           callback.path(QUrl::FullyEncoded) == expected.path(QUrl::FullyEncoded) &&
           !hasUserOrPassword(callback) && !callback.hasFragment();
}

bool RevenueCatOAuthFlow::callbackCarriesState(const QUrl& callbackURL,
                                               const RevenueCatOAuthTransaction& transaction) {
    const std::vector<QueryItem> items = queryItems(callbackURL);
    const QueryItem* state = nullptr;
    for (const QueryItem& item : items) {
        if (item.name == QLatin1StringView("state")) {
            // With two "state" items there is no telling which one counts, so the callback answers
            // no transaction, even if one of them matches.
            if (state != nullptr) {
                return false;
            }
            state = &item;
        }
    }
    // An empty state in the transaction matches nothing; without that test a callback with
    // "state=" would equal it.
    return state != nullptr && state->value && !transaction.state.isEmpty() &&
           crypto::constantTimeEquals(state->value->toUtf8(), transaction.state.toUtf8());
}

std::expected<QString, RevenueCatOAuthError> RevenueCatOAuthFlow::authorizationCode(
    const QUrl& callbackURL, const RevenueCatOAuthTransaction& transaction, const QDateTime& now) {
    if (!isValidRedirectURI(transaction.redirectURI)) {
        return std::unexpected(RevenueCatOAuthError::invalidCallback);
    }
    // Held against this application's own callback, whatever the transaction named.
    if (!sameRedirectTarget(callbackURL, appCallbackURI())) {
        return std::unexpected(RevenueCatOAuthError::invalidCallback);
    }
    // msecsTo gives 0 when either time is invalid, which would pass below as a transaction of age
    // zero.
    if (!now.isValid() || !transaction.createdAt.isValid()) {
        return std::unexpected(RevenueCatOAuthError::expiredTransaction);
    }
    // An age of exactly 600,000 ms is still accepted and 600,001 ms is not. A negative age means
    // the clock was set back since the transaction began, so the real age is unknown and the
    // transaction counts as expired.
    const qint64 ageMs = transaction.createdAt.msecsTo(now);
    if (ageMs < 0 || ageMs > transactionLifetimeSeconds * 1000) {
        return std::unexpected(RevenueCatOAuthError::expiredTransaction);
    }
    if (!callbackURL.hasQuery()) {
        return std::unexpected(RevenueCatOAuthError::invalidCallback);
    }

    const std::vector<QueryItem> items = queryItems(callbackURL);
    const auto first = [&items](QLatin1StringView name) -> const QueryItem* {
        for (const QueryItem& item : items) {
            if (item.name == name) {
                return &item;
            }
        }
        return nullptr;
    };
    // Repeated parameters are refused before any value is used, so first() below finds the sole
    // item of its name. "code=a&code=b" ends here even if the state is right.
    for (const char* name : {"code", "state", "error", "error_description"}) {
        const QLatin1StringView key(name);
        qsizetype count = 0;
        for (const QueryItem& item : items) {
            count += item.name == key ? 1 : 0;
        }
        if (count > 1) {
            return std::unexpected(RevenueCatOAuthError::invalidCallback);
        }
    }

    // The state comes before "error" and "code": a callback that does not belong to this
    // transaction must not be able to report a denial or supply a code.
    const QueryItem* state = first(QLatin1StringView("state"));
    if (state == nullptr || !state->value ||
        !crypto::constantTimeEquals(state->value->toUtf8(), transaction.state.toUtf8())) {
        return std::unexpected(RevenueCatOAuthError::stateMismatch);
    }
    // A denial outranks a code in the same callback: "error=&code=x" gives authorizationDenied.
    const QueryItem* error = first(QLatin1StringView("error"));
    if (error != nullptr && error->value) {
        return std::unexpected(RevenueCatOAuthError::authorizationDenied);
    }
    const QueryItem* code = first(QLatin1StringView("code"));
    if (code == nullptr || !code->value || code->value->isEmpty() ||
        perceivedLength(*code->value, maxCodeLength) > maxCodeLength) {
        return std::unexpected(RevenueCatOAuthError::invalidCallback);
    }
    return *code->value;
}

std::expected<RevenueCatOAuthTokens, RevenueCatOAuthError> RevenueCatOAuthFlow::decodeTokenResponse(
    const QByteArray& data, const QDateTime& now) {
    const auto response = parseTokenResponse(data);
    if (!response) {
        return std::unexpected(RevenueCatOAuthError::invalidTokenResponse);
    }
    if (response->tokenType.compare(QLatin1StringView("Bearer"), Qt::CaseInsensitive) != 0) {
        return std::unexpected(RevenueCatOAuthError::invalidTokenResponse);
    }
    for (const QString* token : {&response->accessToken, &response->refreshToken}) {
        if (token->isEmpty() || perceivedLength(*token, maxTokenLength) > maxTokenLength) {
            return std::unexpected(RevenueCatOAuthError::invalidTokenResponse);
        }
    }
    // Zero and negative lifetimes are refused, and the upper bound also keeps the expiry computed
    // below within a sensible range.
    if (response->expiresIn < 1 || response->expiresIn > maxExpiresInSeconds) {
        return std::unexpected(RevenueCatOAuthError::invalidTokenResponse);
    }
    // Adding seconds to an invalid time gives another invalid time, so the grant would have no
    // usable expiry.
    if (!now.isValid()) {
        return std::unexpected(RevenueCatOAuthError::invalidTokenResponse);
    }
    // Scopes beyond the required ones are accepted; a single missing one refuses the grant.
    const QSet<QString> granted = scopeSet(response->scope);
    for (const QString& scope : requiredScopes()) {
        if (!granted.contains(scope)) {
            return std::unexpected(RevenueCatOAuthError::scopeMismatch);
        }
    }
    // The expiry counts from `now`, the caller's time for the answer: 3600 at 12:00 gives 13:00.
    // The scope text is kept as received, not as the parsed set.
    return RevenueCatOAuthTokens{response->accessToken, response->refreshToken,
                                 now.addSecs(response->expiresIn), response->scope};
}

}  // namespace vk
