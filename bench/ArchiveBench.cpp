// Saving and loading one realistic cached report through the encrypted reporting archive, beside
// the raw AES-256-GCM seal and open of the same bytes through vk::crypto, so the archive's own
// cost (JSON coding, key read, atomic file write, index rewrite) shows as the difference.
//
// The report holds a year of sales for three accounts (about 8 transactions a day each), a year
// of daily balance readings and a page of recent payments: roughly 2.5 MB of JSON.
#include "platform/Crypto.h"
#include "platform/InMemoryKeychain.h"
#include "storage/EncryptedReportingArchive.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using vk::EncryptedReportingArchive;
using vk::ReportingArchiveError;

// With 2920 transactions each, the three accounts come to 8760 transactions, which make up most of
// the JSON that the benchmarks code and encrypt.
constexpr int accountCount = 3;
// Eight a day fits the 10800-second step in makeReport: 8 * 10800 is 86400, one day. Change one
// without the other and the sales no longer span exactly a year.
constexpr int transactionsPerAccount = 365 * 8;
constexpr std::int64_t yearStart = 1735689600;  // 2025-01-01 00:00:00 UTC

// fromJson and makeReport fill this struct by position, not by name, so the order of the fields is
// part of the contract. Swapping two neighbours of the same type, such as amount and net, would
// still compile and silently exchange their values.
struct Transaction {
    std::string id;
    bool livemode = true;
    std::int64_t amount = 0;
    std::int64_t net = 0;
    std::string currency;
    std::string type;
    std::string reportingCategory;
    std::int64_t created = 0;
    std::string sourceID;
    bool sourceClassificationComplete = true;
};

// A stand-in for the cached Stripe report with the same shape and the same field-by-field
// decoding work: a map of account sales plus balance history and payments kept as JSON.
struct BenchReport {
    std::map<std::string, std::vector<Transaction>> salesByAccount;
    nlohmann::json balanceHistory;
    nlohmann::json payments;
    double lastUpdated = 0;

    // Builds the whole tree in memory, copying each string. The key names must match those in
    // fromJson, which throws inside its try block on a missing one. schemaVersion and
    // reportingPeriod are written only for the shape and size of the record; fromJson does not
    // read them.
    nlohmann::json toJson() const {
        nlohmann::json sales = nlohmann::json::object();
        for (const auto& [account, transactions] : salesByAccount) {
            nlohmann::json list = nlohmann::json::array();
            for (const Transaction& t : transactions) {
                list.push_back({{"id", t.id},
                                {"livemode", t.livemode},
                                {"amount", t.amount},
                                {"net", t.net},
                                {"currency", t.currency},
                                {"type", t.type},
                                {"reportingCategory", t.reportingCategory},
                                {"created", t.created},
                                {"sourceID", t.sourceID},
                                {"sourceClassificationComplete", t.sourceClassificationComplete}});
            }
            // Moving hands over the finished array instead of deep-copying an account's 2920
            // objects, which would add to the measured save time.
            sales[account] = std::move(list);
        }
        return {{"schemaVersion", 2},
                {"reportingPeriod", "thisYear"},
                {"salesByAccount", std::move(sales)},
                {"balanceHistory", balanceHistory},
                {"payments", payments},
                {"lastUpdated", lastUpdated}};
    }

