#pragma once

// Shared set-up of the Stripe model tests: an in-memory keychain, throw-away preference files and
// archive, a fixed clock, a diagnostics store, and a loopback Stripe serving every account.

#include "models/stripe/StripeSandboxDashboardModel.h"

#include "common/TaskRunner.h"
#include "models/stripe/FakeStripe.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NetworkHttpClient.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "storage/CachedStripeReport.h"
#include "storage/ReportingArchiveKeyStore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimeZone>

#include <QCoroTimer>

#include "common/WorkerDrain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace vk {

namespace test {

// Puts state in place through the model's one write path, and reads the worker the fixture gave.
struct StripeModelStates {
    using Model = StripeSandboxDashboardModel;
    using State = StripeDashboardState;
    static bool refreshQueued(const Model& m) { return m.isRefreshOwed(); }
    static PurchaseRefreshOrigin queuedOrigin(const Model& m) { return m.owedRefreshOrigin(); }
    static void setLoadedPeriod(Model& m, std::optional<StripeReportingPeriod> p) {
        m.update([p](State& s) { s.loadedReportingPeriod = p; });
    }
    static void setConnectedAccounts(Model& m, std::vector<StripeConnectedAccount> accounts) {
        m.update([&accounts](State& s) { s.connectedAccounts = std::move(accounts); });
    }
    static void setSales(Model& m, std::map<QString, Model::Transactions> sales,
                         std::map<QString, QString> failures,
                         std::optional<StripeReportingPeriod> period) {
        m.update([&](State& s) {
            s.reportingTransactionsByAccount.clear();
            for (auto& [accountID, list] : sales) {
                s.reportingTransactionsByAccount.emplace(accountID, std::move(list));
            }
            s.accountSalesFailures = std::move(failures);
            s.includedSalesLoadedPeriod = period;
        });
    }
    static void setConnected(Model& m, bool connected) {
        m.update([connected](State& s) { s.isConnected = connected; });
    }
};

using namespace std::chrono_literals;
using Access = StripeModelStates;

inline const std::string keyA = "rk_test_modelAccountA0000000000000";
inline const std::string keyB = "rk_test_modelAccountB0000000000000";
inline const std::string keyC = "rk_test_modelAccountC0000000000000";

// The connected accounts' identifiers (UUIDs, as a connection makes them), the currency and the
// reporting period most tests read.
inline const QString idA = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
inline const QString idB = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002");
inline const QString idC = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");
inline const QString usd = QStringLiteral("USD");
inline constexpr auto month = StripeReportingPeriod::thisMonth;

// Holds every request whose path contains `path` until opened; the rest pass straight through.
class GatedHttpClient final : public HttpClient {
public:
    explicit GatedHttpClient(std::shared_ptr<HttpClient> inner) : inner_(std::move(inner)) {}

    void hold(QString path) {
        path_ = std::move(path);
        open_ = false;
    }
    void open() { open_ = true; }
    int held() const { return held_; }
    // Offline: every request fails without an answer, as with no network.
    void setOffline(bool offline) { offline_ = offline; }

