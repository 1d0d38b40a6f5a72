/*
 * Exercises an archive that keeps every report in its own sealed file, named by the hash of its
 * key, beside one sealed index of the keys, all under a 32-byte key held in a keychain. The usual
 * path is to save, alter bytes on disk or script the in-memory keychain, then load and compare the
 * result, the directory and the index. A save writes the record before it reads the index, and a
 * removal deletes the file before the index is rewritten, so a late failure leaves the earlier
 * step done. Loading ends in an error, in success with nothing found, or in the report.
 */
#include "ArchiveTestSupport.h"

#include <QFileInfo>

#include <sys/stat.h>

#include <functional>
#include <string>

namespace vk::test {
namespace {

using test::ArchiveFixture;
using test::StoredJson;
using test::TestReport;
using Kind = ReportingArchiveError::Kind;
using Operation = InMemoryKeychain::Operation;
namespace status = keychain_status;

const QString stripeKey = QStringLiteral("stripe.account.acct_1Q2w3E.thisMonth");
const QString otherKey = QStringLiteral("revenuecat.today.USD.all:proj_a,proj_b");

class EncryptedReportingArchiveTest : public ArchiveFixture {};

// The archive's root lies in a directory of its own that the first save creates too; both are
// owner-only whatever the umask (a world-readable parent would show which records exist).
TEST_F(EncryptedReportingArchiveTest, EveryDirectoryTheFirstSaveCreatesIsOwnerOnly) {
    // A mask of 022 lets group and others read new directories, so the bits checked below can only
    // come from the archive itself. The mask belongs to the whole process, hence it is put back
    // before the first ASSERT, which may leave the test early.
    const mode_t previous = ::umask(022);
    const bool saved = archive_.save(test::sampleReport(), stripeKey).has_value();
    ::umask(previous);
    ASSERT_TRUE(saved);
    const QFileInfo rootInfo(root());
    // QFile's permission flags are hexadecimal digits, not octal: 0x0070 covers the group and
    // 0x0007 everyone else, so 0x0077 must come out as 0.
    EXPECT_EQ(rootInfo.permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(rootInfo.absolutePath()).permissions() & 0x0077, 0)
        << rootInfo.absolutePath().toStdString();
}

TEST_F(EncryptedReportingArchiveTest, SavedRecordIsSealedUnderItsHashedNameAndLoadsBack) {
    const TestReport report = test::sampleReport();
    ASSERT_TRUE(archive_.save(report, stripeKey));

    const QString path = archive_.archivePath(stripeKey);
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(root()).absoluteFilePath());
    EXPECT_EQ(QFileInfo(path).fileName(),
              crypto::sha256Hex(stripeKey.toUtf8()) + QStringLiteral(".archive"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\\.archive$"))
                    .match(QFileInfo(path).fileName())
                    .hasMatch());

    const QByteArray json = test::dumped(report.toJson());
    const QByteArray sealed = test::readBytes(path);
    // 28 bytes of overhead are the 12-byte nonce in front plus a 16-byte authentication tag. The
    // ciphertext is as long as the JSON, with no padding.
    EXPECT_EQ(sealed.size(), json.size() + 28);
    EXPECT_EQ(openFile(path), json) << "plaintext is the record's compact JSON";
    ASSERT_TRUE(storedKey().has_value());
    EXPECT_EQ(storedKey()->size(), 32);

    const auto loaded = archive_.load<TestReport>(stripeKey);
    ASSERT_TRUE(loaded.has_value()) << ::testing::PrintToString(loaded.error());
    // Dereferencing gives an optional, which compares unequal to the report when nothing was
    // found, so this line also fails on a missing record.
    EXPECT_EQ(*loaded, report);
    EXPECT_EQ(indexKeys(), (std::set<std::string>{stripeKey.toStdString()}));

    // Owner-only files and directory.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(archive_.indexPath()).permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(root()).permissions() & 0x0077, 0);

    // Saving again replaces the record under a fresh nonce.
    TestReport changed = report;
    changed.title = QStringLiteral("April");
    // Clearing a field that may be absent shows that the second save replaces the record whole: a
    // note left over from the first would break the comparison below.
    changed.note.reset();
    ASSERT_TRUE(archive_.save(changed, stripeKey));
    EXPECT_NE(test::readBytes(path).first(12), sealed.first(12));
    EXPECT_EQ(archive_.load<TestReport>(stripeKey), test::found(changed));
}

TEST_F(EncryptedReportingArchiveTest, FileNamesAreTheKeysSha256InLowerCaseHex) {
    // The expected name is a literal rather than a call to crypto::sha256Hex, so a change in that
    // helper, which the test above would follow, is caught here.
    EXPECT_EQ(fileName(QStringLiteral("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.archive");
    EXPECT_NE(fileName(stripeKey), fileName(otherKey));
    // The index lives in index.archive in the same directory. Hashing keeps a record whose key is
    // "index" from overwriting it.
    EXPECT_NE(fileName(QStringLiteral("index")), QStringLiteral("index.archive"));
}

TEST_F(EncryptedReportingArchiveTest, EmptyArchiveLoadsNothingWithoutTouchingTheKeychain) {
    const auto loaded = archive_.load<TestReport>(stripeKey);
    // The outer value says the load worked, the inner one whether a record exists. A missing file
    // is therefore no error.
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());
    // The file is looked for before the key is fetched, so asking for a record that was never
    // saved costs no keychain read and creates no directory.
    EXPECT_EQ(keychain_->callCount(Operation::copy), 0);
    EXPECT_FALSE(QFileInfo::exists(root()));
}

struct DamageCase {
    std::string name;
    // The bytes to put in place of a valid record file, given the valid file and the archive key.
    std::function<QByteArray(const QByteArray& valid, const QByteArray& key)> damage;

    // GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be
    // printed as the raw bytes of the struct.
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from ::testing::Test, so only WithParamInterface is added.
// TestWithParam would bring in a second Test base.
class DamagedRecordTest : public EncryptedReportingArchiveTest,
                          public ::testing::WithParamInterface<DamageCase> {};

// Spoils one of two saved records and loads it twice. The first load reports the damage, moves the
// file away and drops its key from the index; the second finds no file and so returns an ordinary
// "nothing found". The other record must come through both untouched.
TEST_P(DamagedRecordTest, IsSetAsideDroppedFromTheIndexAndReportedOnce) {
    ASSERT_TRUE(archive_.save(test::sampleReport("damaged"), stripeKey));
    ASSERT_TRUE(archive_.save(test::sampleReport("intact"), otherKey));
    const QString path = archive_.archivePath(stripeKey);
    // The key can be dereferenced because the saves above created it. Cases that reseal their own
    // text under it pass decryption and fail only when the record is read.
    const QByteArray damaged = GetParam().damage(test::readBytes(path), *storedKey());
    ASSERT_TRUE(test::writeBytes(path, damaged));

    const auto loaded = archive_.load<TestReport>(stripeKey);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, Kind::corruptedArchive);

    // Moved aside with its bytes untouched, never deleted.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(quarantinedOriginals(), (std::multiset<QString>{fileName(stripeKey)}));
    // The name given to a file set aside starts with the original name, so the wildcard finds it.
    // The original is gone by now, which leaves exactly one match.
    const QStringList aside = QDir(root()).entryList({fileName(stripeKey) + "*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(test::readBytes(root() + "/" + aside.front()), damaged);

    EXPECT_EQ(indexKeys(), (std::set<std::string>{otherKey.toStdString()}));
    const auto again = archive_.load<TestReport>(stripeKey);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(archive_.load<TestReport>(otherKey), test::found(test::sampleReport("intact")));
}

QByteArray sealWith(const QByteArray& key, const QByteArray& plaintext) {
    return crypto::seal(key, plaintext).value_or(QByteArray());
}

// The cases reach ever deeper into a load: first the length (27 bytes is one short of nonce plus
// tag), then authentication, then JSON parsing, then the conversion to a report. All must end in
// the same corruptedArchive error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRecordTest,
    ::testing::Values(
        DamageCase{"Empty", [](const QByteArray&, const QByteArray&) { return QByteArray(); }},
        DamageCase{"ShorterThanNonceAndTag",
                   [](const QByteArray& valid, const QByteArray&) { return valid.first(27); }},
        DamageCase{"Truncated",
                   [](const QByteArray& valid, const QByteArray&) { return valid.chopped(1); }},
        DamageCase{"OneBitFlipped",
                   [](const QByteArray& valid, const QByteArray&) {
                       QByteArray flipped = valid;
                       // Byte 20 lies beyond the 12-byte nonce. Flipping a bit keeps the length,
                       // so only authentication can notice the change.
                       flipped[20] = static_cast<char>(flipped[20] ^ 0x01);
                       return flipped;
                   }},
        DamageCase{"SealedUnderAnotherKey",
                   [](const QByteArray&, const QByteArray&) {
                       // The sealed text is a valid record, which leaves the foreign key as the
                       // only reason to refuse it.
                       return sealWith(crypto::randomBytes(32).value(),
                                       test::dumped(test::sampleReport().toJson()));
                   }},
        DamageCase{"NotJson",
                   [](const QByteArray&, const QByteArray& key) {
                       return sealWith(key, "{\"title\": \"cut off");
                   }},
        DamageCase{"MissingRequiredField",
                   [](const QByteArray&, const QByteArray& key) {
                       return sealWith(key, R"({"schemaVersion": 2, "amounts": [1]})");
                   }},
        DamageCase{"WrongTypeInsideList",
                   [](const QByteArray&, const QByteArray& key) {
                       // The first element converts and the second does not. The whole record has
                       // to be refused, not returned with a shortened list.
                       return sealWith(key, R"({"title": "x", "amounts": [1, "two"]})");
                   }},
        DamageCase{"UnsupportedSchemaVersion",
                   [](const QByteArray&, const QByteArray& key) {
                       return sealWith(key, R"({"schemaVersion": 3, "title": "x"})");
                   }}),
    [](const auto& testCase) { return testCase.param.name; });

TEST_F(EncryptedReportingArchiveTest, KeyItemOfWrongLengthFailsEveryReadUntilDeleteAll) {
    // One byte below and one above the required 32. Each round ends in deleteAll, so the next save
    // starts without a key and makes a proper one.
    for (const qsizetype size : {31, 33}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(archive_.save(test::sampleReport(), stripeKey));
        const QByteArray sealed = test::readBytes(archive_.archivePath(stripeKey));
        seedKey(QByteArray(size, 'k'));
        // Status 0 is the keychain's success code: the item was read without trouble, but its
        // length makes it unusable as a key.
        const auto statusZero = ReportingArchiveError::keychain(0);

        const auto loaded = archive_.load<TestReport>(stripeKey);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), statusZero);
        EXPECT_EQ(test::errorOf(archive_.save(test::sampleReport(), otherKey)), statusZero);
        EXPECT_EQ(test::errorOf(archive_.exportNormalizedData(temp_.filePath("export.json"), {})),
                  statusZero);
        EXPECT_EQ(test::errorOf(archive_.keyStore().load()), statusZero);
        EXPECT_EQ(test::errorOf(archive_.keyStore().loadOrCreateKey()), statusZero);

        // Nothing was set aside or rewritten, and the odd item is left for deleteAll to clear.
        EXPECT_EQ(test::readBytes(archive_.archivePath(stripeKey)), sealed);
        EXPECT_TRUE(quarantinedOriginals().empty());
        EXPECT_EQ(storedKey(), QByteArray(size, 'k'));
        // A deletion removes the file first; its index rewrite then needs the key and fails.
        EXPECT_EQ(test::errorOf(archive_.remove(stripeKey)), statusZero);

        ASSERT_TRUE(archive_.deleteAll());
        EXPECT_FALSE(storedKey().has_value());
    }
}

TEST_F(EncryptedReportingArchiveTest, LostKeyItemFailsLoadsThenSetsOldFilesAsideAfterANewKey) {
    ASSERT_TRUE(archive_.save(test::sampleReport(), stripeKey));
    const QByteArray sealed = test::readBytes(archive_.archivePath(stripeKey));
    keychain_->clear();

    // With a sealed file present but no key, the load reports keyMissing and leaves the file
    // alone, since it would open again if the key came back.
    const auto missing = archive_.load<TestReport>(stripeKey);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), ReportingArchiveError::keyMissing());
    EXPECT_EQ(test::readBytes(archive_.archivePath(stripeKey)), sealed);
    EXPECT_FALSE(storedKey().has_value()) << "a read never creates the key";

