/*
 * Drives the store that turns provider failures into codes, keeps them in preferences, logs them
 * and uploads them once sharing is on. The fixture joins one store to a fake clock, a preferences
 * file in a temporary directory, a scripted backend and a captured log, and the tests compare what
 * arrives in each. Uploads run as coroutines, so a test records a failure, lets the event loop run
 * through settle() or uploadsFinished(), and then looks at the backend's calls and the stored
 * queue. Where a test scripts or holds an upload answer, sharing is switched on first or the queue
 * is still empty, so that the first flush has nothing to send and cannot use up the answer.
 */
#include "reporting/ProviderFailureDiagnosticsStore.h"

#include "common/TaskRunner.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QCoroTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <coroutine>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The export tests depend on this time of day: 15:04 must appear as 3:04, and as 4:04 once the
// clock has moved on by 3600 seconds.
const QDateTime kNow = QDateTime(QDate(2026, 1, 5), QTime(15, 4, 0), QTimeZone::utc());
// The same text is spelled out in the expected log lines, upload bodies and export header, and
// with its dots and plus escaped in the pattern of OnlyCodesReachTheLog, so a change here has to
// be made there too.
const QString kVersion = QStringLiteral("1.2.3+45");
const QUuid kUserId = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

// A backend whose session and function answers the test scripts. Either kind of call can be held
// until release(), so that overlapping flushes can be started while an answer is outstanding.
class ScriptedBackend final : public BackendClient {
public:
    // Read after the hold in storedSession(), so a held request answers by the value at the time
    // it resumes, not the value when it was asked.
    bool signedIn = true;
    // The hold flags are looked at when a call arrives. Clearing one lets later calls through but
    // does not wake a call that is already waiting; that takes release().
    bool holdSessions = false;
    bool holdFunctions = false;
    // Used from the front, one for each function call. When the list is empty a call gets the
    // receipt {"recorded":true}, so one scripted failure touches the next upload and the ones
    // after it succeed.
    std::deque<BackendResult<BackendFunctionResponse>> answers;
    // Filled when a call starts, before any hold. Its size therefore counts uploads begun, not
    // uploads answered, and has to be paired with isUploading() to tell that the work is done.
    std::vector<std::pair<QString, BackendFunctionOptions>> calls;
    // Counts a request as soon as it is made, even while it is held, which lets a test tell how
    // many flushes got as far as asking for the session.
    int sessionRequests = 0;

    void answer(QByteArray body) { answers.push_back(BackendFunctionResponse{200, {}, body}); }
    void fail(BackendError error) { answers.push_back(std::unexpected(error)); }

    std::size_t heldCount() const { return waiting_.size(); }
    // The waiting list is emptied before anything resumes, so each handle is resumed once and a
    // call that starts waiting afterwards lands in a fresh list. The zero timers resume the
    // coroutines from the event loop, not inside this call: a test can still change the flags
    // after release() and before it next lets the loop run.
    void release() {
        // Both flags drop together. A test that frees a held session but wants the following
        // upload held must set holdFunctions again after this call.
        holdSessions = holdFunctions = false;
        for (const auto handle : std::exchange(waiting_, {})) {
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }

    QCoro::Task<BackendResult<BackendSession>> storedSession() override {
        ++sessionRequests;
        if (holdSessions) {
            co_await Gate{this};
        }
        if (!signedIn) {
            co_return std::unexpected(BackendError::of(BackendErrorKind::noSession));
        }
        co_return BackendSession{BackendUser{kUserId, QStringLiteral("person@example.test")}};
    }

    // The call is noted and its answer taken before the hold, so the answer is fixed when the call
    // starts. An answer scripted while a call is held goes to the next one.
    QCoro::Task<BackendResult<BackendFunctionResponse>> invokeFunction(
        QString name, BackendFunctionOptions options) override {
        calls.emplace_back(std::move(name), std::move(options));
        BackendResult<BackendFunctionResponse> result =
            BackendFunctionResponse{200, {}, R"({"recorded":true})"};
        if (!answers.empty()) {
            result = std::move(answers.front());
            answers.pop_front();
        }
        if (holdFunctions) {
            co_await Gate{this};
        }
        co_return result;
    }

    // Nothing below is used by the diagnostics.
    QCoro::Task<BackendResult<BackendAuthStateChange>> nextAuthStateChange() override {
        co_return std::unexpected(BackendError::of(BackendErrorKind::cancelled));
    }
    QCoro::Task<BackendResult<BackendSession>> signInWithPassword(QString, QString) override {
        co_return unused();
    }
    QCoro::Task<BackendResult<BackendSignUpResult>> signUp(QString, QString, QUrl) override {
        co_return unused();
    }
    QCoro::Task<BackendResult<void>> resetPasswordForEmail(QString, QUrl) override {
        co_return unused();
    }
    QCoro::Task<BackendResult<BackendUser>> updateUser(BackendUserAttributes) override {
        co_return unused();
    }
    QCoro::Task<BackendResult<void>> signOut(BackendSignOutScope) override { co_return unused(); }
    QCoro::Task<BackendResult<BackendSession>> signInWithOAuth(BackendOAuthProvider, QUrl,
                                                               BackendOAuthLaunchFlow) override {
        co_return unused();
    }
    QCoro::Task<BackendResult<BackendSession>> sessionFromUrl(QUrl) override { co_return unused(); }
    void handleCallbackUrl(const QUrl&) override {}
    QCoro::Task<> discardSession() override { co_return; }

private:
    // Parks the awaiting coroutine in the backend's list. await_ready() is false, so it suspends
    // each time, and nothing but release() resumes it. The handle is type-erased, which lets
    // session and function calls with different result types share one list.
    struct Gate {
        ScriptedBackend* backend;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { backend->waiting_.push_back(h); }
        void await_resume() const noexcept {}
    };
    static std::unexpected<BackendError> unused() {
        return std::unexpected(BackendError::of(BackendErrorKind::cancelled));
    }
    // These handles do not own their coroutines. heldCount() reads this size, so it drops to zero
    // as soon as release() is called, before the coroutines have actually gone on.
    std::vector<std::coroutine_handle<>> waiting_;
};

struct LogLine {
    SystemLogLevel level;
    QString category;
    QString message;
};

// Lets the event loop run until `done` holds (or a second passes); with no condition it only
// gives already-started work a chance to finish.
bool settle(const std::function<bool()>& done = [] { return false; }) {
    // The condition is a by-value parameter, so the coroutine keeps its own copy across the
    // sleeps, and the lambda captures nothing that could go out of scope while it is suspended.
    auto wait = [](std::function<bool()> condition) -> QCoro::Task<bool> {
        for (int i = 0; i < 100; ++i) {
            // Sleeping comes before the first check, so even a condition that already holds gives
            // the event loop a turn. The limit is 100 rounds of 10 ms, so an EXPECT_FALSE around
            // settle() spends about a second showing that something did not happen.
            co_await QCoro::sleepFor(10ms);
            if (condition()) {
                co_return true;
            }
        }
        co_return false;
    };
    // The five seconds are an outer bound well above the second or so the polling takes; no result
    // within them counts as the condition not holding.
    return test::runTask(wait(done), 5s).value_or(false);
}

class ProviderFailureDiagnosticsTest : public ::testing::Test {
protected:
    ProviderFailureDiagnosticsTest() : defaults(dir.filePath(QStringLiteral("defaults.conf"))) {}

