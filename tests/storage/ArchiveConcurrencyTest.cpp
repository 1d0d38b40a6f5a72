#include "ArchiveTestSupport.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>

namespace vk::test {
namespace {

using test::TestReport;

class ArchiveConcurrencyTest : public test::ArchiveFixture {};

// The reporting models save on the main thread while the maintenance pass and the export run in
// background tasks, each on its own archive value over the same directory and key item. Every
// index update is a read-modify-write; this checks that none of them drops another's key.
TEST_F(ArchiveConcurrencyTest, SavesBesideMaintenanceAndExportLoseNoIndexEntry) {
    constexpr int keyCount = 80;
    const EncryptedReportingArchive background(root(),
                                               ReportingArchiveKeyStore::standard(keychain_));
    const QString exportPath = temp_.filePath(QStringLiteral("export.json"));
    std::atomic<bool> done = false;
    std::atomic<int> backgroundFailures = 0;

    std::thread worker([&] {
        while (!done.load()) {
            if (!background.sanitizeCachedStripeSubscriptionIdentifiers<TestReport>()) {
                ++backgroundFailures;
            }
            if (!background.exportNormalizedData<TestReport>(exportPath)) {
                ++backgroundFailures;
            }
        }
    });

    std::set<std::string> expected;
    int saveFailures = 0;
    for (int i = 0; i < keyCount; ++i) {
        // Alternate Stripe keys (which the maintenance pass rewrites) and other records.
        const QString key = i % 2 == 0
                                ? QStringLiteral("stripe.account.acct_%1.today").arg(i)
                                : QStringLiteral("revenuecat.today.USD.project:proj_%1").arg(i);
        if (!archive_.save(test::sampleReport(), key)) {
            ++saveFailures;
        }
        expected.insert(key.toStdString());
    }
    done = true;
    worker.join();

    EXPECT_EQ(saveFailures, 0);
    EXPECT_EQ(backgroundFailures.load(), 0);
    EXPECT_TRUE(quarantinedOriginals().empty());
    const auto indexed = indexKeys();
    ASSERT_TRUE(indexed.has_value());
    std::vector<std::string> missing;
    std::ranges::set_difference(expected, *indexed, std::back_inserter(missing));
    EXPECT_EQ(missing, std::vector<std::string>{}) << "keys dropped from the index";

    // A final export lists every record.
    ASSERT_TRUE(archive_.exportNormalizedData<TestReport>(exportPath));
    const auto document = nlohmann::json::parse(test::readBytes(exportPath).toStdString());
    EXPECT_EQ(document.at("reports").size(), static_cast<std::size_t>(keyCount));
}

}  // namespace
}  // namespace vk::test