    QCoro::Task<HttpResult> send(HttpRequest request) override {
        if (offline_) {
            co_return std::unexpected(HttpError{HttpErrorKind::transport, 0});
        }
        if (!open_ && !path_.isEmpty() && request.url.path().contains(path_)) {
            ++held_;
            while (!open_) {
                co_await QCoro::sleepFor(5ms);
            }
        }
        co_return co_await inner_->send(std::move(request));
    }

private:
    std::shared_ptr<HttpClient> inner_;
    QString path_;
    bool open_ = true;
    bool offline_ = false;
    int held_ = 0;
};

class StripeModelTest : public ::testing::Test {
public:
    StripeModelTest()
        : keychain(std::make_shared<InMemoryKeychain>()),
          preferences(std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("prefs.conf")))),
          standard(std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("standard.conf")))),
          diagnosticsDefaults(dir.filePath(QStringLiteral("diagnostics.conf"))),
          clock(std::make_shared<FakeClock>(
              QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()))),
          diagnostics(diagnosticsDefaults, *clock, nullptr,
                      SystemLog(QStringLiteral("test"), [](auto, const auto&, const auto&) {}),
                      QStringLiteral("1.0")),
          http(std::make_shared<GatedHttpClient>(std::make_shared<NetworkHttpClient>())) {}

    ~StripeModelTest() override {
        // The network client may keep a connection it opened and never sent on (a run's
        // requests go out side by side); the loopback would wait for that connection's first
        // request until its keep-alive time-out before it stops. The client goes first.
        http.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    StripeSandboxDashboardModel::Collaborators collaborators(bool showsTestData = true,
                                                             bool withArchive = true) {
        const QString service = QString(KeychainStripeAccountsStore::applicationService);
        KeychainStripeTestKeyStore legacy(keychain, service,
                                          QString(KeychainStripeAccountsStore::legacyKeyAccount));
        return StripeSandboxDashboardModel::Collaborators{
            .store = legacy,
            .balanceHistoryStore = KeychainStripeBalanceHistoryStore::legacyStore(keychain),
            .accountsStore = KeychainStripeAccountsStore::applicationStore(keychain, standard),
            .preferences = preferences,
            .standardDefaults = standard,
            .modePolicy = ProviderModePolicy(showsTestData),
            .keychain = keychain,
            .keychainWorker = keychainWorker,
            .session = http,
            .stripeOrigin = stripe.origin(),
            .clientOptions = {},
            .reportingArchive =
                withArchive ? std::optional<EncryptedReportingArchive>(archive()) : std::nullopt,
            .clock = clock,
            .diagnostics = &diagnostics,
            .purchaseNotifier = nullptr,
        };
    }

    EncryptedReportingArchive archive() const {
        return EncryptedReportingArchive(dir.filePath(QStringLiteral("archive")),
                                         ReportingArchiveKeyStore::standard(keychain));
    }

    std::unique_ptr<StripeSandboxDashboardModel> makeModel(bool showsTestData = true,
                                                           bool withArchive = true) {
        return std::make_unique<StripeSandboxDashboardModel>(
            collaborators(showsTestData, withArchive));
    }

    KeychainStripeAccountsStore accountsStore() const {
        return KeychainStripeAccountsStore::applicationStore(keychain, standard);
    }

    // Registers an account in the registry with its key, and on the loopback Stripe.
    StripeConnectedAccount connect(const QString& id, const std::string& key,
                                   FakeStripeAccount stripeAccount, bool included = true) {
        StripeConnectedAccount account{
            id, QString::fromStdString(stripeAccount.name), false, true, included, std::nullopt};
        auto accounts =
            accountsStore().loadAccounts().value_or(std::vector<StripeConnectedAccount>());
        accounts.push_back(account);
        EXPECT_TRUE(accountsStore().saveAccounts(accounts).has_value());
        EXPECT_TRUE(accountsStore().keyStore(id).save(QString::fromStdString(key)).has_value());
        stripe.add(key, std::move(stripeAccount));
        return account;
    }

    static void load(StripeSandboxDashboardModel& model) {
        ASSERT_TRUE(runVoidTask(model.loadConnectionStatus()));
    }
    void refresh(StripeSandboxDashboardModel& model,
                 PurchaseRefreshOrigin origin = PurchaseRefreshOrigin::manual) {
        ASSERT_TRUE(runVoidTask(model.refresh(origin)));
        // The offline copy is written in the background; tests read it (or its failure) next.
        test::drainWorker(*keychainWorker);
    }

    // Waits until no refresh or page load runs or is owed (a selection asks for its run from a
    // zero timer), so that nothing is left running against the fixture when a test ends.
    void settle(StripeSandboxDashboardModel& model) {
        const auto idle = [](StripeSandboxDashboardModel* m) -> QCoro::Task<> {
            for (int quiet = 0, round = 0; quiet < 3 && round < 1000; ++round) {
                co_await QCoro::sleepFor(10ms);
                quiet = (m->isLoading() || Access::refreshQueued(*m)) ? 0 : quiet + 1;
            }
        };
        QCoro::Task<> waiting = idle(&model);
        ASSERT_TRUE(runVoidTask(std::move(waiting)));
        ASSERT_FALSE(model.isLoading());
        test::drainWorker(*keychainWorker);
    }

    // The key of the last request whose target starts with `path`, or empty.
    std::string lastKeyFor(const std::string& path) const {
        const std::vector<std::string> targets = stripe.targets();
        const std::vector<std::string> keys = requestKeys();
        for (std::size_t i = targets.size(); i-- > 0;) {
            if (targets[i].rfind(path, 0) == 0) {
                return keys[i];
            }
        }
        return {};
    }

    std::optional<CachedStripeReport> cached(const QString& accountID,
                                             StripeReportingPeriod period) const {
        auto loaded = archive().load<CachedStripeReport>(
            QStringLiteral("stripe.account.") + accountID + QLatin1Char('.') + rawValue(period));
        return loaded ? *loaded : std::nullopt;
    }

    // The keys of the requests, in order, as the loopback Stripe saw them.
    std::vector<std::string> requestKeys() const {
        std::vector<std::string> keys;
        for (const LoopbackRequest& request : stripe.server.requests()) {
            const auto header = request.header("Authorization").value_or("Basic ");
            const QByteArray decoded =
                QByteArray::fromBase64(QByteArray::fromStdString(header.substr(6)));
            keys.push_back(decoded.left(decoded.indexOf(':')).toStdString());
        }
        return keys;
    }

    QTemporaryDir dir;
    std::shared_ptr<InMemoryKeychain> keychain;
    std::shared_ptr<KeychainWorker> keychainWorker = std::make_shared<KeychainWorker>();
    std::shared_ptr<UserDefaults> preferences;
    std::shared_ptr<UserDefaults> standard;
    UserDefaults diagnosticsDefaults;
    std::shared_ptr<FakeClock> clock;
    ProviderFailureDiagnosticsStore diagnostics;
    std::shared_ptr<GatedHttpClient> http;
    FakeStripe stripe;
};

}  // namespace test
}  // namespace vk