    // A null client gives a store that records and queues but has nowhere to upload. Since the
    // stores made here share the same preferences, a second one stands for the application being
    // started again.
    std::unique_ptr<ProviderFailureDiagnosticsStore> makeStore(BackendClient* client) {
        return std::make_unique<ProviderFailureDiagnosticsStore>(
            defaults, clock, client,
            SystemLog(
                QStringLiteral("provider-failures"),
                [this](SystemLogLevel level, const QString& category, const QString& message) {
                    log.push_back({level, category, message});
                }),
            kVersion);
    }

    // Made on first use, so a test can put data into the preferences, or let another store write
    // there, before this one reads them. After store_.reset() the next call builds a new store
    // from whatever the preferences then hold.
    ProviderFailureDiagnosticsStore& store() {
        if (!store_) {
            store_ = makeStore(&backend);
        }
        return *store_;
    }

    // Reads the preferences directly and not through the store, so it shows what would outlast a
    // restart. A missing key and unreadable data both come back as an empty list; tests that care
    // whether the key exists ask defaults.contains() instead.
    QList<ProviderFailureEntry> queue() const {
        const auto data = defaults.data(preference::providerFailureQueue.key());
        return data ? decodeProviderFailureEntries(*data).value_or(QList<ProviderFailureEntry>{})
                    : QList<ProviderFailureEntry>{};
    }

    // Calls are numbered from zero in the order they started. An index past the end throws, and an
    // upload without a body is read as JSON null, which equals none of the expected objects.
    json uploadBody(std::size_t call) const {
        return json::parse(backend.calls.at(call).second.body.value_or("null").toStdString());
    }

    // Switches sharing on and lets the flush that starts finish, so that later records start
    // their own.
    void enableSharing() {
        // The count is taken before the switch because isUploading() alone is also false before
        // the flush has begun. Waiting for a new session request as well proves that the flush ran
        // and ended.
        const int before = backend.sessionRequests;
        store().setSharingEnabled(true);
        EXPECT_TRUE(
            settle([&] { return backend.sessionRequests > before && !store().isUploading(); }));
    }

    // The number is the total since backend.calls was last cleared, not the number of new uploads.
    // More calls than asked for also pass, so tests that need an exact count check the size
    // afterwards.
    bool uploadsFinished(std::size_t calls) {
        return settle([&] { return backend.calls.size() >= calls && !store().isUploading(); });
    }

