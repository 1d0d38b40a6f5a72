// Saves and exports on a full disk: the write fails, the failure is reported, and every file that
// was there keeps its bytes (no empty record or index over a good one, no temporary file left).

#include "ArchiveTestSupport.h"
#include "common/FullDisk.h"

#include <map>

namespace vk::test {
namespace {

using Kind = ReportingArchiveError::Kind;

const QString savedKey = QStringLiteral("stripe.account.acct_1.thisMonth");
const QString newKey = QStringLiteral("revenuecat.today.USD.all");

// Every file under the archive's root with its bytes.
std::map<QString, QByteArray> filesUnder(const QString& root) {
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(root).entryList(QDir::Files | QDir::Hidden)) {
        files.emplace(name, readBytes(root + QLatin1Char('/') + name));
    }
    return files;
}

// A report whose sealed form stays inside the save file's buffer until the commit (where the
// late write used to fail unnoticed), and one large enough to fail on its first write.
struct Payload {
    const char* name;
    std::size_t amounts;
};

class ArchiveFullDiskTest : public ArchiveFixture, public ::testing::WithParamInterface<Payload> {};

TEST_P(ArchiveFullDiskTest, ASaveFailsAndLeavesTheRecordAndTheIndexAsTheyWere) {
    const TestReport old{QStringLiteral("old"), {1, 2, 3}, {}};
    ASSERT_TRUE(archive_.save(old, savedKey));
    const auto before = filesUnder(root());
    ASSERT_EQ(before.size(), 2U);  // the record and the index

    TestReport replacement{QStringLiteral("new"), {}, {}};
    replacement.amounts.assign(GetParam().amounts, 1234567890123);
    {
        const FullDisk disk;
        for (const QString& key : {savedKey, newKey}) {
            const auto saved = archive_.save(replacement, key);
            EXPECT_EQ(kindOf(saved), Kind::fileSystem) << key.toStdString();
        }
    }

    EXPECT_EQ(filesUnder(root()), before);
    EXPECT_EQ(archive_.load<TestReport>(savedKey), found(old));
    EXPECT_EQ(indexKeys(), (std::set<std::string>{savedKey.toStdString()}));
}

INSTANTIATE_TEST_SUITE_P(Payloads, ArchiveFullDiskTest,
                         ::testing::Values(Payload{"small", 3}, Payload{"large", 20000}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

class ArchiveExportFullDiskTest : public ArchiveFixture {};

TEST_F(ArchiveExportFullDiskTest, FailsAndKeepsTheEarlierExport) {
    ASSERT_TRUE(archive_.save(TestReport{QStringLiteral("t"), {1}, {}}, newKey));
    const QString folder = temp_.path() + QStringLiteral("/exports");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/VembaKrolt-Local-Data.json");
    ASSERT_TRUE(writeBytes(path, "the earlier export\n"));

    std::optional<Kind> failure;
    {
        const FullDisk disk;
        failure = kindOf(archive_.exportNormalizedData(path, {}));
    }

    EXPECT_EQ(failure, Kind::fileSystem);
    EXPECT_EQ(filesUnder(folder),
              (std::map<QString, QByteArray>{
                  {QStringLiteral("VembaKrolt-Local-Data.json"), "the earlier export\n"}}));
}

}  // namespace
}  // namespace vk::test
