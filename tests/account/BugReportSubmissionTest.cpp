/*
 * Submits bug reports through an account store and checks both the request sent to the backend
 * function and the result or text made from its answer. A test signs in if it needs to, queues
 * function answers in the scripted client and calls submit, which runs the task to its end.
 * Failures are compared through textOf, which gives the text a user would read. The last test
 * feeds the response decoder directly and needs no store.
 */
#include "AccountTestSupport.h"
#include "account/BugReportSubmission.h"
#include "common/TaskRunner.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vk::test {
namespace {

using test::kUserA;
using test::sessionOf;
using Kind = BugReportSubmissionError::Kind;

// Also the fallback for answers whose error code is unknown or cannot be read.
const QString kNotSaved =
    QStringLiteral("The report could not be saved. Try again or use Email Us.");
const QString kRateLimited =
    QStringLiteral("You\u2019ve reached the report limit. Try again in an hour.");
const QString kNotSignedIn = QStringLiteral("Sign in to submit a report to VembaKrolt support.");

class BugReportSubmissionTest : public test::AccountStoreTestBase {
protected:
    // The store is made first, so it finds no stored session and starts signed out. The session
    // scripted afterwards is the one a submission gets when it asks the client.
    void SetUp() override {
        makeStore();
        client->storedSessionResult = sessionOf(kUserA, u"ana@example.com"_qs);
    }

    void signIn() {
        client->signInResult = sessionOf(kUserA, u"ana@example.com"_qs);
        ASSERT_TRUE(test::runVoidTask(store->signIn(u"ana@example.com"_qs, u"pw"_qs)));
    }

    // Sends one fixed report, with two fields left empty, to the given store, so a store without a
    // client can be tested the same way.
    BugReportSubmissionResult submit(AccountSessionStore& target) {
        auto result = test::runTask(target.submitBugReport(
            u"Crash"_qs, u"It quit."_qs, u""_qs, u""_qs, u"ana@example.com"_qs, u"1.2 (34)"_qs,
            u"Debian GNU/Linux 12 (bookworm)"_qs));
        EXPECT_TRUE(result.has_value());
        // If the task gave no value, the failure is already recorded above. The substitute error
        // only lets the caller go on with a valid result.
        return result.value_or(std::unexpected(BugReportSubmissionError::of(Kind::notSignedIn)));
    }
    BugReportSubmissionResult submit() { return submit(*store); }

