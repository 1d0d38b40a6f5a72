/*
 * Gives the Stripe view tests a model they can steer in two ways. State can be written straight
 * into it through static setters, or the model can be left to load for itself through a fake HTTP
 * client that answers from a table of restricted keys. The test fixture owns the keychain,
 * preference files, clock and fake client, and builds its model from them on first use. Views
 * redraw from events, so a test changes state, announces it and lets the event queue settle before
 * it looks at a widget.
 */
#pragma once

#include "platform/KeychainWorker.h"

// What the Stripe view tests share: a Stripe model on an in-memory keychain and private
// preference files, talking to an in-process Stripe that knows a few restricted keys, and direct
// access to the model's state so that a test can show a view any state it needs.

#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/InMemoryKeychain.h"

#include "ui/UiTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimeZone>

#include <QCoroTimer>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vk {

namespace test {

// Puts model state in place through the model's one write path, as a load would; `announce`
// tells the views at once instead of at the end of the turn.
struct StripeModelStates {
    using Model = StripeSandboxDashboardModel;
    using State = StripeDashboardState;
    // Emits the model's signal without touching its state, so it belongs after the setters.
    // Redraws that the views post in response still need settleEvents().
    static void announce(Model& m) { Q_EMIT m.changed(); }
    // A selection that is already set is kept, even if its id is not in the new list. With nothing
    // selected, accounts A and B select A; a later list holding just C leaves A selected.
    static void setAccounts(Model& m, std::vector<StripeConnectedAccount> accounts) {
        m.update([&accounts](State& s) {
            s.connectedAccounts = std::move(accounts);
            // Read from the state and not from the parameter, which the line above has moved from.
            s.isConnected = !s.connectedAccounts.empty();
            if (!s.connectedAccounts.empty() && !s.selectedAccountID) {
                s.selectedAccountID = s.connectedAccounts.front().id;
            }
            // Set for an empty list too, which lets a test show "loaded, no accounts" as distinct
            // from "not loaded yet".
            s.hasLoadedConnectionStatus = true;
        });
    }
    // Changes the flag alone, so it can be made to disagree with the account list; setAccounts()
    // derives it again.
    static void setConnected(Model& m, bool value) {
        m.update([value](State& s) { s.isConnected = value; });
    }
    static void setLoadedConnectionStatus(Model& m, bool value) {
        m.update([value](State& s) { s.hasLoadedConnectionStatus = value; });
    }
    static void setLoading(Model& m, bool value) {
        m.update([value](State& s) { s.isLoading = value; });
    }
    static void setConnecting(Model& m, bool value) {
        m.update([value](State& s) { s.isConnectingAccount = value; });
    }
    // The function captures the parameter by reference and moves out of it, which relies on
    // update() running it before it returns. The other setters that capture by reference rely on
    // the same.
    static void setMessage(Model& m, std::optional<QString> value) {
        m.update([&value](State& s) { s.message = std::move(value); });
    }
    static void setShowingAll(Model& m, bool value) {
        m.update([value](State& s) { s.isShowingAllAccounts = value; });
    }
    // The id is not checked against the accounts. Passing nullopt clears the selection, and the
    // next non-empty setAccounts() then picks its first account.
    static void setSelected(Model& m, std::optional<QString> id) {
        m.update([&id](State& s) { s.selectedAccountID = std::move(id); });
    }
    static void setSalesFailures(Model& m, std::map<QString, QString> failures) {
        m.update([&failures](State& s) { s.accountSalesFailures = std::move(failures); });
    }
    static void setReport(Model& m, std::vector<StripeBalanceTransaction> current,
                          std::vector<StripeBalanceTransaction> comparison,
                          std::optional<StripeReportingPeriod> loaded,
                          std::optional<StripeReportingPeriod> comparisonLoaded) {
        // One update for all four values, so the transactions and the periods they were loaded for
        // change together.
        m.update([&](State& s) {
            s.reportingTransactions = std::move(current);
            s.reportingComparisonTransactions = std::move(comparison);
            s.loadedReportingPeriod = loaded;
            s.loadedReportingComparisonPeriod = comparisonLoaded;
        });
    }
    static void setReportingMessage(Model& m, std::optional<QString> value) {
        m.update([&value](State& s) { s.reportingMessage = std::move(value); });
    }
    static void setRecent(Model& m, std::vector<StripeBalanceTransaction> value) {
        m.update([&value](State& s) { s.transactions = std::move(value); });
    }
    static void setBalance(Model& m, std::optional<StripeBalanceResponse> value) {
        m.update([&value](State& s) { s.balance = std::move(value); });
    }
    // Leaving out the message clears an earlier one, since the default nullopt is written to the
    // state as well.
    static void setPayments(Model& m, std::vector<StripePaymentIntent> value,
                            std::optional<QString> message = std::nullopt) {
        m.update([&](State& s) {
            s.paymentIntents = std::move(value);
            s.paymentsMessage = std::move(message);
        });
    }
};

using StripeAccess = StripeModelStates;

// Stripe as far as connecting needs it: each known restricted key is one account; an unknown key
// is refused as Stripe refuses it. Lists answer empty. Every key that arrived is recorded.
class FakeStripeHttp final : public HttpClient {
public:
    struct Account {
        std::string id;
        std::string name;
        bool livemode = false;
    };
    // Adding a key a second time replaces its account.
    void add(const QString& key, Account account) { accounts_[key] = std::move(account); }
    // The restricted key of each request, with its path, in arrival order.
    std::vector<std::pair<QString, QString>> requests;

