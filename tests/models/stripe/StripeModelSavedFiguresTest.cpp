// Start-up with a saved report: the tray's figures kept beside it go up before the report itself
// is read, agree with it, give way to it, and a damaged record of them costs nothing but the
// head start.
#include "models/stripe/StripeModelFixture.h"

#include "common/OlderStripeReportRecord.h"

#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/RevenueCatReportingState.h"
#include "storage/CachedStripeTrayFigures.h"
#include "stripe/StripeReportingPeriod.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>

namespace vk::test {
namespace {

using StripeModelSavedFiguresTest = StripeModelTest;

const QString usdCode = QStringLiteral("USD");
constexpr StripeReportingPeriod month = StripeReportingPeriod::thisMonth;

// The fixture's keyring, with the reads of one item from the (passing + 1)-th on held until the
// test releases them: the archive key is read once per record, so the record read after the
// first waits, and the test sees what the model shows meanwhile.
class HeldKeychain final : public Keychain {
public:
    HeldKeychain(std::shared_ptr<Keychain> inner, int passing)
        : inner_(std::move(inner)), passing_(passing) {}
    ~HeldKeychain() override { release(); }

    KeychainStatus add(const QString& service, const QString& account,
                       const QByteArray& value) override {
        return inner_->add(service, account, value);
    }
    std::expected<QByteArray, KeychainStatus> copy(const QString& service,
                                                   const QString& account) override {
        if (service == ReportingArchiveKeyStore::defaultService &&
            account == ReportingArchiveKeyStore::defaultAccount) {
            std::unique_lock lock(mutex_);
            if (++reads_ > passing_) {
                released_.wait(lock, [this] { return open_; });
            }
        }
        return inner_->copy(service, account);
    }
    KeychainStatus update(const QString& service, const QString& account,
                          const QByteArray& value) override {
        return inner_->update(service, account, value);
    }
    KeychainStatus remove(const QString& service, const QString& account) override {
        return inner_->remove(service, account);
    }
    std::expected<QStringList, KeychainStatus> accounts(const QString& service) override {
        return inner_->accounts(service);
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }

private:
    std::shared_ptr<Keychain> inner_;
    const int passing_;
    std::mutex mutex_;
    std::condition_variable released_;
    int reads_ = 0;
    bool open_ = false;
};

QString figuresKey(const QString& accountID) {
    return QStringLiteral("stripe.trayFigures.") + accountID + QLatin1Char('.') + rawValue(month);
}

class SavedFigures : public StripeModelSavedFiguresTest {
protected:
    // Two included accounts shown together, refreshed once: the archive holds the report of
    // the selected one with both accounts' sales, and its figures beside it.
    void seed() {
        connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
        connect(idB, keyB, {.name = "Beta", .saleAmount = 2500, .tag = "b"});
        auto model = makeModel();
        load(*model);
        model->setShowingAllAccounts(true);
        refresh(*model);
        settle(*model);
        ASSERT_EQ(model->selectedAccountID(), idA);
        ASSERT_EQ(model->includedSalesTotal(usdCode, month), 3500);
        ASSERT_TRUE(QFile::exists(archive().archivePath(figuresKey(idA))));
    }

    // A model whose archive reads its key through `held`.
    std::unique_ptr<StripeSandboxDashboardModel> makeHeldModel(
        const std::shared_ptr<HeldKeychain>& held) {
        StripeSandboxDashboardModel::Collaborators c = collaborators();
        c.reportingArchive = EncryptedReportingArchive(dir.filePath(QStringLiteral("archive")),
                                                       ReportingArchiveKeyStore::standard(held));
        return std::make_unique<StripeSandboxDashboardModel>(std::move(c));
    }