    // The next write makes a new key: its record is written, but the old index no longer opens.
    const auto saved = archive_.save(test::sampleReport("new"), otherKey);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, Kind::corruptedArchive);
    EXPECT_EQ(archive_.load<TestReport>(otherKey), test::found(test::sampleReport("new")));

    // The old record is set aside on its next load.
    EXPECT_EQ(test::kindOf(archive_.load<TestReport>(stripeKey)), Kind::corruptedArchive);
    EXPECT_EQ(quarantinedOriginals(),
              (std::multiset<QString>{QStringLiteral("index.archive"), fileName(stripeKey)}));
    // The failed save never listed otherKey, although its record loads. Dropping stripeKey then
    // writes a new index with nothing in it, so the index may name fewer records than the
    // directory holds.
    EXPECT_EQ(indexKeys(), std::set<std::string>{}) << "started anew and emptied by the clean-up";
}

TEST_F(EncryptedReportingArchiveTest, DamagedIndexIsSetAsideAndTheNextSaveStartsAFreshOne) {
    ASSERT_TRUE(archive_.save(test::sampleReport("one"), stripeKey));
    // The text is 34 bytes, more than the 28 of nonce and tag, so it gets past a length check and
    // fails at authentication.
    ASSERT_TRUE(test::writeBytes(archive_.indexPath(), "not sealed at all, but long enough"));

    const QString second = QStringLiteral("stripe.account.acct_2.today");
    const auto saved = archive_.save(test::sampleReport("two"), second);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, Kind::corruptedArchive);
    EXPECT_EQ(archive_.load<TestReport>(second), test::found(test::sampleReport("two")))
        << "the record file was written before the index was read";
    EXPECT_EQ(quarantinedOriginals(), (std::multiset<QString>{QStringLiteral("index.archive")}));

    const QString third = QStringLiteral("stripe.account.acct_3.today");
    ASSERT_TRUE(archive_.save(test::sampleReport("three"), third));
    // Only the third key is listed. The index is not rebuilt from the files, whose hashed names do
    // not reveal their keys.
    EXPECT_EQ(indexKeys(), (std::set<std::string>{third.toStdString()}));
}

