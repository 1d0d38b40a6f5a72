/*
 * Connects the application to RevenueCat through the hosted backend and keeps the stored grant
 * usable. connect fetches the configuration, sends the user to the browser, exchanges the code and
 * saves the grant, in that order; refreshIfNeeded answers with the stored grant or renews it, and
 * callers that arrive during a renewal wait for its result. The coroutines hold State by
 * shared_ptr, so they can outlast the service object. Two marks in State link these paths:
 * grantGeneration tells a renewal that a connect or disconnect has overtaken it, and refusedToken
 * makes a token count as expired early. State has no lock, so the calls belong on one thread.
 */
#include "revenuecat/RevenueCatOAuthService.h"

#include "revenuecat/RevenueCatOAuthFlow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <nlohmann/json.hpp>

#include <coroutine>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vk {

namespace {

using json = nlohmann::json;
using Failure = RevenueCatOAuthFailure;
using ServiceError = RevenueCatOAuthServiceError;
using Kind = RevenueCatOAuthServiceError::Kind;
using RenewalResult = RevenueCatOAuthService::Result<std::optional<RevenueCatOAuthTokens>>;

// The result of one renewal, awaited by every caller that arrived while it ran.
class SharedRenewal {
public:
    // Holds the renewal by shared_ptr, because refreshIfNeeded drops State's reference before the
    // waiters run and the result must still be there when they read it.
    struct Awaiter {
        std::shared_ptr<SharedRenewal> renewal;

        // A renewal that has already finished is read at once, without suspending; its waiter list
        // has been worked off and would not be looked at again.
        bool await_ready() const noexcept { return renewal->result_.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { renewal->waiters_.push_back(handle); }
        // Returns a copy, since several waiters read the same result.
        RenewalResult await_resume() const { return *renewal->result_; }
    };