    static RevenueCatReportingState noRevenueCat() {
        RevenueCatReportingState state;
        state.hasLoadedConnectionStatus = true;
        return state;
    }
};

TEST_F(SavedFigures, TheTrayFigureIsUpBeforeTheReportIsReadAndTheReportTakesOver) {
    seed();
    // The figures' record passes; the report's read waits.
    const auto held = std::make_shared<HeldKeychain>(keychain, 1);
    auto model = makeHeldModel(held);
    bool loaded = false;
    auto loading = [](StripeSandboxDashboardModel* m, bool* done) -> QCoro::Task<> {
        co_await m->loadConnectionStatus();
        *done = true;
    }(model.get(), &loaded);

    ASSERT_TRUE(runEventsUntil([&] { return model->hasLoadedConnectionStatus(); }));
    // The tray's figures, in both of the label's readings, while the sales are not read.
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(model->isConnected());
    EXPECT_TRUE(model->state().reportingTransactionsByAccount.empty());
    EXPECT_EQ(model->selectedAccountSalesTotal(usdCode, month), 3500);
    EXPECT_EQ(AllSourcesRevenueSummary(model->state(), noRevenueCat()).formatted(),
              QStringLiteral("$35.00"));
    model->setShowingAllAccounts(false);
    EXPECT_EQ(model->selectedAccountSalesTotal(usdCode, month), 1000);
    model->setShowingAllAccounts(true);
    EXPECT_TRUE(StripeDashboardFigures::savedDataNote(model->state()).has_value());

    // Another tray period has no figures of its own here: none are shown for it.
    model->setMenuBarPeriod(StripeReportingPeriod::today);
    EXPECT_EQ(model->selectedAccountSalesTotal(usdCode, StripeReportingPeriod::today),
              std::nullopt);
    model->setMenuBarPeriod(month);
    EXPECT_EQ(model->selectedAccountSalesTotal(usdCode, month), std::nullopt);

    held->release();
    ASSERT_TRUE(runVoidTask(std::move(loading)));
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(model->state().savedSalesFigures.has_value());
    EXPECT_EQ(model->state().reportingTransactionsByAccount.size(), 2u);
    EXPECT_EQ(model->selectedAccountSalesTotal(usdCode, month), 3500);
    test::drainWorker(*keychainWorker);
}

// A damaged record of the figures is set aside and the report alone gives the figure; figures
// whose report turns out unusable are taken down with it.
TEST_F(SavedFigures, DamagedRecordsCostOnlyTheHeadStart) {
    seed();
    const QString figuresPath = archive().archivePath(figuresKey(idA));
    const auto damage = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a sealed record");
    };
    const auto setAside = [this](const QString& path) {
        return QDir(archive().rootDirectory())
            .entryList({QFileInfo(path).fileName() + QStringLiteral(".corrupt-*")}, QDir::Files)
            .size();
    };

    damage(figuresPath);
    {
        const auto held = std::make_shared<HeldKeychain>(keychain, 1);
        auto model = makeHeldModel(held);
        auto loading = model->loadConnectionStatus();
        // The damaged figures give nothing, so the status waits for the report.
        ASSERT_TRUE(runEventsUntil([&] { return setAside(figuresPath) == 1; }));
        EXPECT_FALSE(model->hasLoadedConnectionStatus());
        EXPECT_EQ(model->selectedAccountSalesTotal(usdCode, month), std::nullopt);
        held->release();
        ASSERT_TRUE(runVoidTask(std::move(loading)));
        EXPECT_EQ(model->selectedAccountSalesTotal(usdCode, month), 3500);
        test::drainWorker(*keychainWorker);
    }

    // Written afresh with the next saved report, then the report itself damaged.
    {
        auto model = makeModel();
        load(*model);
        refresh(*model);
        settle(*model);
        ASSERT_TRUE(QFile::exists(figuresPath));
    }
    const QString reportPath = archive().archivePath(QStringLiteral("stripe.account.") + idA +
                                                     QLatin1Char('.') + rawValue(month));
    damage(reportPath);
    auto model = makeModel();
    load(*model);
    EXPECT_EQ(setAside(reportPath), 1);
    EXPECT_FALSE(model->state().savedSalesFigures.has_value());
    EXPECT_EQ(model->selectedAccountSalesTotal(usdCode, month), std::nullopt);
    test::drainWorker(*keychainWorker);
}

// A record as it is stored, to put an older encoding in place.
struct RawRecord {
    nlohmann::json value;

    nlohmann::json toJson() const { return value; }
    static std::expected<RawRecord, ReportingArchiveError> fromJson(const nlohmann::json& json) {
        return RawRecord{json};
    }
};

// The launch stores a record of an older encoding again in the current one, but only once its
// first refresh is over: the tidy-up reads and writes the whole archive on the keychain worker,
// where it would have held up that refresh's key reads.
TEST_F(StripeModelSavedFiguresTest, TheCacheIsTidiedOnceTheFirstRefreshIsOver) {
    connect(idA, keyA, {.name = "Acme", .saleAmount = 1000, .tag = "a"});
    const QString older = QStringLiteral("stripe.account.") + idA + QStringLiteral(".today");
    const nlohmann::json record = olderStripeReportRecord();
    ASSERT_TRUE(archive().save(RawRecord{record}, older));
    const auto storedWithIdentifier = [this, &older] {
        const auto stored = archive().load<RawRecord>(older);
        return stored && *stored &&
               (*stored)->value.at("transactions").at(0).contains("subscriptionID");
    };

    auto model = makeModel();
    load(*model);
    test::drainWorker(*keychainWorker);
    EXPECT_TRUE(storedWithIdentifier());

    refresh(*model);
    EXPECT_FALSE(storedWithIdentifier());
    settle(*model);
}

}  // namespace
}  // namespace vk::test
