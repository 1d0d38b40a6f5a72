#pragma once

#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeReportingPeriod.h"

#include <QColor>
#include <QDateTime>
#include <QFrame>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <vector>

namespace vk::ui {

class SymbolLabel;

// A one-line verdict on the period's payment activity (charges less refunds, before fees)
// against the same figure of the period's comparison window, with a small line of the period's
// daily activity beside it.
class StripeActivityInsightView final : public QFrame {
    Q_OBJECT
public:
    static constexpr auto identifier = "stripe.activityInsight";

    enum class Tone { secondary, gold, green, red };
    struct Status {
        QString text;
        QString symbol;
        Tone tone = Tone::secondary;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Point {
        QDateTime date;     // start of the local day
        double amount = 0;  // major units
        friend bool operator==(const Point&, const Point&) = default;
    };

    // The verdict. A total that could not be summed (beyond 64 bits) is absent; with comparison
    // figures available that makes the change unavailable.
    static Status status(std::optional<std::int64_t> currentTotal,
                         std::optional<std::int64_t> comparisonTotal, bool comparisonAvailable,
                         const QString& comparisonTitle, const QString& currency);
    // Charges less refunds per local day in `currency` (any case), ascending; a day whose sum
    // does not fit 64 bits is left out.
    static std::vector<Point> points(const std::vector<StripeBalanceTransaction>& transactions,
                                     const QString& currency, const QTimeZone& zone);

    StripeActivityInsightView(std::vector<StripeBalanceTransaction> currentTransactions,
                              std::vector<StripeBalanceTransaction> comparisonTransactions,
                              bool comparisonAvailable, StripeReportingPeriod period,
                              QString currency, QWidget* parent = nullptr,
                              QTimeZone zone = QTimeZone::systemTimeZone());

    const Status& shownStatus() const { return status_; }
    // The sparkline, or null when there are fewer than two days to draw.
    QWidget* sparkline() const { return sparkline_; }

private:
    Status status_;
    SymbolLabel* statusLabel_;
    QWidget* sparkline_ = nullptr;
};

QColor toneColor(StripeActivityInsightView::Tone tone);

}  // namespace vk::ui