    void complete(RenewalResult result) {
        // Stored before any waiter is scheduled, because await_resume dereferences it unchecked.
        result_ = std::move(result);
        // The list is emptied as it is taken, so a handle is resumed once; resuming a coroutine a
        // second time is undefined behaviour. The timers fire on this thread, which therefore
        // needs a running event loop.
        for (const std::coroutine_handle<> handle : std::exchange(waiters_, {})) {
            // From the event loop, so that no waiter runs inside the finishing renewal.
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }

private:
    std::optional<RenewalResult> result_;
    std::vector<std::coroutine_handle<>> waiters_;
};

// A call of the backend function whose body is a JSON object of string members; everything else
// takes the client's defaults.
BackendFunctionOptions functionCall(
    std::initializer_list<std::pair<const char*, std::string>> members) {
    // Values must be UTF-8, since dump() throws on anything else; utf8() below supplies that from
    // a QString. A single pair gives a body such as {"action":"configuration"}.
    json body = json::object();
    for (const auto& [name, value] : members) {
        body[name] = value;
    }
    const std::string text = body.dump();
    BackendFunctionOptions options;
    // QByteArray copies the bytes here, so the body does not depend on `text`, which ends with
    // this function.
    options.body = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    return options;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The backend's answer as text. fetchConfiguration judges the redirect URI and the token method;
// the client identifier is judged later, in makeAuthorization.
struct OAuthConfiguration {
    QString clientID;
    QString redirectURI;
    QString tokenAuthMethod;
};

// An empty string counts as present, so an empty "client_id" passes decoding and is refused when
// the authorisation URL is built.
std::optional<QString> stringMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// Optional members: absent and null both read as absent; any other type fails the record.
bool optionalStringMember(const json& object, const char* key, std::optional<QString>& out) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    out = QString::fromStdString(found->get<std::string>());
    return true;
}

// Follows the same rule for absent and null lists, but a null inside the list fails it. On failure
// `out` may already hold the elements before the bad one, so the caller must discard it, as
// decodeFunctionError does.
bool optionalStringListMember(const json& object, const char* key, QStringList& out) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return true;
    }
    if (!found->is_array()) {
        return false;
    }
    for (const json& element : *found) {
        if (!element.is_string()) {
            return false;
        }
        out.append(QString::fromStdString(element.get<std::string>()));
    }
    return true;
}

// Valid JSON that is not an object, such as [] or "text", is refused like broken JSON, so callers
// can look up members without a further type check.
std::optional<json> parseObject(const QByteArray& data) {
    try {
        json object = json::parse(data.begin(), data.end());
        if (!object.is_object()) {
            return std::nullopt;
        }
        return object;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<OAuthConfiguration> decodeConfiguration(const QByteArray& data) {
    const auto object = parseObject(data);
    if (!object) {
        return std::nullopt;
    }
    auto clientID = stringMember(*object, "client_id");
    auto redirectURI = stringMember(*object, "redirect_uri");
    auto tokenAuthMethod = stringMember(*object, "token_auth_method");
    if (!clientID || !redirectURI || !tokenAuthMethod) {
        return std::nullopt;
    }
    return OAuthConfiguration{std::move(*clientID), std::move(*redirectURI),
                              std::move(*tokenAuthMethod)};
}

// What the backend function says about a failed call. Only the error code is required; the other
// members stay empty when the answer leaves them out.
struct OAuthFunctionError {
    QString error;
    std::optional<QString> providerError;
    QStringList missingScopes;
    QStringList grantedScopes;
};

std::optional<OAuthFunctionError> decodeFunctionError(const QByteArray& data) {
    const auto object = parseObject(data);
    if (!object) {
        return std::nullopt;
    }
    OAuthFunctionError decoded;
    auto error = stringMember(*object, "error");
    // An optional member of the wrong type voids the whole record, and mapExchangeError then falls
    // back to its general failure instead of using half of an answer.
    if (!error || !optionalStringMember(*object, "provider_error", decoded.providerError) ||
        !optionalStringListMember(*object, "missing_scopes", decoded.missingScopes) ||
        !optionalStringListMember(*object, "granted_scopes", decoded.grantedScopes)) {
        return std::nullopt;
    }
    decoded.error = std::move(*error);
    return decoded;
}

// The comparison is strict: with the margin of 120 s and `now` at 12:00:00, an expiry of 12:02:00
// is too soon and 12:02:01 is enough. A grant with an invalid expiry never passes.
bool outlivesMargin(const RevenueCatOAuthTokens& tokens, const QDateTime& now) {
    return tokens.accessTokenExpiresAt.isValid() && now.isValid() &&
           tokens.accessTokenExpiresAt > now.addSecs(RevenueCatOAuthService::renewalMarginSeconds);
}

}  // namespace

// Everything a running coroutine needs, kept apart from the service so that it can live longer.
// The constructor fills the members by position, so their order is part of the contract.
struct RevenueCatOAuthService::State {
    KeychainRevenueCatTokenStore tokenStore;
    // The router is owned elsewhere; the pointer turns null if it is destroyed while the service
    // or a coroutine still runs.
    QPointer<CallbackUrlRouter> router;
    WebAuthenticationSession::UrlOpener opener;
    std::shared_ptr<const Clock> clock;
    Options options;

    // The running browser sign-in; exists only while the browser is out.
    std::unique_ptr<WebAuthenticationSession> authenticationSession;
    // True for the whole of connect, from the configuration request to the keychain save, and so
    // for longer than authenticationSession exists.
    bool connecting = false;
    // The window the running connection was started from; set only while it runs.
    QPointer<QObject> presentationWindow;
    // The anchor made when no window of the application could be named.
    std::unique_ptr<QObject> madeAnchor;
    // The renewal in flight, shared by every caller that arrives while it runs.
    std::shared_ptr<SharedRenewal> renewal;
    // Changes whenever the stored grant is deleted or replaced by something other than a
    // renewal; a renewal that sees it change does not store its (now stale) grant.
    quint64 grantGeneration = 0;
    // The stored expiry was read off the wall clock when the token came, and a wall clock set
    // back since makes it look later than it is. For the access token obtained in this run, its
    // expiry on the monotonic clock as well; and the token RevenueCat last refused, expired
    // whatever its expiry says.
    QString obtainedToken;
    // Meaningful only for the token in obtainedToken: a monotonic reading cannot be compared with
    // one from an earlier run.
    std::chrono::milliseconds obtainedExpiresElapsed{0};
    QString refusedToken;

    // The refusal is checked apart from time, so a token that RevenueCat has refused is renewed
    // even with hours left on its expiry.
    bool isFresh(const RevenueCatOAuthTokens& tokens, const QDateTime& now) const {
        return tokens.accessToken != refusedToken && livesOn(tokens, now);
    }
    // Outlives now + 120 s by the wall clock and, when obtained in this run, by the monotonic one.
    bool livesOn(const RevenueCatOAuthTokens& tokens, const QDateTime& now) const {
        if (!outlivesMargin(tokens, now)) {
            return false;
        }
        // A token loaded from an earlier run has just the wall clock to go by. For one obtained in
        // this run with 3600 s to live at a monotonic reading of 10 s, obtainedExpiresElapsed is
        // 3610 s, and the token stops counting as alive at a reading of 3490 s, whatever the wall
        // clock says.
        return tokens.accessToken != obtainedToken ||
               clock->elapsed() + std::chrono::seconds(renewalMarginSeconds) <
                   obtainedExpiresElapsed;
    }
    // `tokens` were obtained just now, their expiry counted from `now`.
    void obtained(const RevenueCatOAuthTokens& tokens, const QDateTime& now) {
        // Replaces the record of the token obtained before. The remaining lifetime, not the expiry
        // itself, is carried over, because the two clocks share no zero point.
        obtainedToken = tokens.accessToken;
        obtainedExpiresElapsed =
            clock->elapsed() + std::chrono::milliseconds(now.msecsTo(tokens.accessTokenExpiresAt));
    }
};

// The values follow State's members in the order of their declaration; a member added there needs
// its value at the same place here.
RevenueCatOAuthService::RevenueCatOAuthService(KeychainRevenueCatTokenStore tokenStore,
                                               CallbackUrlRouter* router,
                                               WebAuthenticationSession::UrlOpener opener,
                                               std::shared_ptr<const Clock> clock, Options options)
    : state_(std::make_shared<State>(State{std::move(tokenStore),
                                           router,
                                           std::move(opener),
                                           std::move(clock),
                                           std::move(options),
                                           nullptr,
                                           false,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           0,
                                           {},
                                           {},
                                           {}})) {}

RevenueCatOAuthService::RevenueCatOAuthService(KeychainRevenueCatTokenStore tokenStore,
                                               CallbackUrlRouter* router,
                                               WebAuthenticationSession::UrlOpener opener,
                                               std::shared_ptr<const Clock> clock)
    : RevenueCatOAuthService(std::move(tokenStore), router, std::move(opener), std::move(clock),
                             Options{}) {}

// Ends a browser sign-in that is still out. Suspended coroutines keep State through their own
// pointers and do not need this object to finish.
RevenueCatOAuthService::~RevenueCatOAuthService() {
    cancelAuthorization();
}

const KeychainRevenueCatTokenStore& RevenueCatOAuthService::tokenStore() const {
    return state_->tokenStore;
}

// True while authorize waits for the browser, not for the whole connection: the configuration
// request and the code exchange report false.
bool RevenueCatOAuthService::isAuthorizing() const {
    return state_->authenticationSession != nullptr;
}

QObject* RevenueCatOAuthService::presentationAnchor() const {
    return anchorOf(*state_);
}

// The window passed to connect comes first, then the one the application names, which may be null,
// and last an object made here. That last one is made once and owned by State, so callers must not
// delete it.
QObject* RevenueCatOAuthService::anchorOf(State& state) {
    if (state.presentationWindow) {
        return state.presentationWindow.data();
    }
    if (state.options.applicationWindow) {
        if (QObject* window = state.options.applicationWindow()) {
            return window;
        }
    }
    if (!state.madeAnchor) {
        // A window needs a GUI application; without one (a headless run) a plain object names
        // the hand-off instead.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
            state.madeAnchor = std::make_unique<QWindow>();
        } else {
            state.madeAnchor = std::make_unique<QObject>();
        }
    }
    return state.madeAnchor.get();
}

void RevenueCatOAuthService::cancelAuthorization() {
    // Has an effect only while the browser is out; a connection that is still preparing or already
    // exchanging carries on.
    if (state_->authenticationSession) {
        state_->authenticationSession->cancel();
    }
}

// Turns a backend failure into the kind shown to the user. It starts from the general failure and
// becomes more exact only where the code in the body is known, so a code added to the backend
// later still gives a usable error. exchangeCode and isRefusal both rely on it.
RevenueCatOAuthServiceError RevenueCatOAuthService::mapExchangeError(const BackendError& error) {
    auto unlisted = ServiceError::of(Kind::exchangeRequestFailed);
    // The body is read for HTTP failures alone, as it is there that the function's own JSON answer
    // is expected.
    if (error.kind != BackendErrorKind::http) {
        return unlisted;
    }
    const auto body = decodeFunctionError(error.body);
    if (!body) {
        return unlisted;
    }
    const QString& code = body->error;
    if (code == QLatin1StringView("REVENUECAT_TOKEN_EXCHANGE_FAILED")) {
        static const QStringList known{
            QStringLiteral("invalid_request"),        QStringLiteral("invalid_client"),
            QStringLiteral("invalid_grant"),          QStringLiteral("unauthorized_client"),
            QStringLiteral("unsupported_grant_type"), QStringLiteral("invalid_scope"),
            QStringLiteral("server_error"),
        };
        // Only listed provider codes are passed on: "invalid_grant" gives providerRejected with
        // that text, which isRefusal looks for, while an unlisted one gives exchangeRequestFailed.
        if (body->providerError && known.contains(*body->providerError)) {
            return ServiceError::providerRejected(*body->providerError);
        }
        return unlisted;
    }
    if (code == QLatin1StringView("REVENUECAT_TOKEN_ENDPOINT_UNREACHABLE")) {
        return ServiceError::of(Kind::providerUnavailable);
    }
    if (code == QLatin1StringView("INVALID_PROVIDER_RESPONSE")) {
        return ServiceError::of(Kind::invalidTokenResponse);
    }
    if (code == QLatin1StringView("REVENUECAT_SCOPE_MISMATCH")) {
        return ServiceError::scopeMismatch(body->missingScopes, body->grantedScopes);
    }
    if (code == QLatin1StringView("INVALID_OAUTH_REQUEST")) {
        return ServiceError::of(Kind::invalidOAuthRequest);
    }
    // Code and status must agree: "UNAUTHORIZED" with status 403 stays the general failure. The
    // same holds for the rate limit below.
    if (code == QLatin1StringView("UNAUTHORIZED") && error.status == 401) {
        return ServiceError::of(Kind::sessionExpired);
    }
    if (code == QLatin1StringView("RATE_LIMITED") && error.status == 429) {
        return ServiceError::of(Kind::rateLimited);
    }
    return unlisted;
}

namespace {

// The backend's OAuth client for this application, checked: an absolute redirect URI of this
// application's own scheme and the token method the backend's exchange uses.
struct CheckedConfiguration {
    QString clientID;
    QUrl redirectURI;
};

// The client is taken by value, since a reference could dangle while the coroutine is suspended.
QCoro::Task<std::expected<CheckedConfiguration, ServiceError>> fetchConfiguration(
    std::shared_ptr<BackendClient> client) {
    // Built outside the co_await expression: GCC 12 miscompiles an initializer list that lives
    // across a suspension point.
    BackendFunctionOptions call = functionCall({{"action", "configuration"}});
    QString name(RevenueCatOAuthService::functionName);
    const auto answer = co_await client->invokeFunction(std::move(name), std::move(call));
    // The cause is not passed on: whatever went wrong with the call, the caller sees one kind of
    // failure.
    if (!answer) {
        co_return std::unexpected(ServiceError::of(Kind::configurationRequestFailed));
    }
    const auto configuration = decodeConfiguration(answer->body);
    if (!configuration) {
        co_return std::unexpected(ServiceError::of(Kind::invalidConfiguration));
    }
    const QUrl redirectURI(configuration->redirectURI, QUrl::StrictMode);
    // A wrong redirect URI or token method stops the connection here, before the browser opens,
    // rather than after the user has signed in.
    if (configuration->redirectURI.isEmpty() || !redirectURI.isValid() ||
        redirectURI.isRelative() || configuration->tokenAuthMethod != QLatin1StringView("basic") ||
        !RevenueCatOAuthFlow::isValidRedirectURI(redirectURI)) {
        co_return std::unexpected(ServiceError::of(Kind::invalidConfiguration));
    }
    co_return CheckedConfiguration{configuration->clientID, redirectURI};
}

// Trades the authorisation code for the grant through the backend, which holds the client secret.
QCoro::Task<std::expected<RevenueCatOAuthTokens, ServiceError>> exchangeCode(
    std::shared_ptr<BackendClient> client, QString code, QString codeVerifier, QUrl redirectURI,
    std::shared_ptr<const Clock> clock) {
    // OAuth requires the redirect URI of the exchange to be identical to that of the authorisation
    // request, so it is written with the same full encoding that makeAuthorization uses. The
    // verifier proves that this is the program that sent the challenge.
    BackendFunctionOptions call =
        functionCall({{"action", "exchange"},
                      {"code", utf8(code)},
                      {"code_verifier", utf8(codeVerifier)},
                      {"redirect_uri", utf8(redirectURI.toString(QUrl::FullyEncoded))}});
    QString name(RevenueCatOAuthService::functionName);
    const auto answer = co_await client->invokeFunction(std::move(name), std::move(call));
    if (!answer) {
        co_return std::unexpected(RevenueCatOAuthService::mapExchangeError(answer.error()));
    }
    // The clock is read after the answer has arrived, so the expiry counts from then and not from
    // the moment of the request.
    auto tokens = RevenueCatOAuthFlow::decodeTokenResponse(answer->body, clock->now());
    if (!tokens) {
        // A scope mismatch found here carries no scope lists, unlike one the backend reports
        // through mapExchangeError. The remaining decoding errors become one kind.
        co_return std::unexpected(ServiceError::of(
            tokens.error() == RevenueCatOAuthError::scopeMismatch ? Kind::scopeMismatch
                                                                  : Kind::invalidTokenResponse));
    }
    co_return std::move(*tokens);
}

}  // namespace

QCoro::Task<RevenueCatOAuthService::Result<RevenueCatOAuthTokens>> RevenueCatOAuthService::connect(
    std::shared_ptr<BackendClient> client, std::function<void(ConnectStage)> onStageChanged,
    QObject* presentingFrom) {
    // Keeps State alive across the suspensions below, even if the service is destroyed meanwhile.
    const std::shared_ptr<State> state = state_;
    // Must come before the guard is made: the guard of a refused second call would otherwise clear
    // the flag and drop the browser session of the connection that is running.
    if (state->connecting) {
        co_return std::unexpected(ServiceError::of(Kind::authorizationFailed));
    }
    state->connecting = true;
    state->presentationWindow = presentingFrom;
    // Undoes the marks on each way out, including the early returns and an exception. It is
    // declared after `state` and so destroyed before it, which keeps its reference valid.
    struct ConnectingGuard {
        State& state;
        ~ConnectingGuard() {
            state.connecting = false;
            state.authenticationSession.reset();
            state.presentationWindow = nullptr;
        }
    } guard{*state};

    const auto report = [&onStageChanged](ConnectStage stage) {
        if (onStageChanged) {
            onStageChanged(stage);
        }
    };

    report(ConnectStage::preparing);
    // Without a client there is nobody to ask for the configuration, so it fails as that request
    // would.
    if (!client) {
        co_return std::unexpected(ServiceError::of(Kind::configurationRequestFailed));
    }
    const auto configuration = co_await fetchConfiguration(client);
    if (!configuration) {
        co_return std::unexpected(configuration.error());
    }
    // The URL names the backend's redirect URI, while the callback is awaited at and compared with
    // appCallbackURI(), so the two need not be the same address. The transaction's age starts at
    // this clock reading.
    auto authorization = RevenueCatOAuthFlow::makeAuthorization(
        configuration->clientID, configuration->redirectURI, state->clock->now());
    if (!authorization) {
        co_return std::unexpected(authorization.error());
    }

    report(ConnectStage::authorizing);
    // The transaction is passed as a copy, because it is needed again below for its state and its
    // verifier.
    const auto callback = co_await authorize(state, authorization->url, authorization->transaction);
    if (!callback) {
        co_return std::unexpected(callback.error());
    }
    // The filter in authorize has compared the state alone; this adds the target, the age,
    // repeated parameters and a denial. The clock is read again, so the time spent in the browser
    // counts towards the transaction's 600 seconds.
    const auto code = RevenueCatOAuthFlow::authorizationCode(*callback, authorization->transaction,
                                                             state->clock->now());
    if (!code) {
        co_return std::unexpected(ServiceError::of(
            code.error() == RevenueCatOAuthError::authorizationDenied ? Kind::authorizationDenied
                                                                      : Kind::callbackFailed));
    }

    report(ConnectStage::exchanging);
    auto tokens = co_await exchangeCode(client, *code, authorization->transaction.codeVerifier,
                                        configuration->redirectURI, state->clock);
    if (!tokens) {
        co_return std::unexpected(tokens.error());
    }

    // A renewal still running read the grant this connection replaces: it must not store its
    // result over this one.
    ++state->grantGeneration;
    // Recorded before the save suspends, so that a call running during the save already judges
    // this token by both clocks.
    state->obtained(*tokens, state->clock->now());
    // The mark concerned a token of the grant that is now replaced.
    state->refusedToken.clear();
    const auto saved = co_await state->tokenStore.saveInBackground(*tokens);
    if (!saved) {
        co_return std::unexpected(saved.error());
    }
    co_return std::move(*tokens);
}

QCoro::Task<std::expected<QUrl, RevenueCatOAuthServiceError>> RevenueCatOAuthService::authorize(
    std::shared_ptr<State> state, QUrl url, RevenueCatOAuthTransaction transaction) {
    // The session lives in State and not in this coroutine, so that cancelAuthorization and
    // isAuthorizing can reach it.
    state->authenticationSession = std::make_unique<WebAuthenticationSession>(
        state->router.data(), state->opener, state->options.authorizationTimeout);
    // Only the callback of this authorisation ends the wait: one from an older page that is
    // still open (a stale tab) must neither complete nor abort the connection that runs.
    state->authenticationSession->setCallbackFilter(
        [transaction = std::move(transaction)](const QUrl& callback) {
            return RevenueCatOAuthFlow::callbackCarriesState(callback, transaction);
        });
    QUrl callbackTarget = RevenueCatOAuthFlow::appCallbackURI();
    const auto result =
        co_await state->authenticationSession->start(std::move(url), std::move(callbackTarget));
    // Dropped as soon as the wait is over, so isAuthorizing turns false before the code is
    // exchanged.
    state->authenticationSession.reset();
    if (!result) {
        // Only a cancellation is put down to the user; the session's other errors all become
        // authorizationFailed.
        co_return std::unexpected(ServiceError::of(
            result.error() == WebAuthenticationError::cancelled ? Kind::userCancelled
                                                                : Kind::authorizationFailed));
    }
    co_return *result;
}

QCoro::Task<RevenueCatOAuthService::Result<std::optional<RevenueCatOAuthTokens>>>
RevenueCatOAuthService::renew(std::shared_ptr<State> state, std::shared_ptr<BackendClient> client,
                              QDateTime now) {
    for (;;) {
        // Read before the load, and again in each round, so that a connect or disconnect during
        // either the load or the request shows up as a difference further down.
        const quint64 generation = state->grantGeneration;
        const auto loaded = co_await state->tokenStore.loadInBackground();
        if (!loaded) {
            co_return std::unexpected(loaded.error());
        }
        // Nothing stored is a success with an empty result: not connected is a normal state, not
        // an error.
        if (!*loaded) {
            co_return std::nullopt;
        }
        const RevenueCatOAuthTokens& stored = **loaded;
        // The one place where refreshIfNeeded compares the stored grant with the clock, so a call
        // with a fresh grant ends here without a request to the backend.
        if (state->isFresh(stored, now)) {
            co_return stored;
        }
        // A client is needed only from here on; a caller without one still gets a grant that is
        // fresh.
        if (!client) {
            co_return std::unexpected(BackendError::of(BackendErrorKind::noSession));
        }
        BackendFunctionOptions refreshCall =
            functionCall({{"action", "refresh"}, {"refresh_token", utf8(stored.refreshToken)}});
        QString name(functionName);
        const auto answer =
            co_await client->invokeFunction(std::move(name), std::move(refreshCall));
        // Passed on as the backend gave it, not mapped as in exchangeCode, because isRefusal needs
        // the original error to recognise a refused refresh token.
        if (!answer) {
            co_return std::unexpected(answer.error());
        }
        auto renewed = RevenueCatOAuthFlow::decodeTokenResponse(answer->body, now);
        if (!renewed) {
            co_return std::unexpected(renewed.error());
        }
        // If the generation was 0 at the top and a connect has made it 1 since, the next round
        // reads 1 and loads whatever is stored by then. The check must stand before obtained() and
        // the save, which would overwrite the newer grant.
        if (state->grantGeneration != generation) {
            // Disconnected or connected anew meanwhile: this grant belongs to a connection that
            // no longer exists. Answer from what is stored now instead.
            continue;
        }
        // refusedToken is left alone: it names the old access token, and the renewed one does not
        // match it unless the backend hands out the same token again.
        state->obtained(*renewed, now);
        const auto saved = co_await state->tokenStore.saveInBackground(*renewed);
        if (!saved) {
            co_return std::unexpected(saved.error());
        }
        co_return std::move(*renewed);
    }
}

QCoro::Task<RevenueCatOAuthService::Result<std::optional<RevenueCatOAuthTokens>>>
RevenueCatOAuthService::refreshIfNeeded(std::shared_ptr<BackendClient> client, QDateTime now) {
    const std::shared_ptr<State> state = state_;
    // A loop, not a single test: by the time this caller is resumed, another one may have started
    // the next renewal, so State has to be looked at again.
    while (const std::shared_ptr<SharedRenewal> running = state->renewal) {
        // A named awaiter: GCC 12 destroys a temporary one twice.
        SharedRenewal::Awaiter awaiter{running};
        RenewalResult shared = co_await awaiter;
        // An error and an empty result are shared as they are, so one failed request is not
        // repeated by everyone who waited. Only a grant is tested again, because the callers'
        // `now` can differ and the token may have been refused meanwhile.
        if (!shared || !*shared || state->isFresh(**shared, now)) {
            co_return shared;
        }
        // Fresh enough for the caller that started it but not for this one: renew again, with the
        // refresh token that renewal stored.
    }
    // No suspension lies between the last look at state->renewal and its assignment below, so two
    // callers cannot both start a renewal.
    auto renewal = std::make_shared<SharedRenewal>();
    state->renewal = renewal;
    RenewalResult result = co_await renew(state, std::move(client), std::move(now));
    // Cleared before the waiters are told. A finished renewal left in State would answer at once,
    // and a caller that found its grant too old would go round the loop without end.
    state->renewal.reset();
    renewal->complete(result);
    co_return result;
}

bool RevenueCatOAuthService::isFresh(const RevenueCatOAuthTokens& tokens,
                                     const QDateTime& now) const {
    return state_->isFresh(tokens, now);
}

// Looks at time alone: a token marked by expireRefused still counts here, while isFresh rejects
// it.
bool RevenueCatOAuthService::outlivesRenewalMargin(const RevenueCatOAuthTokens& tokens,
                                                   const QDateTime& now) const {
    return state_->livesOn(tokens, now);
}

// Makes the next refreshIfNeeded renew although the expiry has not come. One token is remembered
// at a time; a later call replaces it.
void RevenueCatOAuthService::expireRefused(const QString& accessToken) {
    state_->refusedToken = accessToken;
}

void RevenueCatOAuthService::acceptedAgain(const QString& accessToken) {
    // An answer to an older request may arrive late, so acceptance of a different token leaves the
    // mark in place.
    if (!accessToken.isEmpty() && state_->refusedToken == accessToken) {
        state_->refusedToken.clear();
    }
}

// Tells a grant that is gone for good from a passing failure. In OAuth "invalid_grant" means that
// the refresh token is invalid, expired or revoked, so trying again with it is no use; a rate
// limit, an unreachable provider or "invalid_client" gives false.
bool RevenueCatOAuthService::isRefusal(const RevenueCatOAuthFailure& failure) {
    // The failure can hold other error types, such as those of the keychain or of decoding; for
    // these the pointer is null, as they say nothing about the provider's view of the grant.
    const auto* backend = std::get_if<BackendError>(&failure);
    if (backend == nullptr) {
        return false;
    }
    const RevenueCatOAuthServiceError mapped = mapExchangeError(*backend);
    return mapped.kind == Kind::providerRejected &&
           mapped.providerError == QLatin1StringView("invalid_grant");
}

QCoro::Task<KeychainRevenueCatTokenStore::Result<void>> RevenueCatOAuthService::disconnect() {
    const std::shared_ptr<State> state = state_;
    // Raised before the removal suspends, so that a renewal whose answer arrives during the
    // removal does not store its grant again afterwards.
    ++state->grantGeneration;
    co_return co_await state->tokenStore.removeInBackground();
}

}  // namespace vk
