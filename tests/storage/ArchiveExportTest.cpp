/*
 * Checks two operations that walk the archive's indexed records: the export to one readable JSON
 * document, and the maintenance pass that rewrites Stripe records in the current encoding. Each
 * test seals records through the fixture's archive, damages some of them where needed, runs an
 * operation, then compares the export text, the decrypted files, the index and the set-aside
 * names. Both operations re-encode Stripe records through the report type passed as template
 * argument and carry other records over unchanged. They differ on an undecodable record: the
 * export fails and leaves everything in place, while maintenance sets the record aside and goes
 * on.
 */
#include "ArchiveTestSupport.h"
#include "common/OlderStripeReportRecord.h"

#include "storage/CachedStripeReport.h"

#include <QFileInfo>

#include <string>

namespace vk::test {
namespace {

using test::ArchiveFixture;
using test::StoredJson;
using test::TestReport;
using Kind = ReportingArchiveError::Kind;
using Operation = InMemoryKeychain::Operation;
namespace status = keychain_status;

// The prefix decides the treatment: keys under "stripe." are re-encoded, the "revenuecat." one is
// passed through. In byte order revenueCat comes before stripeA and stripeA before stripeB, which
// the expected lists below follow.
const QString stripeA = QStringLiteral("stripe.account.acct_A.thisMonth");
const QString stripeB = QStringLiteral("stripe.account.acct_B.today");
const QString stripeGone = QStringLiteral("stripe.account.acct_C.today");
const QString revenueCat = QStringLiteral("revenuecat.last7Days.EUR.project:proj_9");

// A Stripe record in an older encoding: version 1 and a key the current record does not declare.
const nlohmann::json olderStripeRecord = {{"schemaVersion", 1},
                                          {"title", "older"},
                                          {"amounts", {5, 6}},
                                          {"subscriptionID", "sub_1Abc"},
                                          {"lastUpdated", 757382400.5}};
// Another provider's record, kept as stored (fractions, nesting, unicode, large integers).
const nlohmann::json revenueCatRecord = {
    {"schemaVersion", 2},
    {"metrics", {{{"id", "mrr"}, {"value", 1234.5678}, {"name", "MRR ✓"}}}},
    {"total", 9007199254740993},
    {"lastUpdated", 788918400.125}};

// The export is written beside the archive's root, not inside it, so listings of the root show
// archive files alone.
class ArchiveExportTest : public ArchiveFixture {
protected:
    QString exportPath() const {
        return temp_.filePath(QString(EncryptedReportingArchive::exportFileName));
    }
    // An export that is absent or cut short makes parse throw, because readBytes answers an
    // unreadable file with empty bytes. The test then fails instead of comparing against nothing.
    nlohmann::json exported() const {
        return nlohmann::json::parse(test::readBytes(exportPath()).toStdString());
    }
    EncryptedReportingArchive::Result<void> runExport() const {
        return archive_.exportNormalizedData<TestReport>(exportPath());
    }
};

TEST_F(ArchiveExportTest, EmptyArchiveExportsAnEmptyDocumentWithoutCreatingAKey) {
    ASSERT_TRUE(runExport());
    EXPECT_EQ(test::readBytes(exportPath()), "{\n  \"reports\": {},\n  \"schema_version\": 1\n}\n");
    EXPECT_EQ(keychain_->itemCount(), 0);
    // An export with nothing to decrypt has no reason to ask the keyring, so not even a read is
    // expected.
    EXPECT_EQ(keychain_->callCount(Operation::copy), 0);
    EXPECT_FALSE(QFileInfo::exists(root()));
    // Qt keeps permissions as hex digits, 0x0070 for the group and 0x0007 for others. The mask
    // therefore demands that no one but the owner can read, write or run the plaintext file.
    EXPECT_EQ(QFileInfo(exportPath()).permissions() & 0x0077, 0);
}

TEST_F(ArchiveExportTest, ExportsIndexedRecordsSortedWithStripeRecordsReencoded) {
    ASSERT_TRUE(archive_.save(test::sampleReport("current"), stripeA));
    ASSERT_TRUE(archive_.save(StoredJson{olderStripeRecord}, stripeB));
    ASSERT_TRUE(archive_.save(StoredJson{revenueCatRecord}, revenueCat));
    ASSERT_TRUE(archive_.save(test::sampleReport("gone"), stripeGone));
    // The file goes but its index entry stays, so the export meets a listed key without a record
    // and must skip it rather than fail.
    ASSERT_TRUE(QFile::remove(archive_.archivePath(stripeGone)));
    // Neither a set-aside file nor a file missing from the index is exported.
    ASSERT_TRUE(test::writeBytes(archive_.archivePath(QStringLiteral("unindexed")), "junk"));
    // A missing file would load as success with an empty optional, so a false result here means
    // the junk was found and rejected.
    ASSERT_FALSE(archive_.load<TestReport>(QStringLiteral("unindexed")));

    ASSERT_TRUE(runExport());
    const nlohmann::json document = exported();
    EXPECT_EQ(document.at("schema_version"), 1);
    const nlohmann::json& reports = document.at("reports");
    std::vector<std::string> keys;
    // The parsed object iterates in key order whatever the file's order was, so this loop proves
    // which keys are present. The order in the text is proved by the dump comparison further down.
    for (const auto& [key, value] : reports.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{revenueCat.toStdString(), stripeA.toStdString(),
                                              stripeB.toStdString()}));
    EXPECT_EQ(reports.at(stripeA.toStdString()), test::sampleReport("current").toJson());
    EXPECT_EQ(reports.at(stripeB.toStdString()), (nlohmann::json{{"schemaVersion", 2},
                                                                 {"title", "older"},
                                                                 {"amounts", {5, 6}},
                                                                 {"lastUpdated", 757382400.5}}))
        << "current encoding: version 2, undeclared keys gone";
    // The total 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992.
    // Equality shows that the record did not pass through floating point.
    EXPECT_EQ(reports.at(revenueCat.toStdString()), revenueCatRecord);