    // Declared before defaults, whose file path is built from it; members are constructed in
    // declaration order.
    QTemporaryDir dir;
    UserDefaults defaults;
    FakeClock clock{kNow};
    ScriptedBackend backend;
    std::vector<LogLine> log;
    // Declared last so that it is destroyed first, while the backend it points to and the log its
    // callback writes to still exist.
    std::unique_ptr<ProviderFailureDiagnosticsStore> store_;
};

// --- codes and mappings --------------------------------------------------------------------------

TEST(ProviderFailureCodesTest, RawValuesInDeclarationOrderAndNothingElseReadsBack) {
    QStringList areas;
    for (const auto area : allProviderFailureAreas) {
        areas << rawValue(area);
        EXPECT_EQ(providerFailureAreaFromRawValue(rawValue(area)), area);
    }
    // The list was collected by walking the declared areas, so adding, removing or reordering one
    // fails here, as does changing a code. These codes go into the stored entries and the uploads,
    // where a changed spelling would no longer match what was written earlier.
    EXPECT_EQ(areas, QStringList({"account", "balance", "sales", "payments", "subscriptions",
                                  "customers", "invoices", "projects", "overview", "charts",
                                  "activity", "overlap_matching"}));
    QStringList reasons;
    for (const auto reason : allProviderFailureReasons) {
        reasons << rawValue(reason);
        EXPECT_EQ(providerFailureReasonFromRawValue(rawValue(reason)), reason);
    }
    EXPECT_EQ(reasons, QStringList({"network", "permission_denied", "unauthorized", "rate_limited",
                                    "rejected", "invalid_response", "unavailable", "mode_mismatch",
                                    "not_found", "configuration", "result_limit"}));
    // The source code is in camel case, unlike the underscored areas and reasons. The lines below
    // show that reading is exact: an enumerator's own spelling or another case is refused.
    EXPECT_EQ(rawValue(ProviderFailureSource::revenueCat), QStringLiteral("revenueCat"));
    EXPECT_FALSE(providerFailureAreaFromRawValue(u"overlapMatching"));
    EXPECT_FALSE(providerFailureReasonFromRawValue(u"Network"));
    EXPECT_FALSE(providerFailureSourceFromRawValue(u"revenuecat"));
}

TEST(ProviderFailureCodesTest, StripeErrorsMapToReasonsAndAnInvalidKeyToNothing) {
    using R = ProviderFailureReason;
    // The invalid key is the one error without a reason, and recordStripe() then records nothing
    // at all, which AnInvalidKeyLeavesEntriesLogAndQueueUntouched checks.
    const std::vector<std::pair<StripeSandboxError, std::optional<R>>> table = {
        {StripeSandboxError::invalidKey, std::nullopt},
        {StripeSandboxError::missingKey, R::configuration},
        {StripeSandboxError::network, R::network},
        {StripeSandboxError::rejected, R::rejected},
        {StripeSandboxError::permissionDenied, R::permissionDenied},
        {StripeSandboxError::modeMismatch, R::modeMismatch},
        {StripeSandboxError::invalidResponse, R::invalidResponse},
        {StripeSandboxError::tooManyTransactions, R::resultLimit},
        {StripeSandboxError::rateLimited, R::rateLimited},
        {StripeSandboxError::unavailable, R::unavailable},
    };
    for (const auto& [error, reason] : table) {
        EXPECT_EQ(ProviderFailureDiagnosticsStore::stripeReason(error), reason)
            << static_cast<int>(error);
    }
}

TEST(ProviderFailureCodesTest, RevenueCatErrorsAndCategoriesMapToReasons) {
    using R = ProviderFailureReason;
    using E = RevenueCatReportingError;
    // Not reversible: notConnected and noProjects both become configuration, so the stored reason
    // cannot tell them apart.
    const std::vector<std::pair<E, R>> errors = {
        {E::notConnected, R::configuration},
        {E::noProjects, R::configuration},
        {E::notFound, R::notFound},
        {E::invalidResponse, R::invalidResponse},
        {E::invalidRequest, R::rejected},
        {E::unauthorized, R::unauthorized},
        {E::accessDenied, R::permissionDenied},
        {E::rateLimited, R::rateLimited},
        {E::unavailable, R::unavailable},
    };
    for (const auto& [error, reason] : errors) {
        EXPECT_EQ(ProviderFailureDiagnosticsStore::revenueCatReason(error), reason);
        // The same error inside a chart failure maps the same way.
        EXPECT_EQ(ProviderFailureDiagnosticsStore::revenueCatReason(RevenueCatChartError(error)),
                  reason);
    }
    EXPECT_EQ(ProviderFailureDiagnosticsStore::revenueCatReason(
                  RevenueCatChartError(RevenueCatChartParseError{})),
              R::unavailable);
    // Errors that are not RevenueCat's fall back to unavailable. A Stripe network error does so
    // too, although stripeReason() maps the same value to network, so each provider's errors have
    // to go through its own function.
    EXPECT_EQ(ProviderFailureDiagnosticsStore::revenueCatReason(HttpError{}), R::unavailable);
    EXPECT_EQ(ProviderFailureDiagnosticsStore::revenueCatReason(StripeSandboxError::network),
              R::unavailable);

    const std::vector<std::pair<QString, R>> categories = {
        {"bad request", R::rejected},
        {"access denied", R::permissionDenied},
        {"unreadable response", R::invalidResponse},
        {"not found", R::notFound},
        {"rate limited", R::rateLimited},
        {"temporarily unavailable", R::unavailable},
        {"Bad request", R::unavailable},  // exact comparison: case matters
        {"not found ", R::unavailable},   // and spaces
        {"", R::unavailable},
    };
    for (const auto& [category, reason] : categories) {
        EXPECT_EQ(ProviderFailureDiagnosticsStore::revenueCatReasonForSafeCategory(category),
                  reason)
            << category.toStdString();
    }
}

// --- recording -----------------------------------------------------------------------------------

TEST_F(ProviderFailureDiagnosticsTest, AnInvalidKeyLeavesEntriesLogAndQueueUntouched) {
    // Sharing is on so that the empty queue comes from the invalid key and not from sharing being
    // off.
    store().setSharingEnabled(true);
    store().recordStripe(StripeSandboxError::invalidKey, ProviderFailureArea::balance);
    EXPECT_TRUE(store().entries().isEmpty());
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(defaults.contains(QStringLiteral("diagnostics.providerFailureEntries.v1")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("diagnostics.providerFailureQueue.v1")));
}

TEST_F(ProviderFailureDiagnosticsTest, EntriesAreStoredNewestFirstCappedAndReadBackOnStart) {
    int changes = 0;
    QObject::connect(&store(), &ProviderFailureDiagnosticsStore::changed, [&] { ++changes; });
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::account);
    for (int i = 0; i < 100; ++i) {
        clock.advance(1);
        store().recordRevenueCat(RevenueCatReportingError::rateLimited,
                                 ProviderFailureArea::charts);
    }
    // One signal for each record, 1 + 100, including the last one, which pushes an old entry out
    // and leaves the size at 100.
    EXPECT_EQ(changes, 101);

