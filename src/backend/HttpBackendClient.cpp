/*
 * Signs a user in and out over HTTP, keeps the session in memory and in the keychain, and calls
 * backend functions with it. The client's methods pass a shared Core to free coroutines, which
 * send requests and turn the answers into sessions, results or errors. A session change raises the
 * generation, swaps the session, queues the keychain write and then reports an event to readers of
 * the authentication-state sequence. Calls that need a token go through currentSession, which
 * shares one refresh among concurrent callers. Sign-in links and OAuth launches record a PKCE flow
 * first, and the callback takes it out again.
 */
#include "backend/HttpBackendClient.h"

#include "backend/BackendSessionCoding.h"

#include "platform/Crypto.h"
#include "platform/KeychainItems.h"
#include "platform/SystemLog.h"

#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QUrlQuery>
#include <QUuid>

#include <QCoroFuture>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace vk {

namespace {

using json = nlohmann::json;
using backendsession::decodeFlows;
using backendsession::decodeStored;
using backendsession::decodeTokenAnswer;
using backendsession::decodeUser;
using backendsession::dumped;
using backendsession::encodeFlows;
using backendsession::encodeStored;
using backendsession::maxPendingFlows;
using backendsession::PendingFlow;
using backendsession::StoredSession;

// What the caller of beginFlow needs to send the user off: the state finds the pending flow again
// in dropFlow and takeFlow, the challenge goes to the service, and the redirect URL brings the
// state back. The verifier is not here; it stays in the PendingFlow until the code is exchanged.
struct FlowStart {
    QByteArray state;
    QByteArray challenge;
    QUrl redirectWithState;
};

using KeychainRead = std::expected<QByteArray, KeychainStatus>;
// A usable session, none (signed out), or the failure that kept an expiring one from renewing.
using SessionOutcome = BackendResult<std::optional<StoredSession>>;
using ChangePromise = QPromise<BackendResult<BackendAuthStateChange>>;

// Changes nobody reads are kept for the next reader, but not without bound.
constexpr std::size_t maxQueuedChanges = 64;
// Drawn once for a verifier and once for a state. 32 bytes leave base64Url as 43 characters (44
// less the dropped padding), which is the shortest verifier PKCE permits.
constexpr qsizetype randomSecretBytes = 32;

// Gives back the bare unexpected value, so that one call fits functions whose results carry
// different value types.
std::unexpected<BackendError> failure(BackendErrorKind kind) {
    return std::unexpected(BackendError::of(kind));
}

}  // namespace

// The client's whole state, held by shared_ptr in the client and in running coroutines, so a
// request under way can finish after the client is gone. Nothing here is locked, so the coroutines
// have to resume on one thread. Another coroutine may run at a co_await, which is why the code
// checks flags and the generation again afterwards.
struct HttpBackendClient::Core {
    QByteArray origin;  // the base URL, encoded, without a trailing slash
    QByteArray publishableKey;
    // create refuses null http, keychain, keychainWorker and clock before it builds a Core, so the
    // coroutines use these four without a check.
    Dependencies deps;
    SystemLog log{QStringLiteral("account")};

    // True once the stored session was read, found to be absent, or discarded. A failed read
    // leaves it false, and the next call tries again.
    bool loaded = false;
    // Holds initialSession to one event per client, although the keychain may be read more than
    // once.
    bool initialReported = false;
    // Set while a read is under way, so that callers arriving meanwhile wait on the same future.
    // It is reset afterwards, which lets a failed read be started again.
    std::optional<QFuture<KeychainRead>> loading;
    // Empty when signed out, but also before the keychain was read; `loaded` tells the two apart.
    std::optional<StoredSession> session;
    // Bumped whenever the session is replaced or removed, so that a refresh that started before
    // a sign-in or sign-out cannot bring back what it replaced.
    quint64 generation = 0;
    // Set while a refresh is under way. A refresh token can be spent once, so callers must share
    // this future instead of starting their own request.
    std::optional<QFuture<SessionOutcome>> refreshing;

    // Events without a reader, oldest first. This queue and changeWaiters are not filled at the
    // same time: a reader waits only when the queue is empty, and report serves a waiting reader
    // before it queues.
    std::deque<BackendAuthStateChange> changes;
    std::deque<std::shared_ptr<ChangePromise>> changeWaiters;
    // Set by the destructor. nextChangeTask still hands out queued events after that, but no
    // longer waits for new ones.
    bool shutDown = false;

    // In the order started, with the stored ones before this run's once they are merged. The limit
    // is kept by erasing from the front, so this order decides which flow goes.
    std::vector<PendingFlow> flows;
    // Whether the e-mail flows kept in the keychain have been read into `flows`; until they are,
    // nothing is written over them.
    bool flowsLoaded = false;
    // Plays the same part for the flows as `loading` does for the session.
    std::optional<QFuture<KeychainRead>> flowsLoading;
};