TEST_F(EncryptedReportingArchiveTest, RemoveDropsTheFileAndIndexEntryEvenOfAnUnsavedKey) {
    ASSERT_TRUE(archive_.remove(stripeKey)) << "nothing there yet";
    EXPECT_TRUE(storedKey().has_value()) << "the index rewrite creates the key";
    EXPECT_EQ(indexKeys(), std::set<std::string>{});

    ASSERT_TRUE(archive_.save(test::sampleReport(), stripeKey));
    ASSERT_TRUE(archive_.save(test::sampleReport(), otherKey));
    ASSERT_TRUE(archive_.remove(stripeKey));
    EXPECT_FALSE(QFileInfo::exists(archive_.archivePath(stripeKey)));
    EXPECT_EQ(indexKeys(), (std::set<std::string>{otherKey.toStdString()}));
    EXPECT_EQ(archive_.load<TestReport>(stripeKey), test::notFound<TestReport>());
}

TEST_F(EncryptedReportingArchiveTest, DeleteAllRemovesEverythingAndSucceedsWithNothingThere) {
    ASSERT_TRUE(archive_.deleteAll()) << "no directory, no key item";

    ASSERT_TRUE(archive_.save(test::sampleReport(), stripeKey));
    ASSERT_TRUE(test::writeBytes(archive_.archivePath(otherKey), "junk"));
    // The file set aside stays inside the root, so the deleteAll below has to clear it along with
    // records and index.
    ASSERT_FALSE(archive_.load<TestReport>(otherKey));  // sets a file aside
    ASSERT_TRUE(archive_.deleteAll());
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_FALSE(storedKey().has_value());
    ASSERT_TRUE(archive_.deleteAll());

    // A refused keychain deletion is reported, after the files are gone.
    ASSERT_TRUE(archive_.save(test::sampleReport(), stripeKey));
    keychain_->failNext(Operation::remove, status::interactionNotAllowed);
    EXPECT_EQ(test::errorOf(archive_.deleteAll()),
              ReportingArchiveError::keychain(status::interactionNotAllowed));
    // Files go first and the key last. After a refusal the key is left with nothing to open, and
    // deleteAll can be called again.
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_TRUE(storedKey().has_value());
}

