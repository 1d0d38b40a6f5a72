#pragma once

#include "stripe/StripeBalanceResponse.h"
#include "stripe/StripeBalanceSnapshot.h"
#include "stripe/StripeReportingPeriod.h"
#include "ui/stripe/StripeActivityInsightView.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vk::ui {

class SymbolLabel;

// How one balance amount (available or pending, one currency) moved during the reporting period:
// a line through the stored balance snapshots plus a live point for the current amount, and one
// line comparing the current amount with the balance at the start of the period.
class StripeBalanceTrendView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "stripe.balanceTrend";

    struct Input {
        StripeBalanceBucket bucket = StripeBalanceBucket::available;
        QString currency;
        std::int64_t amount = 0;  // minor units
        bool livemode = false;
        std::vector<StripeBalanceSnapshot> history;
        StripeReportingPeriod period = StripeReportingPeriod::thisMonth;
        QDateTime asOf;
        bool compact = false;
    };
    struct Point {
        QDateTime date;
        double amount = 0;  // minor units
        friend bool operator==(const Point&, const Point&) = default;
    };
    using Tone = StripeActivityInsightView::Tone;
    struct Comparison {
        QString text;
        QString symbol;
        Tone tone = Tone::secondary;
        friend bool operator==(const Comparison&, const Comparison&) = default;
    };

    static std::vector<Point> points(const Input& input, const QTimeZone& zone);
    static std::optional<std::pair<QDateTime, QDateTime>> chartDomain(
        const std::vector<Point>& points);
    static Comparison comparison(const Input& input, const QTimeZone& zone);

    explicit StripeBalanceTrendView(Input input, QWidget* parent = nullptr,
                                    QTimeZone zone = QTimeZone::systemTimeZone());

    // The line, or null while only one point exists (the placeholder is shown then).
    QWidget* chart() const { return chart_; }

private:
    Comparison comparison_;
    QWidget* chart_ = nullptr;
};

}  // namespace vk::ui
