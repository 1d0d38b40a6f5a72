// What the tray's first saved figure costs to read at start, with about 17 MB of saved reports
// (3 accounts x 10,000 sales) in the encrypted archive:
//
//   empty     the read of the shown account's report from an empty archive (no file: nothing
//             decrypted, the keyring not asked): the floor
//   figures   the tray's figures kept beside the report, read and opened
//   report    the whole report read, opened, decoded and turned back into sales, as start-up reads
//             it when no figures are kept beside it
//
// The three run interleaved (their order turning every round) on the same thread, each in a
// fresh archive value that keeps nothing between calls; the table gives the median, the fastest
// and the slowest of each, and each one's median ratio to the empty read of the same round.
// Run by hand (build/bench/vk_bench_tray_figures [rounds]); nothing in CI times it.
#include "platform/Clock.h"
#include "platform/InMemoryKeychain.h"
#include "storage/CachedStripeReport.h"
#include "storage/CachedStripeTrayFigures.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ReportingArchiveKeyStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace vk;
using Stopwatch = std::chrono::steady_clock;

constexpr int accountCount = 3;
constexpr int salesPerAccount = 10000;

StripeBalanceTransaction sale(int account, int n) {
    const std::int64_t amount = 500 + n % 9500;
    return StripeBalanceTransaction{
        .id = QStringLiteral("txn_saved%1_sale_%2").arg(account).arg(n),
        .livemode = true,
        .amount = amount,
        .net = amount - 30 - amount / 34,
        .currency = n % 7 == 0 ? QStringLiteral("eur") : QStringLiteral("usd"),
        .type = n % 23 == 0 ? QStringLiteral("refund") : QStringLiteral("charge"),
        .reporting_category = n % 23 == 0 ? QStringLiteral("refund") : QStringLiteral("charge"),
        .created = 1735689600 + n * 60,
        .sourceID = QStringLiteral("ch_saved%1_%2").arg(account).arg(n),
        .subscriptionID = std::nullopt,
        .sourceClassificationComplete = true,
    };
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;

    QTemporaryDir full;
    QTemporaryDir empty;
    if (!full.isValid() || !empty.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 0;
    }
    const auto keychain = std::make_shared<InMemoryKeychain>();
    const ReportingArchiveKeyStore keys(keychain, QStringLiteral("bench.service"),
                                        QStringLiteral("bench.account"));
    const QString reportKey = QStringLiteral("stripe.account.acct_0.thisMonth");
    const QString figuresKey = QStringLiteral("stripe.trayFigures.acct_0.thisMonth");

    CachedStripeReport::Source source;
    for (int a = 0; a < accountCount; ++a) {
        SharedTransactions::List sales;
        sales.reserve(salesPerAccount);
        for (int n = 0; n < salesPerAccount; ++n) {
            sales.push_back(sale(a, n));
        }
        source.reportingTransactionsByAccount.emplace(QStringLiteral("acct_%1").arg(a),
                                                      std::move(sales));
    }
    source.menuBarPeriod = StripeReportingPeriod::thisMonth;
    source.lastUpdated = QDateTime::fromSecsSinceEpoch(1736000000);
    {
        const EncryptedReportingArchive archive(full.path(), keys);
        const CachedStripeReport report =
            CachedStripeReport::fromModel(source, FakeClock(*source.lastUpdated));
        if (!archive.save(report, reportKey) ||
            !archive.save(CachedStripeTrayFigures::of(report), figuresKey)) {
            std::fprintf(stderr, "the report could not be saved\n");
            return 0;
        }
        std::printf("saved report: %.1f MB on disk, figures: %lld bytes\n",
                    static_cast<double>(QFileInfo(archive.archivePath(reportKey)).size()) / 1e6,
                    static_cast<long long>(QFileInfo(archive.archivePath(figuresKey)).size()));
    }

    const std::array<const char*, 3> names{"empty", "figures", "report"};
    const std::array<std::function<bool()>, 3> reads{
        [&] {
            const EncryptedReportingArchive archive(empty.path(), keys);
            const auto record = archive.load<CachedStripeReport>(reportKey);
            return record && !*record;
        },
        [&] {
            const EncryptedReportingArchive archive(full.path(), keys);
            const auto record = archive.load<CachedStripeTrayFigures>(figuresKey);
            return record && *record && (*record)->salesByAccount.size() == accountCount;
        },
        [&] {
            const EncryptedReportingArchive archive(full.path(), keys);
            const auto record = archive.load<CachedStripeReport>(reportKey);
            if (!record || !*record) {
                return false;
            }
            std::size_t sales = 0;
            for (const auto& [id, list] : (*record)->salesModelsByAccount()) {
                sales += SharedTransactions(SharedTransactions::List(list)).size();
            }
            return sales == accountCount * salesPerAccount;
        },
    };

    std::array<std::vector<double>, 3> times;
    std::array<std::vector<double>, 3> ratios;
    for (int round = 0; round < rounds; ++round) {
        std::array<double, 3> took{};
        for (int step = 0; step < 3; ++step) {
            const int which = (round + step) % 3;
            const auto start = Stopwatch::now();
            const bool ok = reads[which]();
            took[which] =
                std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count();
            if (!ok) {
                std::printf("%s: the read failed\n", names[which]);
                return 0;
            }
        }
        for (int which = 0; which < 3; ++which) {
            times[which].push_back(took[which]);
            ratios[which].push_back(took[which] / took[0]);
        }
    }
    std::printf("%d rounds, ms: median [fastest, slowest], median ratio to empty\n", rounds);
    for (int which = 0; which < 3; ++which) {
        std::printf("%-8s %9.3f [%9.3f, %9.3f]  x%.2f\n", names[which], median(times[which]),
                    *std::ranges::min_element(times[which]),
                    *std::ranges::max_element(times[which]), median(ratios[which]));
    }
    return 0;
}
