// The archive over the real Secret Service of the session bus. scripts/test runs it inside a
// private D-Bus session with its own unlocked keyring; elsewhere, with no service on the bus, it
// skips, unless VK_REQUIRE_SECRET_SERVICE=1 makes that a failure.
#include "ArchiveTestSupport.h"

#include "common/SecretServiceTestSupport.h"
#include "platform/SecretServiceKeychain.h"

#include <QFileInfo>

namespace vk::test {
namespace {

using test::TestReport;
using Kind = ReportingArchiveError::Kind;
namespace status = keychain_status;

const QString recordKey = QStringLiteral("stripe.account.acct_live.today");

class ArchiveSecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        VK_SKIP_WITHOUT_SECRET_SERVICE(*keychain_);
        const auto suffix = crypto::randomBytes(8);
        ASSERT_TRUE(suffix.has_value());
        service_ = QStringLiteral("vk-test.archive.") + QString::fromLatin1(suffix->toHex());
        archive_.emplace(temp_.path() + QStringLiteral("/ReportingArchive"),
                         ReportingArchiveKeyStore(keychain_, service_, account_));
    }

    void TearDown() override {
        if (!service_.isEmpty()) {
            keychain_->remove(service_, account_);
        }
    }

    KeychainStatus itemStatus() const {
        const auto copied = keychain_->copy(service_, account_);
        return copied ? status::success : copied.error();
    }

    QTemporaryDir temp_;
    std::shared_ptr<SecretServiceKeychain> keychain_ = std::make_shared<SecretServiceKeychain>();
    QString service_;
    const QString account_ = QString(ReportingArchiveKeyStore::defaultAccount);
    std::optional<EncryptedReportingArchive> archive_;
};

TEST_F(ArchiveSecretServiceTest, KeyLivesInTheKeyringAcrossArchiveValuesUntilDeleteAll) {
    EXPECT_EQ(itemStatus(), status::itemNotFound);
    ASSERT_TRUE(archive_->save(test::sampleReport(), recordKey));
    const auto stored = keychain_->copy(service_, account_);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 32);
    EXPECT_TRUE(crypto::open(*stored, test::readBytes(archive_->archivePath(recordKey))));

    // A new archive value, as the next start-up builds it, reads the same key.
    const EncryptedReportingArchive restarted(
        archive_->rootDirectory(), ReportingArchiveKeyStore(keychain_, service_, account_));
    EXPECT_EQ(restarted.load<TestReport>(recordKey), test::found(test::sampleReport()));

    ASSERT_TRUE(archive_->deleteAll());
    EXPECT_EQ(itemStatus(), status::itemNotFound);
    EXPECT_FALSE(QFileInfo::exists(archive_->rootDirectory()));
    ASSERT_TRUE(archive_->deleteAll()) << "nothing left is success";
}

TEST_F(ArchiveSecretServiceTest, KeyItemOfWrongLengthFailsReadsAndForeignFilesAreSetAside) {
    ASSERT_TRUE(archive_->save(test::sampleReport(), recordKey));
    ASSERT_EQ(keychain_->update(service_, account_, QByteArray(31, 'x')), status::success);
    EXPECT_EQ(test::errorOf(archive_->load<TestReport>(recordKey)),
              ReportingArchiveError::keychain(0));

    // Another valid key: the record no longer opens and is set aside.
    ASSERT_EQ(keychain_->update(service_, account_, crypto::randomBytes(32).value()),
              status::success);
    EXPECT_EQ(test::kindOf(archive_->load<TestReport>(recordKey)), Kind::corruptedArchive);
    EXPECT_FALSE(QFileInfo::exists(archive_->archivePath(recordKey)));
    const QStringList aside = QDir(archive_->rootDirectory()).entryList({"*.corrupt-*"});
    EXPECT_EQ(aside.size(), 2) << "the record, and the index sealed under the earlier key";
}

}  // namespace
}  // namespace vk::test
