// Bug-report submission: the "submit-bug-report" backend function, its answers and the texts of
// its failures.

#include "account/BugReportSubmission.h"

#include "account/AccountSessionStore.h"
#include "backend/BackendErrorDescription.h"
#include "platform/StringCatalog.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace vk {
namespace {

using nlohmann::json;

// nlohmann's dump() throws on a string that is not valid UTF-8; toStdString() encodes as UTF-8
// whatever the locale.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// An optional text member: absent and null read as absent, any other type fails.
bool readOptionalText(const json& object, const char* key, std::optional<QString>& out) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        out.reset();
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    out = QString::fromStdString(found->get<std::string>());
    return true;
}

// Absent, null and any other type fail alike: the string "true" or the number 1 does not count as
// a boolean. `out` is written only on success.
bool readRequiredBool(const json& object, const char* key, bool& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) {
        return false;
    }
    out = found->get<bool>();
    return true;
}

// Codes are compared exactly, letter case included, so "rate_limited" gets the last text, not the
// hourly-limit one. An absent code equals none of the strings and ends at that same text without a
// separate check.
QString serverText(const std::optional<QString>& code) {
    if (code == QLatin1String("ALREADY_SUBMITTED")) {
        return catalogText("account.bugReport.alreadySubmitted",
                           "Your account has already submitted a bug report. Each account can "
                           "submit one report.");
    }
    if (code == QLatin1String("RATE_LIMITED")) {
        return catalogText("account.bugReport.rateLimited",
                           "You\u2019ve reached the report limit. Try again in an hour.");
    }
    if (code == QLatin1String("SERVICE_NOT_CONFIGURED") ||
        code == QLatin1String("AUTH_SERVICE_UNAVAILABLE")) {
        return catalogText("account.bugReport.serviceUnavailable",
                           "The support service is temporarily unavailable. Try again later.");
    }
    if (code == QLatin1String("INVALID_REPORT") || code == QLatin1String("REPORT_TOO_LARGE")) {
        return catalogText("account.bugReport.notAccepted",
                           "The report could not be accepted. Shorten the text and try again.");
    }
    if (code == QLatin1String("UNAUTHORIZED")) {
        return catalogText("account.bugReport.sessionExpired",
                           "Your sign-in session expired. Sign in again, then retry.");
    }
    // No code, "REPORT_NOT_CONFIRMED" and every code not known here.
    return catalogText("account.bugReport.notSaved",
                       "The report could not be saved. Try again or use Email Us.");
}

}  // namespace

QString BugReportSubmissionError::description() const {
    // There is no default label: a kind added without its own case would run on into the server
    // text below.
    switch (kind) {
        case Kind::notSignedIn:
            return catalogText("account.bugReport.notSignedIn",
                               "Sign in to submit a report to VembaKrolt support.");
        case Kind::unavailable:
            return catalogText("account.bugReport.unreachable",
                               "The support service could not be reached. Check your connection "
                               "and try again.");
        case Kind::server:
            break;
    }
    QString text = serverText(code);
    if (requestID) {
        // Even an empty identifier is named, so that a reply to support shows what came back.
        text += QStringLiteral(" Reference: ") + *requestID;
    }
    return text;
}

QString describe(const BugReportSubmissionOutcomeError& error) {
    if (const auto* own = std::get_if<BugReportSubmissionError>(&error)) {
        return own->description();
    }
    return describeBackendError(std::get<BackendError>(error));
}

