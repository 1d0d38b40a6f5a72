/*
 * Turns stored balance snapshots and the current amount into a small line chart with a one-line
 * verdict below it. The constructor does the work once: comparison() picks the verdict and its
 * tone, points() collects the line, and chartDomain() pads the time axis around it. points() and
 * comparison() derive the same period start from the input, one reading the snapshots from that
 * moment on and the other those up to it. Only the verdict and the chart pointer are kept, so new
 * figures need a new view.
 */
#include "ui/stripe/StripeBalanceTrendView.h"

#include "platform/StringCatalog.h"

#include "stripe/StripePeriodComparison.h"
#include "ui/common/ChartSupport.h"
#include "ui/common/Icons.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace vk::ui {

using theme::TextStyle;

namespace {

// The traced value of a snapshot, when the snapshot holds the currency in the traced bucket.
std::optional<std::int64_t> valueOf(const StripeBalanceSnapshot& snapshot,
                                    const StripeBalanceTrendView::Input& input) {
    // The lookup uses an upper-case code, so the input may carry the currency in either case.
    return snapshot.amount(input.bucket, input.currency.toUpper());
}

}  // namespace

// The result holds at least one point, because an empty history still yields the live one. Dates
// ascend, which chartDomain() relies on.
std::vector<StripeBalanceTrendView::Point> StripeBalanceTrendView::points(const Input& input,
                                                                          const QTimeZone& zone) {
    const QDateTime start = startDate(input.period, input.asOf, zone);
    std::vector<Point> result;
    for (const StripeBalanceSnapshot& snapshot : input.history) {
        // A snapshot taken exactly at the start passes here and is also a candidate for the
        // baseline in comparison().
        if (snapshot.livemode != input.livemode || snapshot.date < start) {
            continue;
        }
        if (const auto value = valueOf(snapshot, input)) {
            result.push_back({snapshot.date, static_cast<double>(*value)});
        }
    }
    const auto byDate = [](const Point& a, const Point& b) { return a.date < b.date; };
    // The history may come in any order. The sort has to precede the check below, which takes
    // back() as the newest point; points of equal date keep their history order.
    std::stable_sort(result.begin(), result.end(), byDate);
    // A live point for the current amount, unless a snapshot at most an hour old stands for it.
    if (result.empty() || result.back().date < input.asOf.addSecs(-3600)) {
        // With asOf at 12:00, a last snapshot at 11:00 suppresses the live point, while one at
        // 10:59 lets it in.
        result.push_back({input.asOf, static_cast<double>(input.amount)});
        std::stable_sort(result.begin(), result.end(), byDate);
    }
    return result;
}

// Expects points sorted by date, since it reads only the first and the last.
std::optional<std::pair<QDateTime, QDateTime>> StripeBalanceTrendView::chartDomain(
    const std::vector<Point>& points) {
    if (points.empty()) {
        return std::nullopt;
    }
    const QDateTime first = points.front().date;
    const QDateTime last = points.back().date;
    const double span = static_cast<double>(first.msecsTo(last)) / 1000.0;
    // The margin is in seconds and applies to both sides. A span of ten days (864000 s) gets 51840
    // s, or 14.4 hours; up to 500 s the 30 s floor wins. The floor keeps the domain from having
    // zero width when the points share one date.
    const double margin = span <= 60 ? 30.0 : std::max(30.0, 0.06 * span);
    const auto marginMs = static_cast<qint64>(margin * 1000.0);
    return std::pair{first.addMSecs(-marginMs), last.addMSecs(marginMs)};
}

// The baseline is the latest snapshot at or before the period start that matches the mode and
// holds the currency in the bucket. The current amount is compared with it, not with the first
// point of the line.
StripeBalanceTrendView::Comparison StripeBalanceTrendView::comparison(const Input& input,
                                                                      const QTimeZone& zone) {
    const QDateTime start = startDate(input.period, input.asOf, zone);
    std::optional<std::pair<QDateTime, std::int64_t>> baseline;
    for (const StripeBalanceSnapshot& snapshot : input.history) {
        if (snapshot.livemode != input.livemode || snapshot.date > start) {
            continue;
        }
        const auto value = valueOf(snapshot, input);
        // Strictly later only: among equal dates the first in history order stays.
        if (value && (!baseline || snapshot.date > baseline->first)) {
            baseline = std::pair{snapshot.date, *value};
        }
    }
    // An older baseline says too little about the balance at the start. For a period starting on
    // the 10th at 00:00, the snapshot must date from the 8th at 12:00 or later.
    const QDateTime earliest = start.addSecs(-36 * 3600);
    if (baseline && baseline->first >= earliest) {
        if (const auto percent =
                StripePeriodComparison::percentChange(input.amount, baseline->second)) {
            const QString tail = uiText("% vs start of period");
            if (*percent == 0) {
                return {uiText("About the same vs start of period"), QStringLiteral("equal"),
                        Tone::secondary};
            }
            if (*percent > 0) {
                return {QStringLiteral("+") + QString::number(*percent) + tail,
                        QStringLiteral("arrow.up.right"), Tone::green};
            }
            // Negating in unsigned arithmetic also works for the lowest signed value, whose
            // positive counterpart would overflow. For -12 the cast gives 2^64 - 12, and 0 minus
            // that wraps to 12. The sign is then put back as a typographic minus.
            const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(*percent);
            return {QStringLiteral("\u2212") + QString::number(magnitude) + tail,
                    QStringLiteral("arrow.down.right"), Tone::red};
        }
    }
    // Reached without a baseline, with one older than 36 hours, or when percentChange() gives no
    // figure.
    return {uiText("Building ") + vk::title(input.period).toLower() + uiText(" history"),
            QStringLiteral("clock"), Tone::secondary};
}

