/*
 * Converts sessions and pending e-mail flows to and from JSON. A token answer becomes a
 * StoredSession with an absolute expiry, which encodeStored writes for the keychain and
 * decodeStored reads back; encodeFlows and decodeFlows do the same for the list of flows. All
 * decoders go through typed member readers that treat a missing member and one of the wrong type
 * alike. A session is read whole or not at all, whereas a flow list loses only its unusable
 * entries.
 */
#include "backend/BackendSessionCoding.h"

#include "platform/Clock.h"

#include <QUuid>

#include <cmath>
#include <string>

namespace vk::backendsession {

using json = nlohmann::json;

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

// The object check lets callers pass whatever the JSON held, such as a "user" that is a number,
// and simply get nothing back.
std::optional<QString> stringMember(const json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// Integers and fractions both come back as a double, so 3600 and 3600.5 are accepted, but the text
// "3600" is not. Infinity and NaN are kept out, because callers go on to do time arithmetic with
// the value.
std::optional<double> numberMember(const json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return std::nullopt;
    }
    const double value = found->get<double>();
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

QByteArray dumped(const json& value) {
    // Replaces anything that is not UTF-8 instead of throwing.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<BackendUser> decodeUser(const json& object) {
    const auto id = stringMember(object, "id");
    if (!id) {
        return std::nullopt;
    }
    const QUuid uuid = QUuid::fromString(*id);
    // QUuid gives a null id for text it cannot parse, so this one check refuses malformed ids
    // along with the nil id.
    if (uuid.isNull()) {
        return std::nullopt;
    }
    BackendUser user{uuid, stringMember(object, "email")};
    if (user.email && user.email->isEmpty()) {
        user.email.reset();  // users without an address carry an empty one
    }
    return user;
}

// A token grant's answer: both tokens, the expiry and the user.
std::optional<StoredSession> decodeTokenAnswer(const json& answer, const QDateTime& now) {
    const auto access = stringMember(answer, "access_token");
    const auto refresh = stringMember(answer, "refresh_token");
    if (!access || !refresh || access->isEmpty() || refresh->isEmpty()) {
        return std::nullopt;
    }
    // Seconds since 1970 up to a few thousand years ahead; anything else is not an expiry.
    constexpr double latestEpochSeconds = 1e11;
    QDateTime expiresAt;
    // The absolute "expires_at" is preferred; when it is missing, zero, negative or too large, the
    // relative "expires_in" is added to the caller's time. With now at 12:00:00 and expires_in
    // 3600 the session expires at 13:00:00. A lifetime of 0 is accepted and expires at once, and
    // fractions of a second are cut off.
    if (const auto at = numberMember(answer, "expires_at");
        at && *at > 0 && *at < latestEpochSeconds) {
        expiresAt = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*at), QTimeZone::utc());
    } else if (const auto in = numberMember(answer, "expires_in");
               in && *in >= 0 && *in < latestEpochSeconds) {
        expiresAt = now.addSecs(static_cast<qint64>(*in));
    } else {
        return std::nullopt;
    }
    // at() throws on a missing key, and nothing here catches it, so contains() has to come first.
    const auto user = answer.contains("user") ? decodeUser(answer.at("user")) : std::nullopt;
    if (!user) {
        return std::nullopt;
    }
    return StoredSession{access->toUtf8(), refresh->toUtf8(), expiresAt, *user};
}

// The keychain item: {"accessToken", "refreshToken", "expiresAt", "user": {"id", "email"}},
// the expiry as seconds since 2001-01-01 00:00:00 UTC.
QByteArray encodeStored(const StoredSession& session) {
    // Written without braces, a form QUuid::fromString in decodeUser also accepts. An absent
    // address is left out of the object and so reads back as absent.
    json user = {{"id", utf8(session.user.id.toString(QUuid::WithoutBraces))}};
    if (session.user.email) {
        user["email"] = utf8(*session.user.email);
    }
    const json stored = {
        {"accessToken", session.accessToken.toStdString()},
        {"refreshToken", session.refreshToken.toStdString()},
        {"expiresAt", toReferenceSeconds(session.expiresAt)},
        {"user", user},
    };
    return dumped(stored);
}