    const auto& entries = store().entries();
    ASSERT_EQ(entries.size(), 100);
    // The 101st record pushed out the first one.
    EXPECT_EQ(entries.front().date, kNow.addSecs(100));
    // The clock moves before each of the hundred records, so they are dated 1 to 100 seconds after
    // the start. The Stripe record at second 0 is the one that fell off the end.
    EXPECT_EQ(entries.back().date, kNow.addSecs(1));
    EXPECT_EQ(entries.front().provider, ProviderFailureSource::revenueCat);
    EXPECT_EQ(entries.front().reason, ProviderFailureReason::rateLimited);
    EXPECT_EQ(entries.front().appVersion, kVersion);

    const auto data = defaults.data(QStringLiteral("diagnostics.providerFailureEntries.v1"));
    ASSERT_TRUE(data);
    const json stored = json::parse(data->toStdString());
    ASSERT_EQ(stored.size(), 100u);
    const json& first = stored[0];
    // An exact count, so a field added to the stored form is noticed here.
    EXPECT_EQ(first.size(), 6u);
    // The id is stored in upper case without braces, while QUuid prints lower case, hence
    // toUpper().
    EXPECT_EQ(first.at("id"),
              entries.front().id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_DOUBLE_EQ(first.at("date").get<double>(), toReferenceSeconds(kNow.addSecs(100)));
    EXPECT_EQ(first.at("provider"), "revenueCat");
    EXPECT_EQ(first.at("area"), "charts");
    EXPECT_EQ(first.at("reason"), "rate_limited");
    EXPECT_EQ(first.at("appVersion"), "1.2.3+45");

    const auto reopened = makeStore(nullptr);
    EXPECT_EQ(reopened->entries(), entries);
}

TEST_F(ProviderFailureDiagnosticsTest, UnreadableStoredEntriesGiveAnEmptyListAndStayInPlace) {
    const QString key = QStringLiteral("diagnostics.providerFailureEntries.v1");
    ProviderFailureEntry entry{QUuid::createUuid(),
                               kNow,
                               ProviderFailureSource::stripe,
                               ProviderFailureArea::sales,
                               ProviderFailureReason::network,
                               kVersion};
    // Each bad document differs from this sound one in a single respect, or is no entry list at
    // all: text that is not JSON, an object in place of an array, a reason that is no known code,
    // a field left out.
    json valid = json::parse(encodeProviderFailureEntries({entry}).toStdString());
    json unknownReason = valid;
    unknownReason[0]["reason"] = "teapot";
    json missingVersion = valid;
    missingVersion[0].erase("appVersion");
    for (const std::string& bad : {std::string("not json"), std::string(R"({"id":1})"),
                                   unknownReason.dump(), missingVersion.dump()}) {
        SCOPED_TRACE(bad);
        defaults.setData(key, QByteArray::fromStdString(bad));
        EXPECT_TRUE(makeStore(nullptr)->entries().isEmpty());
        // Failing to read must not rewrite the key: the bytes are compared after the store has
        // started.
        EXPECT_EQ(defaults.data(key), QByteArray::fromStdString(bad));
    }
    defaults.setData(key, QByteArray::fromStdString(valid.dump()));
    // The undamaged form of the same entry reads back, which shows that the empty lists above came
    // from the damage and not from the way the data was put in.
    EXPECT_EQ(makeStore(nullptr)->entries(), QList<ProviderFailureEntry>{entry});
}

TEST_F(ProviderFailureDiagnosticsTest, OnlyCodesReachTheLog) {
    enableSharing();
    // The error body carries an address so that logging any part of the answer would show up
    // below.
    backend.fail(BackendError::http(500, R"({"error":"person@example.test"})"));
    store().recordStripe(StripeSandboxError::permissionDenied, ProviderFailureArea::customers);
    ASSERT_TRUE(uploadsFinished(1));
    store().recordRevenueCatFailure(ProviderFailureReason::notFound,
                                    ProviderFailureArea::overlapMatching);
    ASSERT_TRUE(uploadsFinished(2));

    // One line for each record and one for the failed upload. The second record also retries the
    // first entry, and those two uploads succeed without adding a line.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].message,
              "provider=stripe area=customers reason=permission_denied version=1.2.3+45");
    EXPECT_EQ(log[1].message, "provider diagnostic upload failed; category=permission_denied");
    EXPECT_EQ(log[2].message,
              "provider=revenueCat area=overlap_matching reason=not_found version=1.2.3+45");
    // Anchored at both ends, and \w matches neither spaces, quotes, braces nor @, so free text or
    // an address in place of a code fails the match.
    const QRegularExpression codesOnly(QStringLiteral(
        R"(^(provider=\w+ area=\w+ reason=\w+ version=1\.2\.3\+45|provider diagnostic upload failed; category=\w+)$)"));
    for (const auto& line : log) {
        EXPECT_EQ(line.level, SystemLogLevel::error);
        EXPECT_EQ(line.category, QStringLiteral("provider-failures"));
        EXPECT_TRUE(codesOnly.match(line.message).hasMatch()) << line.message.toStdString();
    }
}