StripeBalanceTrendView::StripeBalanceTrendView(Input input, QWidget* parent, QTimeZone zone)
    : QWidget(parent) {
    setObjectName(QLatin1String(identifier));
    // Needed before the chart is built, as the line takes its colour from the verdict's tone.
    comparison_ = comparison(input, zone);
    const std::vector<Point> line = points(input, zone);
    const bool compact = input.compact;
    // Chart and placeholder share this height, so the view takes the same room with either.
    const int height = compact ? 54 : 104;

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(compact ? 5 : 8);

    if (line.size() > 1) {
        chart_ = charts::makeChartView(this);
        chart_->setObjectName(QStringLiteral("stripe.balanceTrend.chart"));
        chart_->setFixedHeight(height);
        chart_->setMinimumWidth(80);
        const QString bucket = input.bucket == StripeBalanceBucket::pending
                                   ? QStringLiteral("pending")
                                   : QStringLiteral("available");
        chart_->setAccessibleName(uiText("%1 %2 Stripe balance trend for %3")
                                      .arg(vk::title(input.period), bucket, input.currency));
        chart_->setAccessibleDescription(
            uiText("A smooth line using every actual balance snapshot "
                   "in the selected period. No point markers."));
        QList<QPointF> series;
        for (const Point& point : line) {
            // Milliseconds since the epoch on the x axis, the same unit as the domain limits
            // passed below.
            series.append(
                QPointF(static_cast<double>(point.date.toMSecsSinceEpoch()), point.amount));
        }
        // More than one point is certain in this branch, so the domain has a value and can be
        // dereferenced.
        const auto domain = chartDomain(line);
        charts::showSparkline(chart_, {series, toneColor(comparison_.tone), compact ? 1.9 : 2.4,
                                       static_cast<double>(domain->first.toMSecsSinceEpoch()),
                                       static_cast<double>(domain->second.toMSecsSinceEpoch())});
        stack->addWidget(chart_);
    } else {
        // Exactly one point exists here, which gives no line to draw.
        auto* placeholder = new QWidget(this);
        placeholder->setObjectName(QStringLiteral("stripe.balanceTrend.placeholder"));
        placeholder->setFixedHeight(height);
        auto* column = new QVBoxLayout(placeholder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(5);
        column->addStretch(1);
        auto* symbol = new QLabel(placeholder);
        icons::setSymbol(symbol, QStringLiteral("chart.xyaxis.line"),
                         theme::pixelSize(compact ? TextStyle::caption : TextStyle::body) + 2,
                         theme::color(VembaKroltStyle::brown, 0.35));
        column->addWidget(symbol, 0, Qt::AlignLeft);
        auto* text = theme::makeLabel(uiText("Collecting a second balance snapshot"),
                                      compact ? TextStyle::caption : TextStyle::footnote,
                                      theme::secondaryText(), placeholder);
        text->setWordWrap(false);
        column->addWidget(text, 0, Qt::AlignLeft);
        column->addStretch(1);
        stack->addWidget(placeholder);
    }

    auto* verdict = new SymbolLabel(comparison_.symbol, comparison_.text,
                                    compact ? TextStyle::caption : TextStyle::footnote,
                                    toneColor(comparison_.tone), this);
    verdict->setObjectName(QStringLiteral("stripe.balanceTrend.comparison"));
    verdict->setAccessibleName(comparison_.text);
    stack->addWidget(verdict);
    // The view itself also carries the verdict as its accessible name, so it can be read without
    // entering the children.
    setAccessibleName(comparison_.text);
}

}  // namespace vk::ui
