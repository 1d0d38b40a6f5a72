// Saving a report from the main thread: the keyring and the sealing happen on the worker, the
// main thread goes on at once, and saves land in the order they were started.

#include "storage/ReportingArchiveBackgroundSave.h"

#include "ArchiveTestSupport.h"
#include "common/BlockingKeychain.h"
#include "common/WorkerDrain.h"

#include <QThread>

namespace vk::test {
namespace {

class ArchiveBackgroundSaveTest : public ArchiveFixture {
protected:
    std::shared_ptr<BlockingKeychain> blocking = std::make_shared<BlockingKeychain>(keychain_);
    EncryptedReportingArchive archive{root(), ReportingArchiveKeyStore::standard(blocking)};
    KeychainWorker worker;
    QObject context;
};

TEST_F(ArchiveBackgroundSaveTest, MainThreadGoesOnWhileTheKeyringWaitsAndTheLastSaveWins) {
    blocking->hold();
    std::vector<bool> results;
    const QString key = QStringLiteral("stripe.account.acct_1.today");
    for (const char* title : {"first", "second"}) {
        saveInBackground(worker, archive, TestReport{QString::fromLatin1(title), {1}, {}, {}}, key,
                         &context, [&results](bool saved) { results.push_back(saved); });
    }
    // Both calls returned while the keyring holds the first save at its key read.
    EXPECT_TRUE(results.empty());
    blocking->stopHolding();
    drainWorker(worker);

    EXPECT_EQ(results, (std::vector<bool>{true, true}));
    EXPECT_FALSE(blocking->calledOnMainThread());
    const auto loaded = archive_.load<TestReport>(key);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->title, QStringLiteral("second"));
}

TEST_F(ArchiveBackgroundSaveTest, AFailedSaveIsReportedAndAGoneReceiverIsNotCalled) {
    // A file where the archive's directory belongs.
    QDir().mkpath(temp_.path() + QStringLiteral("/VembaKrolt"));
    QFile blocker(root());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    std::optional<bool> result;
    saveInBackground(worker, archive, TestReport{QStringLiteral("t"), {}, {}, {}},
                     QStringLiteral("k"), &context, [&result](bool saved) { result = saved; });
    bool calledAfterGone = false;
    auto gone = std::make_unique<QObject>();
    saveInBackground(worker, archive, TestReport{QStringLiteral("t"), {}, {}, {}},
                     QStringLiteral("k"), gone.get(),
                     [&calledAfterGone](bool) { calledAfterGone = true; });
    gone.reset();
    drainWorker(worker);

    EXPECT_EQ(result, false);
    EXPECT_FALSE(calledAfterGone);
}

}  // namespace
}  // namespace vk::test