// --- upload --------------------------------------------------------------------------------------

TEST_F(ProviderFailureDiagnosticsTest, NothingIsQueuedOrUploadedWhileSharingIsOff) {
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    EXPECT_FALSE(settle([&] { return !backend.calls.empty(); }));
    EXPECT_EQ(store().entries().size(), 1);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(queue().isEmpty());
    // With sharing off the store does not even ask for a session.
    EXPECT_EQ(backend.sessionRequests, 0);
}

TEST_F(ProviderFailureDiagnosticsTest, SwitchingSharingOnUploadsWhatAnEarlierOptInQueued) {
    // Opted in but signed out: records wait in the queue.
    backend.signedIn = false;
    store().setSharingEnabled(true);
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    store().recordRevenueCat(RevenueCatReportingError::unauthorized, ProviderFailureArea::projects);
    EXPECT_FALSE(settle([&] { return !backend.calls.empty(); }));
    ASSERT_EQ(queue().size(), 2);

    // Opted out: a record is kept but not queued.
    store().setSharingEnabled(false);
    store().recordStripe(StripeSandboxError::rejected, ProviderFailureArea::sales);
    // Opting out stops new records from joining the queue but leaves the two already there, which
    // were recorded while sharing was on.
    EXPECT_EQ(queue().size(), 2);

    backend.signedIn = true;
    store().setSharingEnabled(true);
    ASSERT_TRUE(uploadsFinished(2));
    // Exactly two: the sales record made while opted out stays local even after sharing is back
    // on.
    ASSERT_EQ(backend.calls.size(), 2u);
    for (const auto& [name, options] : backend.calls) {
        EXPECT_EQ(name, QStringLiteral("report-provider-failure"));
        EXPECT_FALSE(options.method);
        EXPECT_TRUE(options.query.isEmpty());
        EXPECT_TRUE(options.headers.isEmpty());
        EXPECT_FALSE(options.region);
    }
    // Oldest first, each body the four codes of its entry and nothing else.
    EXPECT_EQ(uploadBody(0), json({{"provider", "stripe"},
                                   {"area", "balance"},
                                   {"reason", "network"},
                                   {"app_version", "1.2.3+45"}}));
    EXPECT_EQ(uploadBody(1), json({{"provider", "revenueCat"},
                                   {"area", "projects"},
                                   {"reason", "unauthorized"},
                                   {"app_version", "1.2.3+45"}}));
    EXPECT_TRUE(queue().isEmpty());
    EXPECT_FALSE(store().isUploading());
}

TEST_F(ProviderFailureDiagnosticsTest, AnUploadCarriesTheVersionRecordedWithTheEntry) {
    {
        // This store has no client, so its entry stays in the queue, and it is gone before store()
        // is first called. The newer store then finds the entry in the preferences and has to send
        // 1.0.0+1, not its own version.
        const auto older = std::make_unique<ProviderFailureDiagnosticsStore>(
            defaults, clock, nullptr,
            SystemLog(QStringLiteral("provider-failures"), [](auto...) {}),
            QStringLiteral("1.0.0+1"));
        older->setSharingEnabled(true);
        older->recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    }
    store().setSharingEnabled(true);
    ASSERT_TRUE(uploadsFinished(1));
    EXPECT_EQ(uploadBody(0).at("app_version"), "1.0.0+1");
}