    // The fake must outlive the returned task, because the coroutine uses its members again after
    // the wait. The account is looked up after that wait, so one added in the meantime is found.
    QCoro::Task<HttpResult> send(HttpRequest request) override {
        const QByteArray header = [&] {
            for (const auto& [name, value] : request.headers) {
                if (name.compare("Authorization", Qt::CaseInsensitive) == 0) {
                    return value;
                }
            }
            // Without an Authorization header the key comes out empty; the request is still
            // recorded, and it is refused unless a test added an empty key.
            return QByteArray();
        }();
        // Skips the six characters of "Basic " and decodes the rest, which has the form
        // user:password with the key as user. "Basic YWJjOg==" decodes to "abc:" and yields the
        // key "abc".
        const QByteArray decoded = QByteArray::fromBase64(header.mid(6));
        const QString key = QString::fromUtf8(decoded.left(decoded.indexOf(':')));
        const QString path = request.url.path();
        // Recorded before the wait, so the list also holds refused requests and those still
        // awaiting their answer.
        requests.emplace_back(key, path);
        // Answers come later, as over a network.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return answer(key, path);
    }

private:
    HttpResponse answer(const QString& key, const QString& path) const {
        using json = nlohmann::json;
        const auto found = accounts_.find(key);
        if (found == accounts_.end()) {
            return {401, {}, R"({"error":{"type":"invalid_request_error"}})"};
        }
        const Account& a = found->second;
        json body;
        if (path == QLatin1String("/v1/account")) {
            body = {{"id", a.id}, {"object", "account"}, {"business_profile", {{"name", a.name}}}};
        } else if (path == QLatin1String("/v1/balance")) {
            // Amounts are in the currency's smallest unit: 5000 usd is 50.00 dollars. The live or
            // test mode appears in this answer and not in the account's.
            body = {{"object", "balance"},
                    {"livemode", a.livemode},
                    {"available", json::array({{{"amount", 5000}, {"currency", "usd"}}})},
                    {"pending", json::array()}};
        } else {
            // has_more is false so that a client that follows pages stops after the first one.
            body = {
                {"object", "list"}, {"data", json::array()}, {"has_more", false}, {"url", "/v1"}};
        }
        return {200, {}, QByteArray::fromStdString(body.dump())};
    }

