/*
 * Turns a BackendError into one sentence for the user, looked up in the string catalogue by key
 * with an English text beside it. The error's kind picks the sentence, and only a rejected error
 * has its body opened: the code found there is compared with groups of known codes, with the
 * status as a last hint. The code serves only for these comparisons, so nothing the service wrote
 * reaches the returned text.
 */
#include "backend/BackendErrorDescription.h"

#include "platform/StringCatalog.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vk {
namespace {

// The authentication service names its refusal in "error_code" (newer answers) or "error"
// (token grants); anything else, or a body that is not JSON, gives an empty code.
std::string refusalCode(const QByteArray& body) {
    // The last argument turns parse exceptions off, so an empty or malformed body comes back as a
    // discarded value.
    const nlohmann::json parsed = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return {};
    }
    // The order decides when both members hold text: "error_code" wins. A member that isn't text
    // is passed over, so {"error_code": 400, "error": "invalid_grant"} gives "invalid_grant".
    for (const char* key : {"error_code", "error"}) {
        const auto found = parsed.find(key);
        if (found != parsed.end() && found->is_string()) {
            return found->get<std::string>();
        }
    }
    return {};
}

QString describeRefusal(const BackendError& error) {
    const std::string code = refusalCode(error.body);
    if (code == "invalid_credentials" || code == "invalid_grant") {
        return catalogText("account.error.invalidCredentials",
                           "The e-mail address or password is incorrect.");
    }
    if (code == "email_not_confirmed") {
        return catalogText("account.error.emailNotConfirmed",
                           "Confirm your e-mail address with the link we sent you, then sign in.");
    }
    if (code == "weak_password" || code == "same_password") {
        return catalogText("account.error.weakPassword",
                           "Choose a stronger password that you have not used before.");
    }
    if (code == "user_already_exists" || code == "email_exists") {
        return catalogText("account.error.accountExists",
                           "An account with this e-mail address already exists. Sign in instead.");
    }
    if (code == "over_request_rate_limit" || code == "over_email_send_rate_limit") {
        return catalogText("account.error.rateLimited",
                           "Too many attempts. Wait a few minutes and try again.");
    }
    // The status is looked at only after the codes above, so a 401 carrying "invalid_credentials"
    // still reads as a wrong password, while a 401 without a known code reads as an expired
    // session.
    if (code == "session_not_found" || code == "refresh_token_not_found" || code == "bad_jwt" ||
        error.status == 401) {
        return catalogText("account.error.sessionExpired",
                           "Your session has expired. Sign in again.");
    }
    return catalogText("account.error.refused",
                       "The account service did not accept the request. Check what you entered "
                       "and try again.");
}

}  // namespace

QString describeBackendError(const BackendError& error) {
    switch (error.kind) {
        case BackendErrorKind::rejected:
            return describeRefusal(error);
        // Same key and text as the expired-session refusal above; a change to one belongs in both.
        case BackendErrorKind::noSession:
            return catalogText("account.error.sessionExpired",
                               "Your session has expired. Sign in again.");
        case BackendErrorKind::http:
            return catalogText("account.error.server",
                               "The account service reported a problem. Try again later.");
        case BackendErrorKind::relay:
            return catalogText("account.error.unavailable",
                               "The account service is temporarily unavailable. Try again later.");
        case BackendErrorKind::decoding:
            return catalogText("account.error.unreadableAnswer",
                               "The account service sent an answer VembaKrolt could not read.");
        case BackendErrorKind::cancelled:
            return catalogText("account.error.cancelled", "The request was cancelled.");
        // Leaves the switch instead of returning, so the network text also ends the function for a
        // value outside the enumeration.
        case BackendErrorKind::transport:
            break;
    }
    return catalogText("account.error.network",
                       "VembaKrolt could not reach the account service. Check your connection "
                       "and try again.");
}

}  // namespace vk