TEST_F(ProviderFailureDiagnosticsTest, AKindUploadedWithinTheHourIsNotQueuedAgain) {
    enableSharing();
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    ASSERT_TRUE(uploadsFinished(1));

    // The hour runs from the upload at second 0. The records at 1800 and 1800 + 1799 = 3599 fall
    // inside it and are not queued; the one at 3600 is. Records held back do not push the hour
    // further out, or the last one would be held back too.
    clock.advance(1800);
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    clock.advance(1799);
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    // Another kind is not held back.
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::sales);
    ASSERT_TRUE(uploadsFinished(2));
    EXPECT_EQ(uploadBody(1).at("area"), "sales");

    // Exactly an hour after the upload the kind is queued again.
    clock.advance(1);
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    ASSERT_TRUE(uploadsFinished(3));
    EXPECT_EQ(backend.calls.size(), 3u);
    EXPECT_EQ(uploadBody(2).at("area"), "balance");
    // Four balance records and one sales record: being held back from the queue does not keep a
    // record out of the local entries.
    EXPECT_EQ(store().entries().size(), 5);
}

TEST_F(ProviderFailureDiagnosticsTest, AnAnswerCountsWhenItReadsAsAReceipt) {
    struct Case {
        const char* name;
        BackendResult<BackendFunctionResponse> answer;
        bool success;
    };
    // The recorded field has to be a boolean, whichever value it has: false counts as a receipt,
    // while the number 1 does not, even with status 200.
    const std::vector<Case> cases = {
        {"recorded true", BackendFunctionResponse{200, {}, R"({"recorded":true})"}, true},
        {"recorded false", BackendFunctionResponse{200, {}, R"({"recorded":false})"}, true},
        {"no recorded", BackendFunctionResponse{200, {}, R"({"ok":true})"}, false},
        {"recorded not a flag", BackendFunctionResponse{200, {}, R"({"recorded":1})"}, false},
        {"not JSON", BackendFunctionResponse{200, {}, "<html>"}, false},
        {"HTTP failure", std::unexpected(BackendError::http(503, "{}")), false},
        {"relay failure", std::unexpected(BackendError::of(BackendErrorKind::relay)), false},
        {"transport", std::unexpected(BackendError::of(BackendErrorKind::transport)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty preferences and a new store. The clock stands still here, so
        // after a successful case the same kind would otherwise still be within its hour and would
        // not be queued.
        defaults.removeAll();
        backend.calls.clear();
        log.clear();
        store_.reset();
        // Set before sharing is switched on, which is harmless because the queue is empty and that
        // first flush makes no function call. The answer is left for the record that follows.
        backend.answers = {c.answer};
        enableSharing();
        store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
        ASSERT_TRUE(uploadsFinished(1));
        EXPECT_EQ(queue().isEmpty(), c.success);
        EXPECT_EQ(defaults.contains(QStringLiteral("diagnostics.providerFailureLastUploaded.v1")),
                  c.success);
        // The record itself writes one line, and a failed upload adds a second.
        EXPECT_EQ(log.size(), c.success ? 1u : 2u);
    }
}

TEST_F(ProviderFailureDiagnosticsTest, AFailedEntryStaysFirstAndIsRetriedWithTheNextRecord) {
    enableSharing();
    backend.fail(BackendError::of(BackendErrorKind::transport));
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    ASSERT_TRUE(uploadsFinished(1));
    const auto failed = queue();
    ASSERT_EQ(failed.size(), 1);

    // No timer retries it: only the next record does.
    EXPECT_FALSE(settle([&] { return backend.calls.size() > 1; }));
    clock.advance(5);
    // While uploads fail, a new record of the same kind is queued again.
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    // Three calls: the failed one, its retry and the new record. The hour does not hold the new
    // one back because it counts from a successful upload, and there has been none.
    ASSERT_TRUE(uploadsFinished(3));
    ASSERT_EQ(backend.calls.size(), 3u);
    EXPECT_TRUE(queue().isEmpty());
    const auto lastUploaded =
        json::parse(defaults.data(QStringLiteral("diagnostics.providerFailureLastUploaded.v1"))
                        .value_or("{}")
                        .toStdString());
    // Both uploads are of one kind, so they share one key made of provider, area and reason. The
    // value is the time of the upload, 5 seconds after the start, not the date of the first entry.
    EXPECT_EQ(lastUploaded, json({{"stripe.balance.network", toReferenceSeconds(clock.now())}}));
}

TEST_F(ProviderFailureDiagnosticsTest, TheQueueKeepsTheFortyNewest) {
    // Signed out, so that no upload shortens the queue while it fills.
    backend.signedIn = false;
    store().setSharingEnabled(true);
    for (int i = 0; i < 41; ++i) {
        clock.advance(1);
        store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    }
    const auto queued = queue();
    // The records are dated 1 to 41 seconds after the start. With room for 40 the one at second 1
    // goes, which leaves 2 to 41.
    ASSERT_EQ(queued.size(), 40);
    EXPECT_EQ(queued.front().date, kNow.addSecs(2));  // oldest first, the first record dropped
    EXPECT_EQ(queued.back().date, kNow.addSecs(41));
}

TEST_F(ProviderFailureDiagnosticsTest, OneUploadLoopAtATimeAndRecordsMadeMeanwhileSurvive) {
    store().setSharingEnabled(true);
    // The flush started by switching sharing on makes the first session request. Letting it pass
    // before the hold means that the held request below is the second.
    settle([&] { return backend.sessionRequests == 1; });
    // Flushes overlap while the session check is outstanding and while an upload awaits its
    // answer; none of them may start a second loop.
    backend.holdSessions = true;
    backend.holdFunctions = true;
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    store().setSharingEnabled(true);
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::sales);
    ASSERT_TRUE(settle([&] { return backend.heldCount() == 1; }));
    // Two records and a repeated switch-on each ask for a flush, yet there is one new request, so
    // the later ones saw a flush under way while it was still waiting for the session.
    EXPECT_EQ(backend.sessionRequests, 2);

    backend.holdSessions = false;
    backend.release();
    // Set again because release() cleared it. The session request resumes later from the event
    // loop, so the upload that follows it still meets the hold.
    backend.holdFunctions = true;
    // Both conditions are needed: one held call could be a session request, and a non-empty call
    // list shows that it is an upload.
    ASSERT_TRUE(settle([&] { return backend.heldCount() == 1 && !backend.calls.empty(); }));
    EXPECT_TRUE(store().isUploading());
    // Recorded while the first upload awaits its answer.
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::invoices);
    store().setSharingEnabled(true);
    EXPECT_FALSE(settle([&] { return backend.calls.size() > 1; }));
    EXPECT_EQ(backend.calls.size(), 1u);
    EXPECT_EQ(backend.sessionRequests, 2);

    backend.release();
    // The invoices record joined the queue while the balance upload was waiting. Writing back a
    // copy of the queue taken before that wait would have lost it.
    ASSERT_TRUE(uploadsFinished(3));
    ASSERT_EQ(backend.calls.size(), 3u);
    EXPECT_EQ(uploadBody(0).at("area"), "balance");
    EXPECT_EQ(uploadBody(1).at("area"), "sales");
    EXPECT_EQ(uploadBody(2).at("area"), "invoices");
    EXPECT_TRUE(queue().isEmpty());
}

