// Both providers connected and no saved combined figure: RevenueCat's first read of the Stripe
// subscriptions it reports runs under its published rate limits, three minutes of the minute
// loop for a project of 1,000 customers. The combined total waits for that read, and while it runs
// the tray and the revenue card say the figure is loading, steadily, between the refreshes too;
// the figure comes when the read ends, and nothing says "unavailable" before.

#include "app/tray/MenuBarStatusLabel.h"
#include "reporting/CombinedRevenueCardFigures.h"
#include "reporting/RevenueCatReportingFigures.h"

#include "app/tray/BothProvidersExample.h"
#include "common/VirtualTime.h"
#include "models/revenuecat/RateLimitedRevenueCat.h"

#include <QImage>

#include <string>
#include <vector>

namespace vk::test {
namespace {

using namespace std::chrono_literals;

// Every content the label gives the item, in order.
class ContentHistoryTrayItem final : public TrayItem {
public:
    bool show() override { return true; }
    void setContent(const Content& content) override {
        content_ = content;
        history.push_back(content);
    }
    const Content& content() const override { return content_; }
    void setMenu(std::vector<MenuEntry>) override {}

    std::vector<Content> history;

private:
    Content content_;
};

// The RevenueCat model against the rate-limited loopback, on the virtual clock.
struct PacedRevenueCatSide final : RevenueCatModelTest {
    explicit PacedRevenueCatSide(VirtualTime& virtualTime) : time(virtualTime) {
        clock = time.clock();
        // The store keeps the clock it was given: the virtual one.
        diagnostics = std::make_unique<ProviderFailureDiagnosticsStore>(
            *diagnosticsDefaults, *clock, nullptr,
            SystemLog(QStringLiteral("test"),
                      [](SystemLogLevel, const QString&, const QString&) {}),
            QStringLiteral("1.0"));
        storeTokens(20LL * 365 * 24 * 3600);
    }
    void TestBody() override {}

