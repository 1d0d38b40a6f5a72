// The hosted backend's answers: token grants and user objects of the authentication service,
// error bodies, the account-deletion and bug-report functions' answers and the version policy;
// and what the client keeps of them in the keyring (the session and the pending e-mail flows).
// Whatever of these encodes back must decode from its encoding to an equal record.

#include "FuzzSupport.h"

#include "account/AccountDeletion.h"
#include "account/BugReportSubmission.h"
#include "backend/BackendErrorDescription.h"
#include "backend/BackendSessionCoding.h"
#include "support/AppVersionPolicy.h"

#include <QDateTime>
#include <QTimeZone>

#include <nlohmann/json.hpp>

namespace {

namespace session = vk::backendsession;
using vk::fuzz::check;

void storedSessionRoundTrip(const session::StoredSession& stored, const char* what) {
    const auto again = session::decodeStored(session::encodeStored(stored));
    check(again.has_value(), what);
    check(*again == stored, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = vk::fuzz::input(data, size).toByteArray();

    const nlohmann::json json =
        nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_discarded()) {
        const QDateTime now(QDate(2026, 3, 15), QTime(12, 0), QTimeZone::utc());
        if (const auto granted = session::decodeTokenAnswer(json, now)) {
            storedSessionRoundTrip(*granted, "session from a token answer round trip");
        }
        (void)session::decodeUser(json);
    }

    if (const auto stored = session::decodeStored(bytes)) {
        storedSessionRoundTrip(*stored, "stored session round trip");
    }
    const std::vector<session::PendingFlow> flows = session::decodeFlows(bytes);
    const std::vector<session::PendingFlow> again =
        session::decodeFlows(session::encodeFlows(flows));
    check(again == flows, "pending flows round trip");

    for (const int status : {400, 422, 429, 500}) {
        (void)vk::describeBackendError(vk::BackendError::http(status, bytes));
    }
    if (const auto failure = vk::account_deletion::decodeFailure(bytes)) {
        (void)vk::account_deletion::message(failure->error);
    }
    (void)vk::bug_report_coding::decodeResponse(bytes);
    (void)vk::bug_report_coding::decodeFailure(bytes);

    if (const auto policy = vk::AppVersionPolicy::fromJson(bytes)) {
        (void)policy->shouldEnforceUpdate(QStringLiteral("1.2.3"));
        (void)policy->hasNewerVersion(QStringLiteral("1.2.3"));
        (void)policy->downloadUrl();
        const auto encoded = policy->toJson();
        check(encoded.has_value(), "a decoded version policy encodes");
        const auto back = vk::AppVersionPolicy::fromJson(*encoded);
        check(back.has_value(), "an encoded version policy decodes");
        check(*back == *policy, "version policy round trip");
    }
    return 0;
}