// --- clear and export ----------------------------------------------------------------------------

TEST_F(ProviderFailureDiagnosticsTest, ClearRemovesEverythingAndSwitchesSharingOff) {
    enableSharing();
    backend.fail(BackendError::of(BackendErrorKind::transport));
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    ASSERT_TRUE(uploadsFinished(1));
    store().recordStripe(StripeSandboxError::rejected, ProviderFailureArea::sales);
    ASSERT_TRUE(uploadsFinished(2));
    // Makes sure that there are upload times to remove. The failed balance entry was retried along
    // with the sales record, and both were accepted.
    ASSERT_TRUE(defaults.contains(QStringLiteral("diagnostics.providerFailureLastUploaded.v1")));

    store().clear();
    EXPECT_TRUE(store().entries().isEmpty());
    EXPECT_FALSE(store().sharingEnabled());
    // Checks for no keys at all, so a key that the store starts writing later and clear() does not
    // remove would fail here too.
    EXPECT_TRUE(defaults.keys().isEmpty()) << defaults.keys().join(", ").toStdString();
}

TEST_F(ProviderFailureDiagnosticsTest, AnUploadAnsweredAfterAClearWritesNothingBack) {
    enableSharing();
    backend.holdFunctions = true;
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    ASSERT_TRUE(settle([&] { return backend.heldCount() == 1; }));

    // Clears while the upload is still waiting. The answer that follows is a valid receipt, which
    // would normally store an upload time and a shortened queue; after a clear neither key may
    // come back.
    store().clear();
    backend.release();
    EXPECT_TRUE(settle([&] { return !store().isUploading(); }));
    EXPECT_TRUE(defaults.keys().isEmpty()) << defaults.keys().join(", ").toStdString();
}

