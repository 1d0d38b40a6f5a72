#pragma once

#include "backend/BackendClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <vector>

namespace vk::backendsession {

// The session as the hosted-backend client keeps it. Only the user ever leaves the client.
struct StoredSession {
    QByteArray accessToken;
    QByteArray refreshToken;
    QDateTime expiresAt;
    BackendUser user;

    friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

// A PKCE flow the client started and that a callback URL may complete once: the OAuth sign-in,
// or an e-mail link (sign-up confirmation, password recovery).
struct PendingFlow {
    QByteArray state;
    QByteArray verifier;
    // The redirect URL as the caller gave it, before the state was added, in its wire form
    // (canonicalTarget), so that the flow reads back from the keychain as it was kept.
    QUrl target;
    BackendAuthEvent completionEvent = BackendAuthEvent::signedIn;
    QDateTime startedAt;
    // An e-mail link may be opened after a restart, so its flow is kept in the keychain too.
    bool emailLink = false;

    friend bool operator==(const PendingFlow&, const PendingFlow&) = default;
};

// Links from e-mails requested earlier stay usable, but not without bound.
inline constexpr std::size_t maxPendingFlows = 16;

// A text member, or none when the value is no object or the member is absent or no string.
std::optional<QString> stringMember(const nlohmann::json& object, const char* key);
// A finite number member, or none.
std::optional<double> numberMember(const nlohmann::json& object, const char* key);
// Compact JSON text; anything that is not UTF-8 is replaced instead of throwing.
QByteArray dumped(const nlohmann::json& value);

// The authentication service's user object: a UUID "id" and an optional "email".
std::optional<BackendUser> decodeUser(const nlohmann::json& object);
// A token grant's answer: both tokens, the expiry and the user.
std::optional<StoredSession> decodeTokenAnswer(const nlohmann::json& answer, const QDateTime& now);

// The keychain item of the session: {"accessToken", "refreshToken", "expiresAt", "user": {"id",
// "email"}}, the expiry as seconds since 2001-01-01 00:00:00 UTC.
QByteArray encodeStored(const StoredSession& session);
std::optional<StoredSession> decodeStored(const QByteArray& data);

// `url` as its fully encoded text reads back. QUrl keeps a '#' inside a fragment apart from "%23",
// though both go out as "%23": a target kept as given would come back from its stored text as
// another URL.
QUrl canonicalTarget(const QUrl& url);

// The keychain item of the pending e-mail flows: [{"state", "verifier", "target", "kind",
// "startedAt"}], kind "signup" or "recovery". Only e-mail-link flows are written; decoding keeps
// what can still be used (at most maxPendingFlows) and leaves out entries that do not read.
QByteArray encodeFlows(const std::vector<PendingFlow>& flows);
std::vector<PendingFlow> decodeFlows(const QByteArray& data);

}  // namespace vk::backendsession