    std::map<QString, Account> accounts_;
};

inline StripeConnectedAccount stripeAccount(const QString& id, const QString& name, bool live,
                                            bool visible = true, bool included = true,
                                            std::optional<bool> releaseTestKey = std::nullopt) {
    // The values are matched to the struct's fields by position, so a change in the order of those
    // fields must be followed here.
    return StripeConnectedAccount{id, name, live, visible, included, releaseTestKey};
}

inline StripeBalanceTransaction transaction(std::int64_t amount, const QString& currency,
                                            const QString& type, std::int64_t created,
                                            std::optional<QString> category = std::nullopt) {
    StripeBalanceTransaction t;
    // Created at 100 with amount 2500 gives "txn_100_2500". Two transactions with the same second
    // and amount share an id whatever their type or currency, so vary one of the two where ids
    // must differ.
    t.id = QStringLiteral("txn_%1_%2").arg(created).arg(amount);
    t.amount = amount;
    // Net equals the amount, which makes this a transaction without a fee.
    t.net = amount;
    t.currency = currency;
    t.type = type;
    t.reporting_category = category ? category : std::optional<QString>(type);
    t.created = created;
    return t;
}

inline std::int64_t utcSeconds(int year, int month, int day, int hour = 12, int minute = 0,
                               int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc())
        .toSecsSinceEpoch();
}

// Lets queued redraws run.
inline void settleEvents() {
    // Handling one event can post another, hence several rounds. Deferred deletions are sent by
    // name because processEvents() does not by itself run those that wait for an event loop to
    // regain control. Nothing here waits for timers, so an answer from FakeStripeHttp may still be
    // outstanding afterwards.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

class StripeViewTest : public ::testing::Test {
public:
    explicit StripeViewTest(bool showsTestData = true) : showsTestData_(showsTestData) {}

    // Built on the first call, so a test can fill the keychain, the preferences or the fake's
    // accounts before the model sees them.
    StripeSandboxDashboardModel& model() {
        if (!model_) {
            model_ = makeStripeModel(http);
        }
        return *model_;
    }

    // A Stripe model on this test's keychain, preference files and clock, reading Stripe through
    // `session` at `origin`, with no archive.
    std::unique_ptr<StripeSandboxDashboardModel> makeStripeModel(
        std::shared_ptr<HttpClient> session,
        QString origin = QStringLiteral("https://api.stripe.com")) {
        // The older single-key store and the accounts store work on the same keychain. A second
        // model made in one test therefore finds what the first one saved there.
        const QString service = QString(KeychainStripeAccountsStore::applicationService);
        KeychainStripeTestKeyStore legacy(keychain, service,
                                          QString(KeychainStripeAccountsStore::legacyKeyAccount));
        return std::make_unique<StripeSandboxDashboardModel>(
            StripeSandboxDashboardModel::Collaborators{
                .store = legacy,
                .balanceHistoryStore = KeychainStripeBalanceHistoryStore::legacyStore(keychain),
                .accountsStore =
                    KeychainStripeAccountsStore::applicationStore(keychain, standard.defaults),
                .preferences = preferences.defaults,
                .standardDefaults = standard.defaults,
                .modePolicy = ProviderModePolicy(showsTestData_),
                .keychain = keychain,
                .keychainWorker = std::make_shared<KeychainWorker>(),
                .session = std::move(session),
                .stripeOrigin = std::move(origin),
                .clientOptions = {},
                .reportingArchive = std::nullopt,
                .clock = clock,
                .diagnostics = nullptr,
                .purchaseNotifier = nullptr,
            });
    }

    // Puts the accounts in the model and lets the views redraw.
    void showAccounts(std::vector<StripeConnectedAccount> accounts) {
        StripeAccess::setAccounts(model(), std::move(accounts));
        announce();
    }
    void announce() {
        StripeAccess::announce(model());
        settleEvents();
    }

    // Read when a model is made, so changing it later does not affect a model that exists.
    bool showsTestData_;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    TemporaryDefaults preferences;
    TemporaryDefaults standard;
    // Starts at noon UTC on 10 March 2026, the same instant as utcSeconds(2026, 3, 10), so test
    // dates can be chosen relative to it.
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()));
    std::shared_ptr<FakeStripeHttp> http = std::make_shared<FakeStripeHttp>();
    // Declared last and so destroyed first, while the preference files it was given still exist.
    std::unique_ptr<StripeSandboxDashboardModel> model_;
};

}  // namespace test
}  // namespace vk