TEST_F(ProviderFailureDiagnosticsTest, TheExportListsTheVersionAndOneCodeLinePerEntry) {
    EXPECT_EQ(store().sanitizedExport(),
              QStringLiteral("VembaKrolt provider diagnostics (sanitized)\nApp version: "
                             "1.2.3+45\n"));

    // A default-constructed QLocale is a copy of the current default, so this keeps the locale to
    // restore after the export.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    clock.advance(3600);
    store().recordRevenueCatFailure(ProviderFailureReason::resultLimit,
                                    ProviderFailureArea::overlapMatching);
    const QStringList lines = store().sanitizedExport().split(QLatin1Char('\n'));
    // Restored before the assertions, because a failed ASSERT leaves the test at once and would
    // hand the changed locale to the tests after it.
    QLocale::setDefault(previous);

    // Title, version, an empty line and two entries, with no line break after the last one.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[2], QString());
    // Newest first; the date in the locale's abbreviated form, then the three codes.
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Jan 5, 2026"))) << lines[3].toStdString();
    // Matches the hour and minutes alone, since the text that a locale puts between date and time
    // or before AM and PM can differ with Qt's locale data.
    EXPECT_TRUE(lines[3].contains(QStringLiteral("4:04")));
    EXPECT_TRUE(
        lines[3].endsWith(QStringLiteral(" \u00B7 revenueCat \u00B7 overlap_matching "
                                         "\u00B7 result_limit")))
        << lines[3].toStdString();
    EXPECT_TRUE(lines[4].contains(QStringLiteral("3:04")));
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral(" \u00B7 stripe \u00B7 balance \u00B7 network")));
    EXPECT_FALSE(lines[4].contains(kVersion));
}

TEST_F(ProviderFailureDiagnosticsTest, APreferencesResetIsNotedInTheExportNeverUploadedAndCleared) {
    enableSharing();
    const std::size_t uploadsBefore = backend.calls.size();
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    store().recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    ASSERT_TRUE(uploadsFinished(uploadsBefore + 1));
    clock.advance(60);
    store().recordPreferencesReset();
    const QStringList lines = store().sanitizedExport().split(QLatin1Char('\n'));
    QLocale::setDefault(previous);

    // The reset is a minute newer than the failure but stands below it: the failures come first,
    // and the notes about preferences follow as a group of their own.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" \u00B7 stripe \u00B7 balance \u00B7 network")));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Jan 5, 2026"))) << lines[4].toStdString();
    EXPECT_TRUE(
        lines[4].endsWith(QStringLiteral(" \u00B7 preferences reset (damaged file set aside)")))
        << lines[4].toStdString();
    EXPECT_EQ(store().entries().size(), 1);
    EXPECT_EQ(store().preferencesResets().size(), 1);
    // Neither uploaded nor logged a second time: the preferences store said it in the log.
    EXPECT_TRUE(settle([&] { return !store().isUploading(); }));
    EXPECT_EQ(backend.calls.size(), uploadsBefore + 1);
    EXPECT_EQ(log.size(), 1u);

    store().clear();
    EXPECT_TRUE(store().preferencesResets().isEmpty());
    EXPECT_TRUE(defaults.keys().isEmpty()) << defaults.keys().join(", ").toStdString();
}

// Values dropped from otherwise sound preferences are noted as what they are, a number of values,
// in one list with the resets, newest first; clearing removes both.
TEST_F(ProviderFailureDiagnosticsTest, DroppedPreferenceValuesAreNotedAsSuchBesideResets) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    store().recordPreferencesReset();
    clock.advance(60);
    store().recordDroppedPreferenceValues(1);
    clock.advance(60);
    store().recordDroppedPreferenceValues(2);
    // A count of zero is no event and leaves no note: the export has three lines before the notes
    // and three notes, six in all.
    store().recordDroppedPreferenceValues(0);
    const QStringList lines = store().sanitizedExport().split(QLatin1Char('\n'));
    QLocale::setDefault(previous);

    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[3].endsWith(
        QStringLiteral(" \u00B7 2 damaged preference values dropped (file copied aside)")))
        << lines[3].toStdString();
    EXPECT_TRUE(lines[4].endsWith(
        QStringLiteral(" \u00B7 1 damaged preference value dropped (file copied aside)")))
        << lines[4].toStdString();
    EXPECT_TRUE(
        lines[5].endsWith(QStringLiteral(" \u00B7 preferences reset (damaged file set aside)")))
        << lines[5].toStdString();
    // Resets and dropped values are kept in separate lists, each newest first, and are put
    // together by date for the export.
    EXPECT_EQ(store().preferencesResets().size(), 1);
    ASSERT_EQ(store().droppedPreferenceValues().size(), 2);
    EXPECT_EQ(store().droppedPreferenceValues()[0].count, 2);
    EXPECT_EQ(store().droppedPreferenceValues()[1].count, 1);

    store().clear();
    EXPECT_TRUE(store().droppedPreferenceValues().isEmpty());
    EXPECT_TRUE(defaults.keys().isEmpty()) << defaults.keys().join(", ").toStdString();
}

TEST_F(ProviderFailureDiagnosticsTest, WithoutABackendNothingIsUploaded) {
    const auto offline = makeStore(nullptr);
    offline->setSharingEnabled(true);
    offline->recordStripe(StripeSandboxError::network, ProviderFailureArea::balance);
    EXPECT_FALSE(settle([&] { return offline->isUploading(); }));
    // The record still joins the queue, so a later store that has a backend can send it.
    EXPECT_EQ(queue().size(), 1);
    EXPECT_EQ(backend.sessionRequests, 0);
}

}  // namespace
}  // namespace vk::test