    // Pretty-printed with every object's keys sorted: re-serialising sorted gives the same text.
    const QByteArray text = test::readBytes(exportPath());
    EXPECT_EQ(text.toStdString(), document.dump(2) + "\n");
    EXPECT_TRUE(text.contains("\n    \"" + stripeA.toUtf8() + "\": {\n"));
}

// One way to make an export fail. The arrange step runs after two good records are saved, and kind
// is the error the export must then report.
struct FailedExportCase {
    std::string name;
    std::function<void(ArchiveExportTest&)> arrange;
    Kind kind;

    friend void PrintTo(const FailedExportCase& c, std::ostream* os) { *os << c.name; }
};

// The helpers are public because the case lambdas call them from outside the class. Those lambdas
// receive the base fixture and cast it down, which is valid only while the cases are run by this
// fixture.
class FailedExportTest : public ArchiveExportTest,
                         public ::testing::WithParamInterface<FailedExportCase> {
public:
    // TestReport accepts versions 1 and 2, so 3 is refused as unsupported although the record
    // decrypts and parses well.
    void saveUndecodableStripeRecord() {
        ASSERT_TRUE(archive_.save(StoredJson{{{"schemaVersion", 3}, {"title", "x"}}}, stripeB));
    }
    // Overwrites the file after it was saved, so the index still lists the key. The new content is
    // properly sealed, but under a random key that the keychain does not hold.
    void replaceWithForeignSeal() {
        const auto sealed = crypto::seal(crypto::randomBytes(32).value(), "{}");
        ASSERT_TRUE(test::writeBytes(archive_.archivePath(revenueCat), sealed.value()));
    }
    // Leaves the sealed files and the index on disk without their key. The export must report
    // that, not treat the archive as empty.
    void forgetKey() { keychain_->clear(); }
};

TEST_P(FailedExportTest, WritesNothingAndSetsNothingAside) {
    ASSERT_TRUE(archive_.save(test::sampleReport(), stripeA));
    ASSERT_TRUE(archive_.save(StoredJson{revenueCatRecord}, revenueCat));
    GetParam().arrange(*this);
    const QByteArray earlier = "an earlier export the user keeps";
    ASSERT_TRUE(test::writeBytes(exportPath(), earlier));
    // Taken after the arrange step, so the later comparison covers what the export itself did. A
    // record set aside would show up as a changed name.
    const QStringList filesBefore = QDir(root()).entryList(QDir::Files);

    EXPECT_EQ(test::kindOf(runExport()), GetParam().kind);
    EXPECT_EQ(test::readBytes(exportPath()), earlier);
    EXPECT_EQ(QDir(root()).entryList(QDir::Files), filesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedExportTest,
    ::testing::Values(
        FailedExportCase{"StripeRecordNoLongerDecodes",
                         [](ArchiveExportTest& test) {
                             static_cast<FailedExportTest&>(test).saveUndecodableStripeRecord();
                         },
                         Kind::unsupportedVersion},
        FailedExportCase{"RecordSealedUnderAnotherKey",
                         [](ArchiveExportTest& test) {
                             static_cast<FailedExportTest&>(test).replaceWithForeignSeal();
                         },
                         Kind::cipher},
        FailedExportCase{
            "KeyItemGone",
            [](ArchiveExportTest& test) { static_cast<FailedExportTest&>(test).forgetKey(); },
            Kind::keyMissing}),
    [](const auto& testCase) { return testCase.param.name; });

TEST_F(ArchiveExportTest, MaintenanceRewritesStripeRecordsAndSetsUndecodableOnesAside) {
    const QString broken = QStringLiteral("stripe.account.acct_D.thisYear");
    ASSERT_TRUE(archive_.save(test::sampleReport("current"), stripeA));
    ASSERT_TRUE(archive_.save(StoredJson{olderStripeRecord}, stripeB));
    // Version 0 is below the accepted range, so this record decrypts but cannot be decoded.
    ASSERT_TRUE(archive_.save(StoredJson{{{"schemaVersion", 0}, {"title", "x"}}}, broken));
    // The identifier sits in another provider's record on purpose: the pass must choose by key,
    // not by finding this field.
    ASSERT_TRUE(archive_.save(StoredJson{{{"subscriptionID", "sub_kept"}}}, revenueCat));
    const QByteArray revenueCatFile = test::readBytes(archive_.archivePath(revenueCat));

    ASSERT_TRUE(archive_.sanitizeCachedStripeSubscriptionIdentifiers<TestReport>());

    EXPECT_EQ(openFile(archive_.archivePath(stripeB)),
              test::dumped({{"schemaVersion", 2},
                            {"title", "older"},
                            {"amounts", {5, 6}},
                            {"lastUpdated", 757382400.5}}));
    EXPECT_EQ(archive_.load<TestReport>(stripeA), test::found(test::sampleReport("current")));
    EXPECT_EQ(test::readBytes(archive_.archivePath(revenueCat)), revenueCatFile)
        << "other providers' records are not touched";
    EXPECT_EQ(quarantinedOriginals(), (std::multiset<QString>{fileName(broken)}));
    EXPECT_EQ(indexKeys(), (std::set<std::string>{stripeA.toStdString(), stripeB.toStdString(),
                                                  revenueCat.toStdString()}));
    // With the broken record still indexed, this export would fail with unsupportedVersion, as in
    // the failing cases above.
    EXPECT_TRUE(runExport()) << "nothing left that the export cannot read";
}

// The expectations depend on the pass visiting A, B and E in that order: A is already rewritten
// when B fails, and E has not been reached.
TEST_F(ArchiveExportTest, MaintenanceStopsAtTheFirstFailureThatIsNotADamagedRecord) {
    const QString stripeE = QStringLiteral("stripe.account.acct_E.today");
    for (const QString& key : {stripeA, stripeB, stripeE}) {
        ASSERT_TRUE(archive_.save(StoredJson{olderStripeRecord}, key));
    }
    const QByteArray fileB = test::readBytes(archive_.archivePath(stripeB));
    const QByteArray fileE = test::readBytes(archive_.archivePath(stripeE));
    // B decodes, but its re-encoding holds text that is not UTF-8 and cannot be written.
    const auto reencode =
        [current = EncryptedReportingArchive::reencoderFor<TestReport>()](
            const QString& key,
            const QByteArray& plaintext) -> EncryptedReportingArchive::Result<nlohmann::json> {
        if (key == stripeB) {
            return nlohmann::json{{"title", std::string("\xff")}};
        }
        // Other keys go through the regular re-encoder, so B is the sole cause of the failure.
        return current(key, plaintext);
    };

    EXPECT_EQ(test::kindOf(archive_.sanitizeCachedStripeSubscriptionIdentifiers(reencode)),
              Kind::encodingFailed);
    EXPECT_EQ(openFile(archive_.archivePath(stripeA)), test::dumped({{"schemaVersion", 2},
                                                                     {"title", "older"},
                                                                     {"amounts", {5, 6}},
                                                                     {"lastUpdated", 757382400.5}}))
        << "rewritten before the failure, and stays so";
    EXPECT_EQ(test::readBytes(archive_.archivePath(stripeB)), fileB);
    EXPECT_EQ(test::readBytes(archive_.archivePath(stripeE)), fileE) << "the pass ended";
    // B's stored record is sound and just its new form cannot be written, so setting it aside
    // would lose good data.
    EXPECT_TRUE(quarantinedOriginals().empty());
    EXPECT_EQ(indexKeys()->size(), 3u);
}

// A missing decoder must end the pass before it looks at records. Taken for a decoding failure of
// each record, it would set healthy Stripe records aside.
TEST_F(ArchiveExportTest, MaintenanceWithoutADecoderTouchesNothing) {
    ASSERT_TRUE(archive_.save(StoredJson{olderStripeRecord}, stripeA));
    const QByteArray before = test::readBytes(archive_.archivePath(stripeA));
    EXPECT_EQ(test::kindOf(archive_.sanitizeCachedStripeSubscriptionIdentifiers({})),
              Kind::decodingFailed);
    EXPECT_EQ(test::readBytes(archive_.archivePath(stripeA)), before);
    EXPECT_TRUE(quarantinedOriginals().empty());
}

// The cached Stripe report itself plugs into the export and the maintenance pass: a record that
// an older version stored with a subscription identifier on a transaction comes out without it.
TEST_F(ArchiveExportTest, CachedStripeReportsLoseStoredSubscriptionIdentifiers) {
    const nlohmann::json older = olderStripeReportRecord();
    ASSERT_TRUE(archive_.save(StoredJson{older}, stripeA));

    // The export has to come before maintenance, while the stored record still carries the
    // identifier.
    ASSERT_TRUE(archive_.exportNormalizedData<CachedStripeReport>(exportPath()));
    const nlohmann::json exportedRecord = exported().at("reports").at(stripeA.toStdString());
    EXPECT_EQ(exportedRecord.at("schemaVersion"), 2);
    EXPECT_FALSE(exportedRecord.at("transactions").at(0).contains("subscriptionID"));
    EXPECT_TRUE(openFile(archive_.archivePath(stripeA))->contains("sub_1Secret"))
        << "the export leaves the stored record as it is";

    ASSERT_TRUE(archive_.sanitizeCachedStripeSubscriptionIdentifiers<CachedStripeReport>());
    // Searches the whole decrypted text, so the identifier must be gone from every place, not just
    // from the first transaction.
    EXPECT_FALSE(openFile(archive_.archivePath(stripeA))->contains("sub_1Secret"));
    const auto loaded = archive_.load<CachedStripeReport>(stripeA);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    // Export and maintenance must agree on the current encoding: the rewritten record, loaded and
    // encoded again, equals what was exported from the older one.
    EXPECT_EQ((*loaded)->toJson(), exportedRecord);
}

}  // namespace
}  // namespace vk::test