// Parsing throws here, unlike in decodeFlows, and the catch turns malformed data into an absent
// session. The expiry is checked only for being a valid date, not against the clock, so a session
// that has already expired still decodes and the caller has to look at expiresAt.
std::optional<StoredSession> decodeStored(const QByteArray& data) {
    try {
        const json stored = json::parse(data.toStdString());
        const auto access = stringMember(stored, "accessToken");
        const auto refresh = stringMember(stored, "refreshToken");
        const auto expiresAt = numberMember(stored, "expiresAt");
        if (!access || !refresh || !expiresAt || access->isEmpty() || refresh->isEmpty() ||
            !stored.contains("user")) {
            return std::nullopt;
        }
        const QDateTime expiry = fromReferenceSeconds(*expiresAt);
        const auto user = decodeUser(stored.at("user"));
        if (!expiry.isValid() || !user) {
            return std::nullopt;
        }
        return StoredSession{access->toUtf8(), refresh->toUtf8(), expiry, *user};
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Writes the URL in its encoded form and parses that again. Both encodeFlows and decodeFlows pass
// targets through here, so a target read back has the same form as the one written.
QUrl canonicalTarget(const QUrl& url) {
    return QUrl::fromEncoded(url.toString(QUrl::FullyEncoded).toUtf8(), QUrl::StrictMode);
}

// The pending e-mail flows' keychain item: [{"state", "verifier", "target", "kind", "startedAt"}],
// kind "signup" or "recovery", the start as seconds since 2001-01-01 00:00:00 UTC.
QByteArray encodeFlows(const std::vector<PendingFlow>& flows) {
    json list = json::array();
    for (const PendingFlow& flow : flows) {
        // Flows without emailLink are not stored, which is why decodeFlows can set that flag to
        // true for each entry it returns.
        if (!flow.emailLink) {
            continue;
        }
        // Only two kinds exist in the stored form: passwordRecovery becomes "recovery", and any
        // other event becomes "signup", which decodeFlows reads back as signedIn.
        const bool recovery = flow.completionEvent == BackendAuthEvent::passwordRecovery;
        list.push_back({
            {"state", flow.state.toStdString()},
            {"verifier", flow.verifier.toStdString()},
            {"target", canonicalTarget(flow.target).toString(QUrl::FullyEncoded).toStdString()},
            {"kind", recovery ? "recovery" : "signup"},
            {"startedAt", toReferenceSeconds(flow.startedAt)},
        });
    }
    return dumped(list);
}

// What of the item can still be used; an entry that does not read is left out.
std::vector<PendingFlow> decodeFlows(const QByteArray& data) {
    std::vector<PendingFlow> flows;
    // Parsed without exceptions: malformed data gives a discarded value, which is not an array, so
    // the result is an empty list.
    const json list = json::parse(data.toStdString(), nullptr, false);
    if (!list.is_array()) {
        return flows;
    }
    for (const json& item : list) {
        const auto state = stringMember(item, "state");
        const auto verifier = stringMember(item, "verifier");
        const auto target = stringMember(item, "target");
        const auto kind = stringMember(item, "kind");
        const auto startedAt = numberMember(item, "startedAt");
        // An unknown kind drops the entry instead of being taken for a sign-up, since the kind
        // decides which event the finished flow reports.
        if (!state || !verifier || !target || !kind || !startedAt || state->isEmpty() ||
            verifier->isEmpty() || (*kind != u"signup" && *kind != u"recovery")) {
            continue;
        }
        const QUrl url = canonicalTarget(QUrl::fromEncoded(target->toUtf8(), QUrl::StrictMode));
        const QDateTime started = fromReferenceSeconds(*startedAt);
        if (!url.isValid() || !started.isValid()) {
            continue;
        }
        const BackendAuthEvent event =
            *kind == u"recovery" ? BackendAuthEvent::passwordRecovery : BackendAuthEvent::signedIn;
        flows.push_back(
            PendingFlow{state->toUtf8(), verifier->toUtf8(), url, event, started, true});
        // Counts only entries that were kept, so unreadable ones do not use up places. When the
        // list holds more usable entries than the limit, those nearest its start are kept.
        if (flows.size() >= maxPendingFlows) {
            break;
        }
    }
    return flows;
}

}  // namespace vk::backendsession
