#pragma once

#include "backend/BackendClient.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>
#include <variant>

namespace vk {

// A bug report as the "submit-bug-report" backend function takes it. The composer trims the texts
// before they get here; they are sent unchanged, an empty one as an empty string.
struct BugReport {
    QString summary;
    QString details;
    QString stepsToReproduce;
    QString expectedResult;
    QString contactEmail;
    QString appVersion;
    QString osVersion;
};

// The function's answer.
struct BugReportSubmissionResponse {
    bool submitted = false;
    bool emailNotified = false;
    std::optional<QString> requestID;

    friend bool operator==(const BugReportSubmissionResponse&,
                           const BugReportSubmissionResponse&) = default;
};

// The body of a refusal; a body that does not read as this gives both fields absent.
struct BugReportSubmissionFailure {
    std::optional<QString> error;
    std::optional<QString> requestID;

    friend bool operator==(const BugReportSubmissionFailure&,
                           const BugReportSubmissionFailure&) = default;
};

// The submission's own failures.
struct BugReportSubmissionError {
    enum class Kind {
        server,       // the support service refused the report or did not confirm it
        notSignedIn,  // no backend client, or no signed-in user
        unavailable,  // the backend's relay failed to run the function
    };

    Kind kind = Kind::server;
    // `server` only: the service's machine-readable code and its request identifier.
    std::optional<QString> code;
    std::optional<QString> requestID;

    static BugReportSubmissionError server(std::optional<QString> code,
                                           std::optional<QString> requestID) {
        return {Kind::server, std::move(code), std::move(requestID)};
    }
    static BugReportSubmissionError of(Kind kind) { return {kind, std::nullopt, std::nullopt}; }

    // The text the composer shows. Only a `server` failure with a request identifier (even an
    // empty one) ends in " Reference: " and the identifier, so that support can find the request.
    QString description() const;

    friend bool operator==(const BugReportSubmissionError&,
                           const BugReportSubmissionError&) = default;
};

// A submission fails with its own failure, or with the client's failure passed on unchanged (no
// usable session, the transport, an answer that does not decode).
using BugReportSubmissionOutcomeError = std::variant<BugReportSubmissionError, BackendError>;
// True when the support service e-mailed a notification about the report.
using BugReportSubmissionResult = std::expected<bool, BugReportSubmissionOutcomeError>;

QString describe(const BugReportSubmissionOutcomeError& error);

namespace bug_report_coding {

inline constexpr auto functionName = "submit-bug-report";

// The request body: a JSON object with exactly the seven text members.
QByteArray encodeRequest(const BugReport& report);
// The answer; nothing when it lacks a required member or a member has the wrong type.
std::optional<BugReportSubmissionResponse> decodeResponse(const QByteArray& body);
// A refusal's body; a body that does not decode gives both fields absent.
BugReportSubmissionFailure decodeFailure(const QByteArray& body);

}  // namespace bug_report_coding

}  // namespace vk