    // Reads by at() and typed get(), so a missing key or a value of the wrong type throws and ends
    // in one decodingFailed result, never in a half-filled report. Unknown keys are ignored.
    static std::expected<BenchReport, ReportingArchiveError> fromJson(const nlohmann::json& json) {
        try {
            BenchReport report;
            for (const auto& [account, list] : json.at("salesByAccount").items()) {
                // operator[] creates the account's list even when the JSON array is empty, so an
                // account without sales survives the round trip.
                std::vector<Transaction>& out = report.salesByAccount[account];
                // The length is known, so one allocation replaces the repeated growth that would
                // otherwise blur the decoding time.
                out.reserve(list.size());
                for (const nlohmann::json& t : list) {
                    out.push_back(
                        {t.at("id").get<std::string>(), t.at("livemode").get<bool>(),
                         t.at("amount").get<std::int64_t>(), t.at("net").get<std::int64_t>(),
                         t.at("currency").get<std::string>(), t.at("type").get<std::string>(),
                         t.at("reportingCategory").get<std::string>(),
                         t.at("created").get<std::int64_t>(), t.at("sourceID").get<std::string>(),
                         t.at("sourceClassificationComplete").get<bool>()});
                }
            }
            report.balanceHistory = json.at("balanceHistory");
            report.payments = json.at("payments");
            report.lastUpdated = json.at("lastUpdated").get<double>();
            return report;
        } catch (const nlohmann::json::exception&) {
            return std::unexpected(ReportingArchiveError::decodingFailed());
        }
    }
};

// Makes an id from the prefix and 24 characters derived from n alone. The same n gives the same
// characters on every run, which keeps the report's size and content repeatable; a transaction and
// its source share n and differ only in prefix.
std::string stripeId(const char* prefix, std::uint64_t n) {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string id = prefix;
    // Unsigned arithmetic wraps by definition, so the overflow here and in the loop is intended
    // mixing.
    std::uint64_t x = n * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 24; ++i) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        // The alphabet has 10 + 26 + 26 = 62 characters, so the remainder stays within 0 to 61 and
        // never reaches the terminating null.
        id.push_back(alphabet[x % 62]);
    }
    return id;
}

// Builds the report purely by arithmetic on the loop counters, without randomness or the current
// time, so runs can be compared with each other.
BenchReport makeReport() {
    BenchReport report;
    static const char* const prices[] = {"499", "999", "1999", "4999", "9999"};
    for (int a = 0; a < accountCount; ++a) {
        // The cut to 21 characters keeps "acct_" (5) and 16 of the 24 generated ones. The
        // reference stays valid while the list is filled, because nothing else is inserted into
        // the map meanwhile.
        std::vector<Transaction>& list =
            report.salesByAccount[stripeId("acct_", static_cast<std::uint64_t>(a)).substr(0, 21)];
        for (int i = 0; i < transactionsPerAccount; ++i) {
            // Each account gets its own block of 100000 numbers, so ids do not repeat between
            // accounts as long as transactionsPerAccount stays below that: account 1, item 5 is
            // 100005.
            const std::uint64_t n = static_cast<std::uint64_t>(a) * 100000u + i;
            // Every 37th item, starting with item 0, is a refund: 79 of an account's 2920.
            const bool refund = i % 37 == 0;
            // Amounts are whole minor units and negative for refunds. Item 37 is a refund with
            // price index 37 % 5 = 2, so its amount is -1999.
            const std::int64_t amount = std::stoll(prices[i % 5]) * (refund ? -1 : 1);
            // A charge's net is the amount less 2.9 percent, rounded down, and 30: for 999 the fee
            // is 28 + 30 = 58 and the net 941. A refund carries no fee. Times step by three hours,
            // shifted by one minute per account, so accounts never share a timestamp.
            list.push_back({stripeId("txn_", n), true, amount,
                            refund ? amount : amount - (amount * 29 / 1000 + 30),
                            a == 2 ? "eur" : "usd", refund ? "refund" : "charge",
                            refund ? "refund" : "charge", yearStart + i * 10800 + a * 60,
                            stripeId(refund ? "re_" : "ch_", n), true});
        }
    }
    report.balanceHistory = nlohmann::json::array();
    for (int day = 0; day < 365; ++day) {
        // Dates here are doubles on a different base from yearStart, one reading per 86400
        // seconds.
        report.balanceHistory.push_back(
            {{"date", 757382400.0 + day * 86400.0},
             {"livemode", true},
             {"available", {{"USD", 1250000 + day * 3100}, {"EUR", 310000 + day * 900}}},
             {"pending", {{"USD", 48000 + day * 17}, {"EUR", 9100}}}});
    }
    report.payments = nlohmann::json::array();
    for (int i = 0; i < 100; ++i) {
        // Newest first: payment 0 lies 365 days after yearStart and each later one an hour
        // earlier, so the page reaches back 99 hours.
        report.payments.push_back({{"id", stripeId("pi_", static_cast<std::uint64_t>(i))},
                                   {"livemode", true},
                                   {"amountReceived", 999},
                                   {"currency", "usd"},
                                   {"status", "succeeded"},
                                   {"created", yearStart + 31536000 - i * 3600}});
    }
    // This is 365 days after the first balance date, plus a quarter of a second, a fraction a
    // double holds exactly.
    report.lastUpdated = 788918400.25;
    return report;
}