TEST_F(EncryptedReportingArchiveTest, DeleteAllRemovesALinkedRootButNotWhatItPointsTo) {
    QDir().mkpath(temp_.filePath("elsewhere"));
    ASSERT_TRUE(test::writeBytes(temp_.filePath("elsewhere/keep.txt"), "mine"));
    // No save has run, so the parent directory must be made by hand before the link can be placed
    // in it.
    QDir().mkpath(QFileInfo(root()).absolutePath());
    ASSERT_TRUE(QFile::link(temp_.filePath("elsewhere"), root()));

    ASSERT_TRUE(archive_.deleteAll());
    // isSymLink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_FALSE(QFileInfo(root()).isSymLink());
    EXPECT_EQ(test::readBytes(temp_.filePath("elsewhere/keep.txt")), "mine");
}

// The keychain answers a save meets while creating the key.
struct KeyCreationCase {
    std::string name;
    std::function<void(InMemoryKeychain&, const QByteArray& firstStored)> script;
    std::optional<KeychainStatus> failure;  // none: the save succeeds with `firstStored`

    friend void PrintTo(const KeyCreationCase& c, std::ostream* os) { *os << c.name; }
};

class KeyCreationTest : public EncryptedReportingArchiveTest,
                        public ::testing::WithParamInterface<KeyCreationCase> {};