namespace bug_report_coding {

// The braces become a JSON object because every element is a pair that starts with a string; one
// element of another shape would turn the whole body into an array.
QByteArray encodeRequest(const BugReport& report) {
    const json body = {
        {"summary", utf8(report.summary)},
        {"details", utf8(report.details)},
        {"steps_to_reproduce", utf8(report.stepsToReproduce)},
        {"expected_result", utf8(report.expectedResult)},
        {"contact_email", utf8(report.contactEmail)},
        {"app_version", utf8(report.appVersion)},
        {"os_version", utf8(report.osVersion)},
    };
    return QByteArray::fromStdString(body.dump());
}

std::optional<BugReportSubmissionResponse> decodeResponse(const QByteArray& body) {
    // With `false` as the last argument a malformed body gives a discarded value where parse would
    // otherwise throw, so an HTML page or an empty body ends as nullopt.
    const json parsed = json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    BugReportSubmissionResponse response;
    // {"submitted":true,"email_notified":false} decodes with no identifier. Without
    // email_notified, or with a number as request_id, the whole answer is rejected even though
    // `submitted` was read.
    if (!readRequiredBool(parsed, "submitted", response.submitted) ||
        !readRequiredBool(parsed, "email_notified", response.emailNotified) ||
        !readOptionalText(parsed, "request_id", response.requestID)) {
        return std::nullopt;
    }
    return response;
}

BugReportSubmissionFailure decodeFailure(const QByteArray& body) {
    const json parsed = json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return {};
    }
    BugReportSubmissionFailure failure;
    // One badly typed member costs both: {"error":"RATE_LIMITED","request_id":7} gives an empty
    // failure, and the user then sees the general not-saved text without a reference.
    if (!readOptionalText(parsed, "error", failure.error) ||
        !readOptionalText(parsed, "request_id", failure.requestID)) {
        return {};
    }
    return failure;
}

}  // namespace bug_report_coding

// The first step to fail ends the submission. The texts come by value because a reference
// parameter could dangle once the coroutine suspends.
QCoro::Task<BugReportSubmissionResult> AccountSessionStore::submitBugReport(
    QString summary, QString details, QString stepsToReproduce, QString expectedResult,
    QString contactEmail, QString appVersion, QString osVersion) {
    using Error = BugReportSubmissionError;
    if (!client_ || !accountUserID_) {
        co_return std::unexpected(Error::of(Error::Kind::notSignedIn));
    }
    // The local copy keeps the client alive across both awaits, even if the store drops its own
    // pointer or is destroyed.
    const std::shared_ptr<BackendClient> client = client_;
    // The order must stay that of the struct's members: all seven are QString, so swapping two
    // here would compile and send texts under the wrong keys.
    const BugReport report{std::move(summary),          std::move(details),
                           std::move(stepsToReproduce), std::move(expectedResult),
                           std::move(contactEmail),     std::move(appVersion),
                           std::move(osVersion)};

    // Makes sure a usable session exists (renewing it if need be) before the call; the session
    // itself is not needed, the client authenticates the call by itself. No store state is read
    // or written after this point, so the store may go away meanwhile.
    const BackendResult<BackendSession> session = co_await client->storedSession();
    if (!session) {
        co_return std::unexpected(session.error());
    }

    BackendFunctionOptions options;
    options.body = bug_report_coding::encodeRequest(report);
    const BackendResult<BackendFunctionResponse> answer = co_await client->invokeFunction(
        QString::fromLatin1(bug_report_coding::functionName), std::move(options));
    if (!answer) {
        const BackendError& failure = answer.error();
        // An HTTP failure is read for the service's own code and identifier; an unreadable body
        // still becomes a server failure, with neither. A relay failure gets the unreachable text,
        // and the remaining kinds pass on unchanged.
        if (failure.kind == BackendErrorKind::http) {
            BugReportSubmissionFailure refusal = bug_report_coding::decodeFailure(failure.body);
            co_return std::unexpected(
                Error::server(std::move(refusal.error), std::move(refusal.requestID)));
        }
        if (failure.kind == BackendErrorKind::relay) {
            co_return std::unexpected(Error::of(Error::Kind::unavailable));
        }
        co_return std::unexpected(failure);
    }
    const std::optional<BugReportSubmissionResponse> response =
        bug_report_coding::decodeResponse(answer->body);
    if (!response) {
        co_return std::unexpected(BackendError::of(BackendErrorKind::decoding));
    }
    // A well-formed answer that denies the submission is a failure too. Its code matches no test
    // in serverText, so an identifier "r7" gives the not-saved text followed by " Reference: r7".
    if (!response->submitted) {
        co_return std::unexpected(
            Error::server(QStringLiteral("REPORT_NOT_CONFIRMED"), response->requestID));
    }
    // False is still a success here: testing the std::expected itself tells whether the report was
    // submitted, its value only whether a notification went out.
    co_return response->emailNotified;
}

}  // namespace vk