// The members depend on their order: the archive needs the directory's path and the keychain, and
// plaintext needs the finished report. Destruction runs in reverse, so the temporary directory
// goes last, after the archive that uses it.
struct Fixture {
    QTemporaryDir directory;
    std::shared_ptr<vk::InMemoryKeychain> keychain = std::make_shared<vk::InMemoryKeychain>();
    EncryptedReportingArchive archive{directory.path() + QStringLiteral("/ReportingArchive"),
                                      vk::ReportingArchiveKeyStore::standard(keychain)};
    BenchReport report = makeReport();
    // The compact dump serves as input to the raw benchmarks and as the byte count for all four,
    // so their throughput figures share one base.
    QByteArray plaintext = [this] {
        const std::string text = report.toJson().dump();
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    }();
};

// Built on the first call and shared afterwards. Each benchmark calls it before its timed loop, so
// making the report is never measured.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

const QString reportKey = QStringLiteral("stripe.account.acct_bench.thisYear");

void ArchiveSaveReport(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!f.archive.save(f.report, reportKey)) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * f.plaintext.size());
}
BENCHMARK(ArchiveSaveReport)->Unit(benchmark::kMillisecond);

// Saves once outside the timed loop, so it also works when ArchiveSaveReport is filtered out and
// has not run.
void ArchiveLoadReport(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.archive.save(f.report, reportKey)) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        auto loaded = f.archive.load<BenchReport>(reportKey);
        // The result has two layers: the outer one is empty on an error, the inner one when there
        // is no report. Both count as failure, or a quick miss would pass for a fast load.
        if (!loaded || !*loaded) {
            state.SkipWithError("load failed");
            break;
        }
        // Marks the decoded report as used, so the compiler cannot drop work whose result nobody
        // reads.
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(state.iterations() * f.plaintext.size());
}
BENCHMARK(ArchiveLoadReport)->Unit(benchmark::kMillisecond);

void RawSealReport(benchmark::State& state) {
    Fixture& f = fixture();
    const QByteArray key = vk::crypto::randomBytes(vk::crypto::aesKeySize).value_or(QByteArray());
    for (auto _ : state) {
        auto sealed = vk::crypto::seal(key, f.plaintext);
        if (!sealed) {
            state.SkipWithError("seal failed");
            break;
        }
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(state.iterations() * f.plaintext.size());
}
BENCHMARK(RawSealReport)->Unit(benchmark::kMillisecond);

// Seals once before the timing and opens that same sealed value in every iteration, so only
// decryption and its checks are timed.
void RawOpenReport(benchmark::State& state) {
    Fixture& f = fixture();
    const QByteArray key = vk::crypto::randomBytes(vk::crypto::aesKeySize).value_or(QByteArray());
    const auto sealed = vk::crypto::seal(key, f.plaintext);
    if (!sealed) {
        state.SkipWithError("seal failed");
        return;
    }
    for (auto _ : state) {
        auto opened = vk::crypto::open(key, *sealed);
        if (!opened) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * f.plaintext.size());
}
BENCHMARK(RawOpenReport)->Unit(benchmark::kMillisecond);

}  // namespace