    // A success gives an empty string, so it cannot match any of the expected failure texts.
    static QString textOf(const BugReportSubmissionResult& result) {
        return result ? QString() : describe(result.error());
    }
};

TEST_F(BugReportSubmissionTest, SignedOutOrUnconfiguredFailsBeforeAnyCall) {
    const BugReportSubmissionResult signedOut = submit();
    ASSERT_FALSE(signedOut);
    // The error is a variant, and std::get throws when it holds the other alternative. This
    // therefore also checks that the store refused the report itself and did not pass on a client
    // error.
    EXPECT_EQ(std::get<BugReportSubmissionError>(signedOut.error()).kind, Kind::notSignedIn);
    EXPECT_EQ(textOf(signedOut), kNotSignedIn);

    AccountSessionStore isolated(true, {});
    const BugReportSubmissionResult unconfigured = submit(isolated);
    EXPECT_EQ(textOf(unconfigured), kNotSignedIn);
    // Neither store got as far as a function call, and the check below shows that the stored
    // session was not asked for again either.
    EXPECT_TRUE(client->functionCalls.empty());
    EXPECT_EQ(client->storedSessionCalls, 1);  // the store's start only
}

TEST_F(BugReportSubmissionTest, SendsAllSevenMembersAndAnswersTheNotificationFlag) {
    signIn();
    int changes = 0;
    QObject::connect(store.get(), &AccountSessionStore::changed, [&] { ++changes; });
    // Answers are used in the order they were queued: the first submission gets email_notified
    // true, the second false.
    client->functionResults.push_back(
        BackendFunctionResponse{200, {}, R"({"submitted":true,"email_notified":true})"});
    client->functionResults.push_back(BackendFunctionResponse{
        200, {}, R"({"submitted":true,"email_notified":false,"request_id":"req_9"})"});

    // The successful value is the email_notified flag, not the submitted flag, which is true in
    // both answers.
    EXPECT_EQ(submit(), true);
    EXPECT_EQ(submit(), false);
    // Sending a report leaves the account state alone, so views bound to the store are not
    // refreshed.
    EXPECT_EQ(changes, 0);

    ASSERT_EQ(client->functionCalls.size(), 2U);
    const auto& [name, options] = client->functionCalls[0];
    EXPECT_EQ(name, u"submit-bug-report"_qs);
    // Method, headers and timeout stay unset, which leaves those choices to the client.
    EXPECT_FALSE(options.method.has_value());
    EXPECT_TRUE(options.headers.isEmpty());
    EXPECT_FALSE(options.timeout.has_value());
    ASSERT_TRUE(options.body.has_value());
    // Compared as parsed JSON, so the order of the members and the spacing do not matter.
    const nlohmann::json body = nlohmann::json::parse(options.body->toStdString());
    const nlohmann::json expected = {
        {"summary", "Crash"},
        {"details", "It quit."},
        {"steps_to_reproduce", ""},
        {"expected_result", ""},
        {"contact_email", "ana@example.com"},
        {"app_version", "1.2 (34)"},
        {"os_version", "Debian GNU/Linux 12 (bookworm)"},
    };
    // Comparing whole objects also catches an extra or missing member. Empty fields must be sent
    // as empty strings and not left out.
    EXPECT_EQ(body, expected);
}

TEST_F(BugReportSubmissionTest, AnswersAndRefusalsMapToTheirTexts) {
    struct Case {
        std::string name;
        BackendResult<BackendFunctionResponse> answer;
        QString expected;
    };
    // Builds a failed call with a status and a body, whereas the helper below builds a successful
    // call whose body may still deny the submission.
    const auto refused = [](int status, QByteArray body) -> BackendResult<BackendFunctionResponse> {
        return std::unexpected(BackendError::http(status, std::move(body)));
    };
    const auto answered = [](QByteArray body) -> BackendResult<BackendFunctionResponse> {
        return BackendFunctionResponse{200, {}, std::move(body)};
    };
    // The error code in the body picks the text, not the status: 429 with RATE_LIMITED gives the
    // limit text, while 429 with "rate_limited" gives the fallback, because case counts. A
    // request_id is added as a reference, so "r2" ends the text with "Reference: r2". When the
    // code is not text, as with 5, the body's reference "r4" is dropped as well.
    const std::vector<Case> cases = {
        {"not confirmed, with reference",
         answered(R"({"submitted":false,"email_notified":false,"request_id":"req_1"})"),
         kNotSaved + u" Reference: req_1"_qs},
        {"not confirmed, without reference",
         answered(R"({"submitted":false,"email_notified":false})"), kNotSaved},
        {"already submitted", refused(409, R"({"error":"ALREADY_SUBMITTED","request_id":"r2"})"),
         u"Your account has already submitted a bug report. Each account can submit one report. "
         "Reference: r2"_qs},
        {"rate limited", refused(429, R"({"error":"RATE_LIMITED"})"), kRateLimited},
        {"service not configured", refused(503, R"({"error":"SERVICE_NOT_CONFIGURED"})"),
         u"The support service is temporarily unavailable. Try again later."_qs},
        {"auth service unavailable", refused(503, R"({"error":"AUTH_SERVICE_UNAVAILABLE"})"),
         u"The support service is temporarily unavailable. Try again later."_qs},
        {"invalid report", refused(400, R"({"error":"INVALID_REPORT"})"),
         u"The report could not be accepted. Shorten the text and try again."_qs},
        {"too large", refused(413, R"({"error":"REPORT_TOO_LARGE","request_id":"r3"})"),
         u"The report could not be accepted. Shorten the text and try again. Reference: r3"_qs},
        {"unauthorized, empty reference",
         refused(401, R"({"error":"UNAUTHORIZED","request_id":""})"),
         u"Your sign-in session expired. Sign in again, then retry. Reference: "_qs},
        {"unknown code", refused(500, R"({"error":"BOOM"})"), kNotSaved},
        {"code in other case", refused(429, R"({"error":"rate_limited"})"), kNotSaved},
        {"body not JSON", refused(502, "<html>Bad gateway</html>"), kNotSaved},
        {"code not text", refused(400, R"({"error":5,"request_id":"r4"})"), kNotSaved},
        {"relay failure", std::unexpected(BackendError::of(BackendErrorKind::relay)),
         u"The support service could not be reached. Check your connection and try again."_qs},
        // Passed on unchanged: the client's own description shows.
        {"transport failure", std::unexpected(BackendError::of(BackendErrorKind::transport)),
         u"VembaKrolt could not reach the account service. Check your connection and try again."_qs},
        {"answer without email_notified", answered(R"({"submitted":true})"),
         u"The account service sent an answer VembaKrolt could not read."_qs},
    };
    // One sign-in serves all the cases. The 401 case must not sign the store out, or the cases
    // after it would get the text for signed-out users.
    signIn();
    for (const Case& c : cases) {
        // Queues exactly one answer for each submission, so a case cannot receive the answer of
        // another.
        client->functionResults.push_back(c.answer);
        const BugReportSubmissionResult result = submit();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(textOf(result), c.expected) << c.name;
    }
}

TEST_F(BugReportSubmissionTest, UnusableSessionIsPassedOnWithoutACall) {
    signIn();
    // The store still counts as signed in, but the client can no longer supply a session when the
    // submission asks for one.
    client->storedSessionResult = test::ScriptedBackendClient::fail(BackendErrorKind::noSession);
    const BugReportSubmissionResult result = submit();
    ASSERT_FALSE(result);
    // The client's error arrives unchanged and is not turned into the store's own notSignedIn
    // kind.
    EXPECT_EQ(std::get<BackendError>(result.error()),
              BackendError::of(BackendErrorKind::noSession));
    EXPECT_TRUE(client->functionCalls.empty());
}

TEST(BugReportCodingTest, ResponseNeedsBothFlags) {
    using bug_report_coding::decodeResponse;
    // A null request_id reads as absent and does not spoil the response.
    EXPECT_EQ(decodeResponse(R"({"submitted":true,"email_notified":false,"request_id":null})"),
              (BugReportSubmissionResponse{true, false, std::nullopt}));
    // The flag must be a JSON boolean; text such as "yes" is not converted.
    EXPECT_EQ(decodeResponse(R"({"submitted":true,"email_notified":"yes"})"), std::nullopt);
    // A reference of the wrong type rejects the whole response, even though both flags are valid.
    EXPECT_EQ(decodeResponse(R"({"submitted":true,"email_notified":true,"request_id":3})"),
              std::nullopt);
    // An empty body gives no value instead of an exception.
    EXPECT_EQ(decodeResponse(""), std::nullopt);
}

}  // namespace
}  // namespace vk::test