    std::unique_ptr<RevenueCatReportingModel> pacedModel(const RateLimitedRevenueCat& paced) {
        auto c = collaborators(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
        RevenueCatReportingClient::Options options;
        options.clock = time.clock();
        options.budget = std::make_shared<RevenueCatRateBudget>(time.clock(), time.sleepFunction());
        options.timeout = 5s;
        c.client = RevenueCatReportingClient(time.http(std::make_shared<NetworkHttpClient>()),
                                             QString::fromLatin1(paced.server.baseUrl()), options);
        return std::make_unique<RevenueCatReportingModel>(std::move(c));
    }

    VirtualTime& time;
};

// What the card shows as its figure and its status line.
struct CardLook {
    QString figure;
    QString status;
};

CardLook cardLook(const StripeSandboxDashboardModel& stripe,
                  const RevenueCatReportingModel& revenueCat) {
    const CombinedRevenueCardFigures card(stripe.state(), revenueCat.state(),
                                          OverviewRevenueSource::all);
    CardLook look;
    if (const std::optional<QString> amount = card.formattedAmount()) {
        look.figure = *amount;
    } else {
        look.figure = card.isLoading ? QStringLiteral("\u2026") : QStringLiteral("\u2014");
    }
    look.status = card.statusText();
    return look;
}

TEST(FirstOverlapReadTest, TheTrayAndTheCardSayLoadingUntilTheReadEndsThenShowTheTotal) {
    StripeSide stripeSide;
    stripeSide.connect(idA, keyA, workedExampleStripe());
    auto stripe = stripeSide.makeModel();
    StripeSide::load(*stripe);
    stripeSide.refresh(*stripe, PurchaseRefreshOrigin::automatic);
    stripeSide.settle(*stripe);

    VirtualTime time(at(2024, 6, 1, 12));
    PacedRevenueCatSide revenueCatSide(time);
    RateLimitedRevenueCat paced([&time] { return time.nowMs(); }, 1'000);
    auto revenueCat = revenueCatSide.pacedModel(paced);
    ContentHistoryTrayItem item;
    MenuBarStatusLabel label(&item, stripe.get(), revenueCat.get(), nullptr, stripeSide.standard,
                             QImage());

    // Every change of either model, as the card reads it.
    std::vector<CardLook> card;
    const auto sampleCard = [&] { card.push_back(cardLook(*stripe, *revenueCat)); };
    QObject::connect(revenueCat.get(), &RevenueCatReportingModel::changed, sampleCard);
    // The loopback's one project, "p1".
    const auto overlapKnown = [&] {
        return RevenueCatReportingFigures::stripeStoreSubscriptionIdentifiers(
                   revenueCat->state(), {QStringLiteral("p1")})
            .has_value();
    };

    // The application's minute loop: a forced refresh at the start of every minute, the tray and
    // the card also read just before the next, until the read has ended.
    QPointer<RevenueCatReportingModel> guarded(revenueCat.get());
    time.setIdle([guarded] { return !guarded || !guarded->isLoading(); });
    std::size_t refreshesBeforeTheFigure = 0;
    std::vector<std::size_t> endOfMinute;
    const auto minutes = [&]() -> QCoro::Task<> {
        const QDateTime start = time.now();
        for (int m = 0; m < 6 && !overlapKnown(); ++m) {
            co_await time.sleepUntilIdle(start.addSecs(60LL * m));
            co_await guarded->refresh(nullptr, StripeReportingPeriod::thisMonth,
                                      QStringLiteral("USD"), true, time.now());
            ++refreshesBeforeTheFigure;
            co_await time.sleepUntilIdle(start.addSecs(60LL * m + 59));
            label.update();
            sampleCard();
            endOfMinute.push_back(item.history.size() - 1);
        }
    };
    ASSERT_TRUE(runVoidTask(minutes(), 600s));
    ASSERT_TRUE(overlapKnown());
    // The read spanned several refreshes, with quiet time between them.
    EXPECT_GE(refreshesBeforeTheFigure, 2u);
    ASSERT_FALSE(endOfMinute.empty());

    // $125.00 of Stripe sales (none of them a subscription RevenueCat reports) and $1,234.50.
    const QString total = QStringLiteral("$1,359.50");
    ASSERT_EQ(item.content().label, total);
    std::size_t firstFigure = item.history.size();
    for (std::size_t i = 0; i < item.history.size(); ++i) {
        if (item.history[i].label == total) {
            firstFigure = i;
            break;
        }
    }
    ASSERT_LT(firstFigure, item.history.size());
    // The minutes before the last one all ended without the figure, so the loading was seen
    // between refreshes, not only while one ran.
    EXPECT_LT(endOfMinute.front(), firstFigure);
    for (std::size_t i = 0; i < firstFigure; ++i) {
        const TrayItem::Content& shown = item.history[i];
        EXPECT_EQ(shown.label, QStringLiteral("\u2026")) << "content " << i;
        EXPECT_EQ(shown.accessibleName, QStringLiteral("VembaKrolt, All, loading"))
            << "content " << i;
    }
    for (std::size_t i = firstFigure; i < item.history.size(); ++i) {
        EXPECT_EQ(item.history[i].label, total) << "content " << i;
    }

    ASSERT_FALSE(card.empty());
    bool figureShown = false;
    for (std::size_t i = 0; i < card.size(); ++i) {
        figureShown = figureShown || card[i].figure == total;
        if (figureShown) {
            EXPECT_EQ(card[i].figure, total) << "card " << i;
            continue;
        }
        EXPECT_EQ(card[i].figure, QStringLiteral("\u2026")) << "card " << i;
        EXPECT_EQ(card[i].status, CombinedRevenueCardFigures::refreshingText()) << "card " << i;
    }
    EXPECT_TRUE(figureShown);
    EXPECT_EQ(paced.rejected(RateLimitedRevenueCat::customers), 0);
}

}  // namespace
}  // namespace vk::test