namespace {

using Core = HttpBackendClient::Core;
using Header = QPair<QByteArray, QByteArray>;

// ---- Requests and answers -------------------------------------------------------------------

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Encodes reserved characters too, so a value cannot break out of its place in a query: "a&b=c"
// becomes "a%26b%3Dc".
QByteArray percentEncoded(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

// `pathAndQuery` is joined on as encoded text, so callers percent-encode their values first. A
// null `body` sends neither body nor content type. A null `bearer` leaves out Authorization, as
// for grants made before there is a session; the publishable key goes along in both cases.
HttpRequest authRequest(const Core& core, QByteArray method, const QByteArray& pathAndQuery,
                        const json* body, const QByteArray* bearer) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = QUrl::fromEncoded(core.origin + "/auth/v1/" + pathAndQuery, QUrl::StrictMode);
    request.headers.append(Header{"apikey", core.publishableKey});
    request.headers.append(Header{"Accept", "application/json"});
    if (bearer != nullptr) {
        request.headers.append(Header{"Authorization", "Bearer " + *bearer});
    }
    if (body != nullptr) {
        request.headers.append(Header{"Content-Type", "application/json"});
        request.body = dumped(*body);
    }
    return request;
}

// Keeps a cancelled request apart from one that failed, so that callers can tell the two by kind.
BackendError transportFailure(const HttpError& error) {
    return BackendError::of(error.kind == HttpErrorKind::cancelled ? BackendErrorKind::cancelled
                                                                   : BackendErrorKind::transport);
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// The statuses with which the authentication service refuses a request on its merits (bad
// credentials, a used refresh token, a weak password, an unknown session).
bool isRefusal(int status) {
    return status == 400 || status == 401 || status == 403 || status == 404 || status == 422;
}

// Sorts an answer into four outcomes: no answer (cancelled or transport), a JSON object, a refusal
// on the merits (rejected), and other statuses. The difference between the last two matters in
// runRefresh, where a 400 ends the session while a 429 or 503 leaves it in place.
BackendResult<json> authAnswer(const HttpResult& result) {
    if (!result) {
        return std::unexpected(transportFailure(result.error()));
    }
    const int status = result->status;
    if (isSuccess(status)) {
        // A success without a body counts as an empty object, so that requests whose answer
        // carries no data, such as the logout, do not fail as undecodable.
        if (result->body.trimmed().isEmpty()) {
            return json::object();
        }
        // With exceptions switched off, bad JSON comes back as a discarded value, which the next
        // check turns into a decoding error. Arrays and plain values are refused there too, so
        // callers can look up members directly.
        json parsed = json::parse(result->body.toStdString(), nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            return failure(BackendErrorKind::decoding);
        }
        return parsed;
    }
    if (isRefusal(status)) {
        // Status and body travel with the error; signOutTask needs the status to tell an ended
        // session from other refusals.
        return std::unexpected(BackendError{BackendErrorKind::rejected, status, result->body});
    }
    return std::unexpected(BackendError::http(status, result->body));
}

// Lets through ASCII lower-case letters, digits and hyphens, so the name stays a single path
// segment: "send-mail" passes, while "a/b", "Send" and an empty name do not.
bool isFunctionName(const QString& name) {
    return !name.isEmpty() && std::ranges::all_of(name, [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-';
    });
}

bool sameHeaderName(const QByteArray& a, const char* b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Builds the request from the caller's options, then adds the client's own headers. A null
// `bearer` makes a call without a user, identified by the publishable key alone.
HttpRequest functionRequest(const Core& core, const QString& name,
                            const BackendFunctionOptions& options, const QByteArray* bearer) {
    QByteArray target = core.origin + "/functions/v1/" + percentEncoded(name);
    // The first pair is joined with '?' and later ones with '&', in the caller's order and with
    // repeated keys kept: (a,1), (a,2) gives "?a=1&a=2".
    for (qsizetype i = 0; i < options.query.size(); ++i) {
        target += (i == 0 ? '?' : '&');
        target +=
            percentEncoded(options.query[i].first) + '=' + percentEncoded(options.query[i].second);
    }
    HttpRequest request;
    request.method = options.method.value_or("POST");
    request.url = QUrl::fromEncoded(target, QUrl::StrictMode);
    bool hasContentType = false;
    for (const auto& header : options.headers) {
        // The credentials and the region are the client's own: a caller never sets them.
        if (sameHeaderName(header.first, "apikey") ||
            sameHeaderName(header.first, "authorization") ||
            (options.region && sameHeaderName(header.first, "x-region"))) {
            continue;
        }
        // Remembers a content type from the caller, so that the JSON default below does not add a
        // second one.
        hasContentType = hasContentType || sameHeaderName(header.first, "content-type");
        request.headers.append(header);
    }
    request.headers.append(Header{"apikey", core.publishableKey});
    if (bearer != nullptr) {
        request.headers.append(Header{"Authorization", "Bearer " + *bearer});
    }
    if (options.region) {
        request.headers.append(Header{"x-region", options.region->toUtf8()});
    }
    if (options.body) {
        if (!hasContentType) {
            request.headers.append(Header{"Content-Type", "application/json"});
        }
        request.body = *options.body;
    }
    if (options.timeout) {
        request.timeout = *options.timeout;
    }
    return request;
}

// ---- Keychain -------------------------------------------------------------------------------

// Starts writing the current session (or removing it when there is none). The keychain worker
// runs every keychain operation of the process in the order started, so a sign-out's removal never
// overtakes the sign-in's write before it.
QFuture<KeychainStatus> startPersisting(const Core& core) {
    // The closures run later on the worker, so they capture copies and not the Core. The session
    // is encoded here, before the job is queued; the job therefore writes the state of this moment
    // even if the session changes before it runs. Callers must set core.session first.
    std::shared_ptr<Keychain> keychain = core.deps.keychain;
    QString service = core.deps.keychainService;
    QString account = core.deps.sessionAccount;
    if (!core.session) {
        return core.deps.keychainWorker->start(
            [keychain, service, account] { return keychainDelete(*keychain, service, account); });
    }
    QByteArray data = encodeStored(*core.session);
    return core.deps.keychainWorker->start([keychain, service, account, data] {
        return keychainSave(*keychain, service, account, data);
    });
}

QCoro::Task<> awaitPersisting(std::shared_ptr<Core> core, QFuture<KeychainStatus> future) {
    const KeychainStatus status = co_await future;
    if (status != keychain_status::success) {
        // The session still works for this run; it just will not be there at the next start.
        core->log.error(QStringLiteral("session keychain write failed, status %1").arg(status));
    }
}

// Reads the kept e-mail flows once and puts them before the ones this run started.
QCoro::Task<> ensureFlowsLoaded(std::shared_ptr<Core> core) {
    if (core->flowsLoaded) {
        co_return;
    }
    if (!core->flowsLoading) {
        std::shared_ptr<Keychain> keychain = core->deps.keychain;
        QString service = core->deps.keychainService;
        QString account = core->deps.pendingFlowsAccount;
        core->flowsLoading = core->deps.keychainWorker->start(
            [keychain, service, account] { return keychain->copy(service, account); });
    }
    QFuture<KeychainRead> future = *core->flowsLoading;
    const KeychainRead read = co_await future;
    // Another waiter may have merged the flows during the read, or discardSessionTask may have
    // cleared them. Merging this result as well would bring back flows that are already used or
    // dropped.
    if (core->flowsLoaded) {
        co_return;
    }
    core->flowsLoading.reset();
    if (!read && read.error() != keychain_status::itemNotFound) {
        // Read again next time; until then only this run's flows are known.
        core->log.error(
            QStringLiteral("pending links keychain read failed, status %1").arg(read.error()));
        co_return;
    }
    // Set for a missing item too: there is nothing to lose then, and persistFlows may write from
    // here on.
    core->flowsLoaded = true;
    if (!read) {
        co_return;
    }
    std::vector<PendingFlow> merged = decodeFlows(*read);
    // Flows started while the item was unread are added after the stored ones. A state that is
    // already among them is skipped, so that one flow is not listed twice and completed twice.
    for (PendingFlow& flow : core->flows) {
        if (std::ranges::none_of(
                merged, [&](const PendingFlow& kept) { return kept.state == flow.state; })) {
            merged.push_back(std::move(flow));
        }
    }
    // decodeFlows returns at most 16, so 16 stored flows and 2 from this run make 18, and the 2 at
    // the front, which are stored ones, are dropped.
    if (merged.size() > maxPendingFlows) {
        merged.erase(merged.begin(),
                     merged.begin() + static_cast<std::ptrdiff_t>(merged.size() - maxPendingFlows));
    }
    core->flows = std::move(merged);
}

// Writes the e-mail flows to their item (removes it when there are none).
QCoro::Task<> persistFlows(std::shared_ptr<Core> core) {
    if (!core->flowsLoaded) {
        // The stored flows could not be read: writing now would lose them.
        co_return;
    }
    std::shared_ptr<Keychain> keychain = core->deps.keychain;
    QString service = core->deps.keychainService;
    QString account = core->deps.pendingFlowsAccount;
    // OAuth flows do not count here, since encodeFlows leaves them out. With nothing but those
    // pending, the item is removed instead of being written as an empty list.
    const bool any =
        std::ranges::any_of(core->flows, [](const PendingFlow& flow) { return flow.emailLink; });
    QFuture<KeychainStatus> writing =
        any ? core->deps.keychainWorker->start(
                  [keychain, service, account, data = encodeFlows(core->flows)] {
                      return keychainSave(*keychain, service, account, data);
                  })
            : core->deps.keychainWorker->start([keychain, service, account] {
                  return keychainDelete(*keychain, service, account);
              });
    const KeychainStatus status = co_await writing;
    if (status != keychain_status::success) {
        // The links still work in this run; after a restart they will not.
        core->log.error(
            QStringLiteral("pending links keychain write failed, status %1").arg(status));
    }
}

// ---- Authentication-state sequence ----------------------------------------------------------

std::optional<BackendSession> publicSession(const std::optional<StoredSession>& session) {
    if (!session) {
        return std::nullopt;
    }
    return BackendSession{session->user};
}

// Hands the event to the reader that has waited longest, or queues it. One event goes to one
// reader. The session is taken from core at this point, so callers must change it before they
// report.
void report(Core& core, BackendAuthEvent event) {
    BackendAuthStateChange change{event, publicSession(core.session)};
    if (!core.changeWaiters.empty()) {
        const std::shared_ptr<ChangePromise> waiter = core.changeWaiters.front();
        core.changeWaiters.pop_front();
        waiter->addResult(BackendResult<BackendAuthStateChange>(std::move(change)));
        waiter->finish();
        return;
    }
    // When 64 events are waiting and another comes, the oldest makes room. A late reader misses
    // early steps but still ends on the current state, because an event carries the user as of
    // that change.
    if (core.changes.size() >= maxQueuedChanges) {
        core.changes.pop_front();
    }
    core.changes.push_back(std::move(change));
}

// Replaces the session (none signs out), reports it and writes it to the keychain.
QCoro::Task<> replaceSession(std::shared_ptr<Core> core, std::optional<StoredSession> session,
                             BackendAuthEvent event) {
    ++core->generation;
    core->session = std::move(session);
    // Queued before the event goes out: if a reader reacts by changing the session again, that
    // later write lands behind this one and the keychain ends with the newest state.
    QFuture<KeychainStatus> writing = startPersisting(*core);
    report(*core, event);
    co_await awaitPersisting(core, writing);
}

// ---- Session --------------------------------------------------------------------------------

// Reads the stored session once; callers that arrive while it is being read wait for it.
QCoro::Task<> ensureLoaded(std::shared_ptr<Core> core) {
    if (core->loaded) {
        co_return;
    }
    if (!core->loading) {
        std::shared_ptr<Keychain> keychain = core->deps.keychain;
        QString service = core->deps.keychainService;
        QString account = core->deps.sessionAccount;
        core->loading = core->deps.keychainWorker->start(
            [keychain, service, account] { return keychain->copy(service, account); });
    }
    QFuture<KeychainRead> future = *core->loading;
    const KeychainRead read = co_await future;
    // Several callers can resume from the same read, and the first one does the work below.
    // discardSessionTask also sets `loaded` while a read is under way; without this check, the
    // discarded session would come back from the keychain.
    if (core->loaded) {
        co_return;
    }
    core->loading.reset();
    if (!read && read.error() != keychain_status::itemNotFound) {
        // The keyring may not be up yet at login, or was locked: the session may well be there.
        // This call goes on signed out, and the next one reads again.
        core->log.error(
            QStringLiteral("session keychain read failed, status %1").arg(read.error()));
        if (!core->initialReported) {
            core->initialReported = true;
            report(*core, BackendAuthEvent::initialSession);
        }
        co_return;
    }
    core->loaded = true;
    if (read) {
        // Data that does not decode leaves the session empty, so the user counts as signed out and
        // has to sign in again. Since `loaded` is set, the item is not read a second time.
        core->session = decodeStored(*read);
        if (!core->session) {
            core->log.error(QStringLiteral("stored session unreadable"));
        }
    }
    if (!core->initialReported) {
        core->initialReported = true;
        report(*core, BackendAuthEvent::initialSession);
    } else if (core->session) {
        // Read late, after the keyring came up: the user was signed in all along.
        report(*core, BackendAuthEvent::signedIn);
    }
}

// An unknown expiry counts as expired. The comparison includes the margin itself: if it were 60
// seconds, a token with 61 left would be used as it is, one with 60 left or already past its
// expiry (a negative difference) would be renewed.
bool needsRefresh(const StoredSession& session, const QDateTime& now) {
    return !session.expiresAt.isValid() ||
           now.secsTo(session.expiresAt) <= HttpBackendClient::refreshMargin.count();
}

// Does the one refresh that the callers of currentSession share, and answers them through
// `promise`. A session must be present on entry. Every path reaches the end, where `refreshing` is
// cleared and the promise finished; an early return added here would leave the callers waiting.
QCoro::Task<> runRefresh(std::shared_ptr<Core> core,
                         std::shared_ptr<QPromise<SessionOutcome>> promise) {
    // Noted before the request suspends this coroutine, and compared after it to see whether the
    // session is still the one whose token was sent.
    const quint64 generation = core->generation;
    const json body = {{"refresh_token", core->session->refreshToken.toStdString()}};
    HttpRequest request =
        authRequest(*core, "POST", "token?grant_type=refresh_token", &body, nullptr);
    const HttpResult result = co_await core->deps.http->send(std::move(request));

    // Read after the request, so if the session was replaced meanwhile, callers get the new one,
    // or none after a sign-out.
    SessionOutcome outcome = core->session;
    std::optional<QFuture<KeychainStatus>> writing;
    if (core->generation == generation) {
        const BackendResult<json> answer = authAnswer(result);
        if (answer) {
            if (auto refreshed = decodeTokenAnswer(*answer, core->deps.clock->now())) {
                // Renewed tokens count as a replacement too, so an updateUserTask that began with
                // the old ones does not write its copy over them.
                ++core->generation;
                core->session = std::move(refreshed);
                writing = startPersisting(*core);
                report(*core, BackendAuthEvent::tokenRefreshed);
                outcome = core->session;
            } else {
                // The old session stays in place, and this call fails instead of signing the user
                // out.
                outcome = failure(BackendErrorKind::decoding);
            }
        } else if (answer.error().kind == BackendErrorKind::rejected) {
            // The refresh token is gone (used, revoked, or the user deleted): signed out.
            ++core->generation;
            core->session.reset();
            writing = startPersisting(*core);
            report(*core, BackendAuthEvent::signedOut);
            outcome = std::optional<StoredSession>{};
        } else {
            // A lost connection or a server error says nothing about the token, so the session is
            // kept and the next call may try the refresh again.
            outcome = std::unexpected(answer.error());
        }
    }
    // Otherwise a sign-in or sign-out came first; its session stands.

    // The new session is in place before the next caller can look, so no second refresh starts
    // with the token just spent.
    core->refreshing.reset();
    // The waiting callers learn the outcome once the keychain holds it too.
    if (writing) {
        co_await awaitPersisting(core, *writing);
    }
    promise->addResult(outcome);
    promise->finish();
}

// The session to use now: refreshed first when it is about to expire, none when signed out.
QCoro::Task<SessionOutcome> currentSession(std::shared_ptr<Core> core) {
    co_await ensureLoaded(core);
    if (!core->session) {
        co_return std::optional<StoredSession>{};
    }
    if (!needsRefresh(*core->session, core->deps.clock->now())) {
        // Copied explicitly: QCoro moves from an lvalue of another type handed to co_return.
        co_return SessionOutcome(core->session);
    }
    // The first caller to find an expiring session starts the refresh, and later ones join it:
    // three calls at once make one token request and receive the same outcome.
    if (!core->refreshing) {
        auto promise = std::make_shared<QPromise<SessionOutcome>>();
        promise->start();
        core->refreshing = promise->future();
        QCoro::Task<> refresh = runRefresh(core, promise);  // runs on by itself
    }
    QFuture<SessionOutcome> future = *core->refreshing;
    co_return co_await future;
}

// Turns a token grant's answer into the new session.
QCoro::Task<BackendResult<BackendSession>> acceptSession(std::shared_ptr<Core> core,
                                                         HttpResult result,
                                                         BackendAuthEvent event) {
    // Nothing is touched until the answer has decoded in full, so a failed sign-in leaves an
    // earlier session as it was.
    const BackendResult<json> answer = authAnswer(result);
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    std::optional<StoredSession> session = decodeTokenAnswer(*answer, core->deps.clock->now());
    if (!session) {
        co_return failure(BackendErrorKind::decoding);
    }
    // Taken out before the session is moved into replaceSession below.
    const BackendSession granted{session->user};
    co_await replaceSession(core, std::move(session), event);
    co_return granted;
}

// ---- PKCE flows -----------------------------------------------------------------------------

QByteArray base64Url(const QByteArray& bytes) {
    // The URL-safe alphabet without padding is the form PKCE prescribes, and it can go into a
    // query without further encoding.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A flow without a readable start time counts as expired, and so does one whose age has just
// reached the lifetime.
bool isExpired(const PendingFlow& flow, const QDateTime& now) {
    const qint64 lifetime =
        std::chrono::duration_cast<std::chrono::seconds>(HttpBackendClient::pendingLinkLifetime)
            .count();
    return !flow.startedAt.isValid() || flow.startedAt.secsTo(now) >= lifetime;
}

// Drops the flows whose links the backend no longer accepts; true when one was kept in the
// keychain.
bool dropExpiredFlows(Core& core) {
    const QDateTime now = core.deps.clock->now();
    bool keptOneWent = false;
    std::erase_if(core.flows, [&](const PendingFlow& flow) {
        const bool expired = isExpired(flow, now);
        keptOneWent = keptOneWent || (expired && flow.emailLink);
        return expired;
    });
    return keptOneWent;
}

// Records a pending flow and returns what the request needs. It changes memory only: callers with
// an e-mail link must call persistFlows before they send the request. `completionEvent` is the
// event reported when the callback succeeds.
std::expected<FlowStart, BackendError> beginFlow(Core& core, const QUrl& redirectUrl,
                                                 BackendAuthEvent completionEvent, bool emailLink) {
    const auto verifierBytes = crypto::randomBytes(randomSecretBytes);
    const auto stateBytes = crypto::randomBytes(randomSecretBytes);
    if (!verifierBytes || !stateBytes) {
        return failure(BackendErrorKind::cancelled);  // no secure randomness: no flow
    }
    // Runs before the limit is applied, so that expired flows do not push out one that can still
    // be completed.
    dropExpiredFlows(core);
    PendingFlow flow{base64Url(*stateBytes),
                     base64Url(*verifierBytes),
                     backendsession::canonicalTarget(redirectUrl),
                     completionEvent,
                     core.deps.clock->now(),
                     emailLink};
    // The state joins whatever query the caller's URL already has: "?a=1" becomes
    // "?a=1&state=...". The service redirects to this URL, and takeFlow finds the flow by that
    // value.
    QUrl withState = redirectUrl;
    QUrlQuery query(redirectUrl);
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(flow.state));
    withState.setQuery(query);
    // The hash is taken over the verifier's encoded text, not over the random bytes, because the
    // text is what is sent with the code and hashed by the service. The 32-byte digest again gives
    // 43 characters.
    FlowStart start{flow.state, base64Url(crypto::sha256(flow.verifier)), withState};
    // With 16 flows pending, the oldest is dropped for the new one, and its link can no longer be
    // completed.
    if (core.flows.size() >= maxPendingFlows) {
        core.flows.erase(core.flows.begin());
    }
    core.flows.push_back(std::move(flow));
    return start;
}

// For flows whose request failed or needs no link. It does nothing when the state is not there;
// callers write the change to the keychain themselves.
void dropFlow(Core& core, const QByteArray& state) {
    std::erase_if(core.flows, [&](const PendingFlow& flow) { return flow.state == state; });
}

// Query and fragment are left out, since the callback carries added parameters such as the state
// and the code. QUrl gives port -1 when none is written, so an explicit default port does not
// match a missing one.
bool leadsTo(const QUrl& url, const QUrl& target) {
    return url.scheme() == target.scheme() && url.host() == target.host() &&
           url.port() == target.port() && url.path() == target.path();
}

// The pending flow that `url` completes, taken out so that it completes at most once. With
// `ownState`, only the flow with that state may match (an OAuth launch checks its own callback),
// and that flow ends whatever the URL says.
std::optional<PendingFlow> takeFlow(Core& core, const QUrl& url,
                                    const std::optional<QByteArray>& ownState) {
    dropExpiredFlows(core);
    const QUrlQuery query(url);
    const QByteArray state =
        query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toUtf8();
    if (ownState) {
        const auto own = std::ranges::find_if(
            core.flows, [&](const PendingFlow& flow) { return flow.state == *ownState; });
        // The launch's flow can be gone already: expired, pushed out by the limit, or completed
        // through handleCallbackUrl while the browser was open.
        if (own == core.flows.end()) {
            return std::nullopt;
        }
        PendingFlow flow = *own;
        core.flows.erase(own);
        if (state.isEmpty() || !crypto::constantTimeEquals(state, flow.state) ||
            !leadsTo(url, flow.target)) {
            return std::nullopt;
        }
        return flow;
    }
    if (state.isEmpty()) {
        return std::nullopt;
    }
    // State and address must both match. A URL that has the right state but leads elsewhere takes
    // nothing out, and the flow stays pending.
    for (auto it = core.flows.begin(); it != core.flows.end(); ++it) {
        if (crypto::constantTimeEquals(state, it->state) && leadsTo(url, it->target)) {
            PendingFlow flow = *it;
            core.flows.erase(it);
            return flow;
        }
    }
    return std::nullopt;
}

// E-mail link types the backend verifies for each kind of flow.
bool isLinkType(const QString& type, BackendAuthEvent completionEvent) {
    if (completionEvent == BackendAuthEvent::passwordRecovery) {
        return type == QLatin1String("recovery");
    }
    return type == QLatin1String("signup") || type == QLatin1String("email");
}

// Completes a flow from its callback URL: takes the flow out, checks for a reported error, then
// trades the code or token hash for a session. The flow is spent even if a later step fails, so a
// retry needs a new link or launch. Without `ownState`, any pending flow may match.
QCoro::Task<BackendResult<BackendSession>> completeCallback(std::shared_ptr<Core> core, QUrl url,
                                                            std::optional<QByteArray> ownState) {
    co_await ensureLoaded(core);
    co_await ensureFlowsLoaded(core);
    // Comparing the number of e-mail flows shows whether the keychain item is out of date. Going
    // from 3 to 2 causes a write; taking out an OAuth flow leaves the count alone and saves one.
    const std::size_t keptBefore = std::ranges::count_if(
        core->flows, [](const PendingFlow& pending) { return pending.emailLink; });
    const std::optional<PendingFlow> flow = takeFlow(*core, url, ownState);
    const std::size_t keptAfter = std::ranges::count_if(
        core->flows, [](const PendingFlow& pending) { return pending.emailLink; });
    if (keptAfter != keptBefore) {
        // Used (or expired) before the exchange, so that a link completes at most once, restarts
        // included.
        co_await persistFlows(core);
    }
    if (!flow) {
        co_return failure(BackendErrorKind::rejected);
    }
    const QUrlQuery query(url);
    // An error may be reported in the fragment instead of the query, so the fragment is parsed as
    // a query as well.
    const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
    const auto value = [&](const char* key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    const QString errorKey = QStringLiteral("error");
    const QString errorCodeKey = QStringLiteral("error_code");
    if (query.hasQueryItem(errorKey) || query.hasQueryItem(errorCodeKey) ||
        fragment.hasQueryItem(errorKey) || fragment.hasQueryItem(errorCodeKey)) {
        co_return failure(BackendErrorKind::rejected);  // the provider or the backend refused
    }
    HttpRequest request;
    // A code is preferred when both are present. It is worth something only together with the
    // verifier, which has not left this client until now.
    if (const QString code = value("code"); !code.isEmpty()) {
        const json body = {{"auth_code", utf8(code)},
                           {"code_verifier", flow->verifier.toStdString()}};
        request = authRequest(*core, "POST", "token?grant_type=pkce", &body, nullptr);
    } else if (const QString tokenHash = value("token_hash");
               !tokenHash.isEmpty() && isLinkType(value("type"), flow->completionEvent)) {
        // A token hash needs no verifier. Its type was matched against the flow, so a recovery
        // link cannot finish a sign-up, nor the other way round.
        const json body = {{"type", utf8(value("type"))}, {"token_hash", utf8(tokenHash)}};
        request = authRequest(*core, "POST", "verify", &body, nullptr);
    } else {
        co_return failure(BackendErrorKind::rejected);
    }
    const HttpResult result = co_await core->deps.http->send(std::move(request));
    co_return co_await acceptSession(core, result, flow->completionEvent);
}

// ---- Operations -----------------------------------------------------------------------------

QCoro::Task<BackendResult<BackendSession>> storedSessionTask(std::shared_ptr<Core> core) {
    // Three cases come back: an error (the refresh failed), an empty value (signed out) and a
    // session. An error is passed on as it is, so that a network problem does not look like a
    // sign-out.
    const SessionOutcome current = co_await currentSession(core);
    if (!current) {
        co_return std::unexpected(current.error());
    }
    if (!*current) {
        co_return failure(BackendErrorKind::noSession);
    }
    co_return BackendSession{(*current)->user};
}

// Returns the oldest queued event, or waits for the next. Loading comes first because it may
// itself report the initial session, which a first reader then finds in the queue.
QCoro::Task<BackendResult<BackendAuthStateChange>> nextChangeTask(std::shared_ptr<Core> core) {
    co_await ensureLoaded(core);
    if (!core->changes.empty()) {
        BackendAuthStateChange change = std::move(core->changes.front());
        core->changes.pop_front();
        co_return change;
    }
    if (core->shutDown) {
        co_return failure(BackendErrorKind::cancelled);
    }
    // The promise is shared: the queue holds it until report or the destructor answers, while this
    // coroutine waits on its future. Readers are served in the order they came.
    auto waiter = std::make_shared<ChangePromise>();
    waiter->start();
    QFuture<BackendResult<BackendAuthStateChange>> future = waiter->future();
    core->changeWaiters.push_back(waiter);
    co_return co_await future;
}

QCoro::Task<BackendResult<BackendSession>> signInWithPasswordTask(std::shared_ptr<Core> core,
                                                                  QString email, QString password) {
    // Loading first puts the initialSession event ahead of the signedIn event that follows.
    co_await ensureLoaded(core);
    const json body = {{"email", utf8(email)}, {"password", utf8(password)}};
    HttpRequest request = authRequest(*core, "POST", "token?grant_type=password", &body, nullptr);
    const HttpResult result = co_await core->deps.http->send(std::move(request));
    co_return co_await acceptSession(core, result, BackendAuthEvent::signedIn);
}

// Ends in one of two ways: with a session, when the service grants one at once, or with the user
// alone, when the address must be confirmed. In the second case the flow stays pending, and the
// mailed link later ends in completeCallback.
QCoro::Task<BackendResult<BackendSignUpResult>> signUpTask(std::shared_ptr<Core> core,
                                                           QString email, QString password,
                                                           QUrl redirectUrl) {
    co_await ensureLoaded(core);
    co_await ensureFlowsLoaded(core);
    const auto flow = beginFlow(*core, redirectUrl, BackendAuthEvent::signedIn, true);
    if (!flow) {
        co_return std::unexpected(flow.error());
    }
    // Kept before the mail goes out, so that a link opened after a restart finds its flow.
    co_await persistFlows(core);
    const json body = {{"email", utf8(email)},
                       {"password", utf8(password)},
                       {"code_challenge", flow->challenge.toStdString()},
                       {"code_challenge_method", "s256"}};
    HttpRequest request =
        authRequest(*core, "POST",
                    "signup?redirect_to=" +
                        percentEncoded(flow->redirectWithState.toString(QUrl::FullyEncoded)),
                    &body, nullptr);
    const HttpResult result = co_await core->deps.http->send(std::move(request));
    const BackendResult<json> answer = authAnswer(result);
    if (!answer || answer->contains("access_token")) {
        dropFlow(*core, flow->state);  // no link will follow
        co_await persistFlows(core);
    }
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    if (answer->contains("access_token")) {
        // The same answer is read again, now as a token grant, which stores the session and
        // reports signedIn.
        auto session = co_await acceptSession(core, result, BackendAuthEvent::signedIn);
        if (!session) {
            co_return std::unexpected(session.error());
        }
        co_return BackendSignUpResult{*session, session->user};
    }
    // Only the user: the address must be confirmed through the link first.
    const auto user = answer->contains("user") && answer->at("user").is_object()
                          ? decodeUser(answer->at("user"))
                          : decodeUser(*answer);
    // Without a readable user the sign-up counts as failed, so its flow is removed here as well.
    if (!user) {
        dropFlow(*core, flow->state);
        co_await persistFlows(core);
        co_return failure(BackendErrorKind::decoding);
    }
    co_return BackendSignUpResult{std::nullopt, *user};
}

// Success means that the request was accepted. The session changes later, when the mailed link
// reaches completeCallback and passwordRecovery is reported.
QCoro::Task<BackendResult<void>> resetPasswordTask(std::shared_ptr<Core> core, QString email,
                                                   QUrl redirectUrl) {
    co_await ensureLoaded(core);
    co_await ensureFlowsLoaded(core);
    const auto flow = beginFlow(*core, redirectUrl, BackendAuthEvent::passwordRecovery, true);
    if (!flow) {
        co_return std::unexpected(flow.error());
    }
    co_await persistFlows(core);
    const json body = {{"email", utf8(email)},
                       {"code_challenge", flow->challenge.toStdString()},
                       {"code_challenge_method", "s256"}};
    HttpRequest request =
        authRequest(*core, "POST",
                    "recover?redirect_to=" +
                        percentEncoded(flow->redirectWithState.toString(QUrl::FullyEncoded)),
                    &body, nullptr);
    const HttpResult result = co_await core->deps.http->send(std::move(request));
    const BackendResult<json> answer = authAnswer(result);
    // The flow was written before the request, so a failure has to remove it from memory and from
    // the keychain.
    if (!answer) {
        dropFlow(*core, flow->state);
        co_await persistFlows(core);
        co_return std::unexpected(answer.error());
    }
    co_return BackendResult<void>{};
}

// Sends the change with the current token and, on success, puts the returned user into the session
// while keeping its tokens. Without a session it fails with noSession and sends nothing.
QCoro::Task<BackendResult<BackendUser>> updateUserTask(std::shared_ptr<Core> core,
                                                       BackendUserAttributes attributes) {
    const SessionOutcome current = co_await currentSession(core);
    if (!current) {
        co_return std::unexpected(current.error());
    }
    if (!*current) {
        co_return failure(BackendErrorKind::noSession);
    }
    // Taken after currentSession, whose refresh may itself have raised the number.
    const quint64 generation = core->generation;
    json body = json::object();
    if (attributes.password) {
        body["password"] = utf8(*attributes.password);
    }
    const QByteArray token = (*current)->accessToken;
    HttpRequest request = authRequest(*core, "PUT", "user", &body, &token);
    const HttpResult result = co_await core->deps.http->send(std::move(request));
    const BackendResult<json> answer = authAnswer(result);
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    const auto user = decodeUser(*answer);
    if (!user) {
        co_return failure(BackendErrorKind::decoding);
    }
    // If someone signed in or out during the request, the returned user may not belong to the
    // present session and is not written into it. The caller still gets the user, since the change
    // itself went through.
    if (core->generation == generation && core->session) {
        std::optional<StoredSession> updated = core->session;
        updated->user = *user;
        co_await replaceSession(core, std::move(updated), BackendAuthEvent::userUpdated);
    }
    co_return *user;
}

// Ends the session at the service first and locally afterwards. A network or server error
// therefore leaves the user signed in and able to try again; discardSessionTask is the way that
// needs no answer from the service.
QCoro::Task<BackendResult<void>> signOutTask(std::shared_ptr<Core> core) {
    // May renew the token first, so that the logout goes out with a valid one. If that refresh is
    // refused, there is no session left and the logout request is skipped.
    const SessionOutcome current = co_await currentSession(core);
    if (!current) {
        co_return std::unexpected(current.error());  // stays signed in
    }
    if (*current) {
        const QByteArray token = (*current)->accessToken;
        HttpRequest request = authRequest(*core, "POST", "logout?scope=local", nullptr, &token);
        const HttpResult result = co_await core->deps.http->send(std::move(request));
        const BackendResult<json> answer = authAnswer(result);
        // A session the backend no longer knows is as good as ended.
        const bool alreadyEnded = !answer && answer.error().kind == BackendErrorKind::rejected &&
                                  (answer.error().status == 401 || answer.error().status == 403 ||
                                   answer.error().status == 404);
        if (!answer && !alreadyEnded) {
            co_return std::unexpected(answer.error());
        }
    }
    // Reached without a session too; the stored item is then removed and signedOut reported all
    // the same.
    std::optional<StoredSession> none;
    co_await replaceSession(core, std::move(none), BackendAuthEvent::signedOut);
    co_return BackendResult<void>{};
}

QCoro::Task<> discardSessionTask(std::shared_ptr<Core> core) {
    // Whatever the keychain still holds belongs to the same session: it is never read back.
    core->loaded = true;
    core->loading.reset();
    const bool hadSession = core->session.has_value();
    // The generation bump also keeps a refresh that is under way from bringing the session back.
    ++core->generation;
    core->session.reset();
    // With the session empty this queues a removal, which runs after any write already queued and
    // so has the last word.
    QFuture<KeychainStatus> removing = startPersisting(*core);
    if (!core->initialReported) {
        core->initialReported = true;
        report(*core, BackendAuthEvent::initialSession);
    } else if (hadSession) {
        report(*core, BackendAuthEvent::signedOut);
    }
    co_await awaitPersisting(core, removing);
    // Links mailed for the account that is gone would lead nowhere: their flows go as well.
    core->flows.clear();
    // The flag lets persistFlows act, and with no flows left it removes the item. A read of the
    // flows still under way sees the flag when it resumes and drops its result.
    core->flowsLoaded = true;
    core->flowsLoading.reset();
    co_await persistFlows(core);
}

// Opens the provider's page through `launchFlow` and completes the sign-in with the URL it
// returns. The flow lives in memory only, so a callback that comes after a restart finds nothing
// to complete.
QCoro::Task<BackendResult<BackendSession>> signInWithOAuthTask(std::shared_ptr<Core> core,
                                                               BackendOAuthProvider provider,
                                                               QUrl redirectUrl,
                                                               BackendOAuthLaunchFlow launchFlow) {
    if (!launchFlow) {
        co_return failure(BackendErrorKind::cancelled);
    }
    co_await ensureLoaded(core);
    // The stored e-mail flows may not have been read yet. Should that happen later,
    // ensureFlowsLoaded keeps this flow and places it after them.
    const auto flow = beginFlow(*core, redirectUrl, BackendAuthEvent::signedIn, false);
    if (!flow) {
        co_return std::unexpected(flow.error());
    }
    const QByteArray providerName = provider == BackendOAuthProvider::apple ? "apple" : "google";
    // The redirect URL is encoded as a whole, so its own '?' and '&' stay inside redirect_to. The
    // challenge is base64Url text and needs no encoding.
    const QUrl authorizeUrl = QUrl::fromEncoded(
        core->origin + "/auth/v1/authorize?provider=" + providerName +
            "&redirect_to=" + percentEncoded(flow->redirectWithState.toString(QUrl::FullyEncoded)) +
            "&code_challenge=" + flow->challenge + "&code_challenge_method=s256",
        QUrl::StrictMode);
    const BackendResult<QUrl> callback = co_await launchFlow(authorizeUrl);
    if (!callback) {
        // The flow stays pending: should the browser still come back later, the URL router hands
        // the callback to handleCallbackUrl, which completes it.
        co_return std::unexpected(callback.error());
    }
    const QUrl& callbackUrl = *callback;
    // Ties the callback to this launch: a URL that belongs to another pending flow is refused
    // here.
    const std::optional<QByteArray> ownState = flow->state;
    co_return co_await completeCallback(core, callbackUrl, ownState);
}

// Calls a backend function as the current user, or without one when signed out. A failed refresh
// stops the call, so it does not go out as an anonymous one by mistake.
QCoro::Task<BackendResult<BackendFunctionResponse>> invokeFunctionTask(
    std::shared_ptr<Core> core, QString name, BackendFunctionOptions options) {
    if (!isFunctionName(name)) {
        co_return failure(BackendErrorKind::transport);  // never sent
    }
    const SessionOutcome current = co_await currentSession(core);
    if (!current) {
        co_return std::unexpected(current.error());
    }
    // The empty token is a placeholder that is not sent: when signed out, functionRequest gets a
    // null pointer and leaves the header out.
    const QByteArray token = *current ? (*current)->accessToken : QByteArray();
    HttpRequest request = functionRequest(*core, name, options, *current ? &token : nullptr);
    const HttpResult result = co_await core->deps.http->send(std::move(request));
    if (!result) {
        co_return std::unexpected(transportFailure(result.error()));
    }
    // The relay marks its own failures with a header, whatever status it answers with.
    if (const auto relay = result->header("x-relay-error"); relay && relay->trimmed() == "true") {
        co_return failure(BackendErrorKind::relay);
    }
    if (!isSuccess(result->status)) {
        co_return std::unexpected(BackendError::http(result->status, result->body));
    }
    co_return BackendFunctionResponse{result->status, result->headers, result->body};
}

}  // namespace

// ---- HttpBackendClient ----------------------------------------------------------------------

std::shared_ptr<HttpBackendClient> HttpBackendClient::create(const QUrl& baseUrl,
                                                             QString publishableKey,
                                                             Dependencies dependencies) {
    // Returns null for an incomplete set of dependencies or an unusable base URL, so callers must
    // check the result before they use it.
    if (!dependencies.http || !dependencies.keychain || !dependencies.keychainWorker ||
        !dependencies.clock) {
        return nullptr;
    }
    if (!baseUrl.isValid() || baseUrl.host().isEmpty()) {
        return nullptr;
    }
    const bool secure = baseUrl.scheme() == QLatin1String("https");
    const bool loopback =
        baseUrl.scheme() == QLatin1String("http") && baseUrl.host() == QLatin1String("127.0.0.1");
    if (!secure && !loopback) {
        return nullptr;
    }
    auto core = std::make_shared<Core>();
    core->origin = baseUrl
                       .adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                 QUrl::StripTrailingSlash)
                       .toEncoded();
    // Surrounding blanks (a pasted key's newline) cannot travel in a header value.
    core->publishableKey = publishableKey.trimmed().toUtf8();
    core->deps = std::move(dependencies);
    return std::shared_ptr<HttpBackendClient>(new HttpBackendClient(std::move(core)));
}

HttpBackendClient::HttpBackendClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Ends the waits for authentication changes with `cancelled`. Requests under way are not stopped;
// they hold the Core themselves and can still store their result in the keychain.
HttpBackendClient::~HttpBackendClient() {
    core_->shutDown = true;
    // The queue is emptied before the promises are finished, so a waiter answered here is no
    // longer there for a later report.
    for (const std::shared_ptr<ChangePromise>& waiter : std::exchange(core_->changeWaiters, {})) {
        waiter->addResult(failure(BackendErrorKind::cancelled));
        waiter->finish();
    }
}

// The members only hand their arguments to free coroutines that share the core, so that nothing
// running refers to the client object itself.

QCoro::Task<BackendResult<BackendSession>> HttpBackendClient::storedSession() {
    return storedSessionTask(core_);
}

QCoro::Task<BackendResult<BackendAuthStateChange>> HttpBackendClient::nextAuthStateChange() {
    return nextChangeTask(core_);
}

QCoro::Task<BackendResult<BackendSession>> HttpBackendClient::signInWithPassword(QString email,
                                                                                 QString password) {
    return signInWithPasswordTask(core_, std::move(email), std::move(password));
}

QCoro::Task<BackendResult<BackendSignUpResult>> HttpBackendClient::signUp(QString email,
                                                                          QString password,
                                                                          QUrl redirectUrl) {
    return signUpTask(core_, std::move(email), std::move(password), std::move(redirectUrl));
}

QCoro::Task<BackendResult<void>> HttpBackendClient::resetPasswordForEmail(QString email,
                                                                          QUrl redirectUrl) {
    return resetPasswordTask(core_, std::move(email), std::move(redirectUrl));
}

QCoro::Task<BackendResult<BackendUser>> HttpBackendClient::updateUser(
    BackendUserAttributes attributes) {
    return updateUserTask(core_, std::move(attributes));
}

QCoro::Task<BackendResult<void>> HttpBackendClient::signOut(BackendSignOutScope) {
    // Only this device's session is ever ended; the request says so.
    return signOutTask(core_);
}

QCoro::Task<BackendResult<BackendSession>> HttpBackendClient::signInWithOAuth(
    BackendOAuthProvider provider, QUrl redirectUrl, BackendOAuthLaunchFlow launchFlow) {
    return signInWithOAuthTask(core_, provider, std::move(redirectUrl), std::move(launchFlow));
}

QCoro::Task<BackendResult<BackendSession>> HttpBackendClient::sessionFromUrl(QUrl callbackUrl) {
    // An empty value lets the URL complete whichever pending flow has its state, including an
    // OAuth launch that ended without a callback.
    std::optional<QByteArray> anyFlow;
    return completeCallback(core_, std::move(callbackUrl), std::move(anyFlow));
}

void HttpBackendClient::handleCallbackUrl(const QUrl& callbackUrl) {
    // Completes in the background; the outcome shows on the authentication-state sequence.
    QUrl url = callbackUrl;
    std::optional<QByteArray> anyFlow;
    // QCoro starts a coroutine at once and lets it run on when its Task object is destroyed, so
    // leaving this scope does not cancel it. The URL was handed over by value, as the caller's
    // reference may be gone before the work ends.
    QCoro::Task<BackendResult<BackendSession>> completing =
        completeCallback(core_, std::move(url), std::move(anyFlow));
}

QCoro::Task<BackendResult<BackendFunctionResponse>> HttpBackendClient::invokeFunction(
    QString name, BackendFunctionOptions options) {
    return invokeFunctionTask(core_, std::move(name), std::move(options));
}

// Drops the session locally without a request to the service, for when there is no account left to
// sign out of. The stored session and the pending links go with it.
QCoro::Task<> HttpBackendClient::discardSession() {
    return discardSessionTask(core_);
}

}  // namespace vk