// Creating a key means reading, adding if nothing was found, and reading again if the add meets a
// duplicate. Whichever key is stored first wins; any other outcome must end the save before a
// record is written.
TEST_P(KeyCreationTest, UsesTheFirstStoredKeyOrReportsTheStatus) {
    const QByteArray firstStored = crypto::randomBytes(32).value();
    GetParam().script(*keychain_, firstStored);
    const auto saved = archive_.save(test::sampleReport(), stripeKey);
    if (GetParam().failure) {
        EXPECT_EQ(test::errorOf(saved), ReportingArchiveError::keychain(*GetParam().failure));
        EXPECT_FALSE(QFileInfo::exists(archive_.archivePath(stripeKey)));
        return;
    }
    ASSERT_TRUE(saved.has_value()) << ::testing::PrintToString(saved.error());
    EXPECT_EQ(storedKey(), firstStored);
    // Opening the file with firstStored proves that the save dropped the key it had generated
    // itself. A record sealed under that one could never be read again.
    EXPECT_TRUE(crypto::open(firstStored, test::readBytes(archive_.archivePath(stripeKey))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyCreationTest,
    ::testing::Values(KeyCreationCase{"AnotherWriterStoredItsKeyFirst",
                                      [](InMemoryKeychain& keychain, const QByteArray& first) {
                                          keychain.seed(
                                              QString(ReportingArchiveKeyStore::defaultService),
                                              QString(ReportingArchiveKeyStore::defaultAccount),
                                              first);
                                          // Our read misses it; our add then meets the duplicate.
                                          keychain.failNext(Operation::copy, status::itemNotFound);
                                      },
                                      std::nullopt},
                      KeyCreationCase{"DuplicateThatVanishedBeforeTheReread",
                                      [](InMemoryKeychain& keychain, const QByteArray&) {
                                          // The keychain is really empty, so the first read finds
                                          // nothing, the add claims a duplicate and the second
                                          // read finds nothing either. The save then reports the
                                          // duplicate status instead of trying without end.
                                          keychain.failNext(Operation::add, status::duplicateItem);
                                      },
                                      status::duplicateItem},
                      KeyCreationCase{"AddRefused",
                                      [](InMemoryKeychain& keychain, const QByteArray&) {
                                          keychain.failNext(Operation::add,
                                                            status::interactionNotAllowed);
                                      },
                                      status::interactionNotAllowed},
                      KeyCreationCase{"ReadFailed",
                                      [](InMemoryKeychain& keychain, const QByteArray&) {
                                          // Only itemNotFound may lead on to creating a key. Any
                                          // other failed read says nothing about whether one
                                          // exists, so its status is passed on.
                                          keychain.failNext(Operation::copy, status::userCanceled);
                                      },
                                      status::userCanceled}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace vk::test
