/*
 * Builds a card that says in one line how an account's payment activity compares with an earlier
 * period, with a small line chart beside it. The constructor does all the work once: it totals
 * both transaction lists, has status() turn the totals into text, symbol and tone, and lays out
 * the labels. points() then supplies the daily amounts of the current period for the sparkline.
 * status() and points() depend only on their arguments, so the wording can be checked without a
 * widget.
 */
#include "ui/stripe/StripeActivityInsightView.h"

#include "reporting/StripeSalesByDay.h"

#include "platform/StringCatalog.h"

#include "stripe/StripeMoney.h"
#include "stripe/StripePeriodComparison.h"
#include "stripe/StripeSalesSummary.h"
#include "ui/common/ChartSupport.h"
#include "ui/common/StatusColors.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace vk::ui {

using theme::TextStyle;

QColor toneColor(StripeActivityInsightView::Tone tone) {
    switch (tone) {
        case StripeActivityInsightView::Tone::gold:
            return theme::gold();
        case StripeActivityInsightView::Tone::green:
            return status_colors::green();
        case StripeActivityInsightView::Tone::red:
            return status_colors::red();
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enum.
        case StripeActivityInsightView::Tone::secondary:
            break;
    }
    return theme::secondaryText();
}

// The cases go from least to most information: no comparison, a missing total, a zero baseline, a
// percentage, and last a plain difference in money. Each returns at once, so later cases can rely
// on the earlier ones being ruled out.
StripeActivityInsightView::Status StripeActivityInsightView::status(
    std::optional<std::int64_t> currentTotal, std::optional<std::int64_t> comparisonTotal,
    bool comparisonAvailable, const QString& comparisonTitle, const QString& currency) {
    Status unavailable{uiText("Change unavailable"), QStringLiteral("minus.circle"),
                       Tone::secondary};
    if (!comparisonAvailable) {
        return {uiText("Comparison unavailable"), QStringLiteral("minus.circle"), Tone::secondary};
    }
    if (!currentTotal || !comparisonTotal) {
        return unavailable;
    }
    const std::int64_t current = *currentTotal;
    const std::int64_t previous = *comparisonTotal;
    // Nothing can be expressed as a percentage of zero, so a zero baseline is settled before
    // percentChange() is asked.
    if (previous == 0) {
        if (current != 0) {
            return {uiText("Activity this period; no prior baseline"), QStringLiteral("sparkle"),
                    Tone::gold};
        }
        return {uiText("No activity in either period"), QStringLiteral("equal.circle"),
                Tone::secondary};
    }
    if (const auto percent = StripePeriodComparison::percentChange(current, previous)) {
        // A zero percentage need not mean equal totals, hence "about the same"; the exact "no
        // change" wording belongs to the difference below.
        if (*percent == 0) {
            return {uiText("About the same as ") + comparisonTitle, QStringLiteral("equal.circle"),
                    Tone::secondary};
        }
        // The magnitude of a whole percentage: |p| of a negative p below INT64_MIN cannot occur,
        // since a percentage exists only for a non-negative current total.
        const std::uint64_t magnitude = *percent > 0 ? static_cast<std::uint64_t>(*percent)
                                                     : 0 - static_cast<std::uint64_t>(*percent);
        // The sign is carried by the wording and the arrow, so only the magnitude is printed: -25
        // becomes "25% down vs" and the title.
        const QString number = QString::number(magnitude);
        if (*percent > 0) {
            return {number + uiText("% up vs ") + comparisonTitle, QStringLiteral("arrow.up.right"),
                    Tone::green};
        }
        return {number + uiText("% down vs ") + comparisonTitle, QStringLiteral("arrow.down.right"),
                Tone::red};
    }
    // Without a percentage the change is given as money. Totals of opposite sign can lie further
    // apart than 64 bits hold, so the subtraction is checked and an overflow reads as unavailable.
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(current, previous, &difference)) {
        return unavailable;
    }
    if (difference == 0) {
        return {uiText("No change vs ") + comparisonTitle, QStringLiteral("equal.circle"),
                Tone::secondary};
    }
    if (difference > 0) {
        const QString money = StripeMoney{difference, currency}.formatted();
        return {uiText("Up ") + money + uiText(" vs ") + comparisonTitle,
                QStringLiteral("arrow.up.right"), Tone::green};
    }
    std::int64_t drop = 0;
    // The drop is shown as a positive amount: -500 after 2000 gives a difference of -2500 and a
    // drop of 2500. The lowest 64-bit value has no positive counterpart, so the negation is
    // checked too.
    if (__builtin_sub_overflow(std::int64_t{0}, difference, &drop)) {
        return unavailable;
    }
    const QString money = StripeMoney{drop, currency}.formatted();
    return {uiText("Down ") + money + uiText(" vs ") + comparisonTitle,
            QStringLiteral("arrow.down.right"), Tone::red};
}

std::vector<StripeActivityInsightView::Point> StripeActivityInsightView::points(
    const std::vector<StripeBalanceTransaction>& transactions, const QString& currency,
    const QTimeZone& zone) {
    std::vector<Point> result;
    for (const auto& total : stripe_sales::dailyTotals(transactions, currency, zone, false)) {
        // Only the day and the amount are kept; a point here carries no category.
        result.push_back({total.day, total.amount});
    }
    return result;
}

StripeActivityInsightView::StripeActivityInsightView(
    std::vector<StripeBalanceTransaction> currentTransactions,
    std::vector<StripeBalanceTransaction> comparisonTransactions, bool comparisonAvailable,
    StripeReportingPeriod period, QString currency, QWidget* parent, QTimeZone zone)
    : QFrame(parent) {
    setObjectName(QLatin1String(identifier));
    // The title names the period compared against and ends up inside the status text, so it is
    // needed before status() is called.
    const QString title = comparisonWindow(period, QDateTime::currentDateTimeUtc(), zone).title;
    // Either total may be absent; status() handles that, so nothing is unwrapped here.
    status_ = status(StripeSalesSummary::amount(currentTransactions, currency),
                     StripeSalesSummary::amount(comparisonTransactions, currency),
                     comparisonAvailable, title, currency);

    setProperty("vkRole", QStringLiteral("card"));
    // Selecting by object name keeps the border and background off the labels, which are QFrames
    // as well.
    theme::setStyleSheet(this, [=] {
        return QStringLiteral(
                   "QFrame[objectName=\"%1\"] { background-color: %2; border: 1px solid %3; "
                   "border-radius: 12px; }")
            .arg(QLatin1String(identifier), theme::css(theme::cardCream()),
                 theme::css(theme::color(VembaKroltStyle::brown, 0.08)));
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(18);

    auto* column = new QVBoxLayout();
    column->setSpacing(7);
    column->addWidget(
        theme::makeLabel(uiText("Payment activity"), TextStyle::headline, theme::brown(), this));
    statusLabel_ = new SymbolLabel(status_.symbol, status_.text, TextStyle::subheadline,
                                   toneColor(status_.tone), this, QFont::Medium);
    statusLabel_->setObjectName(QStringLiteral("stripe.activityInsight.status"));
    statusLabel_->setAccessibleName(status_.text);
    statusLabel_->setWordWrap(true);
    column->addWidget(statusLabel_);
    column->addWidget(theme::makeLabel(
        uiText("Charges less refunds \u00B7 before fees \u00B7 %1").arg(currency.toUpper()),
        TextStyle::caption, theme::secondaryText(), this));
    row->addLayout(column, 1);

    const std::vector<Point> daily = points(currentTransactions, currency, zone);
    // A line needs two points, so with one active day or none the card shows the text alone. The
    // check also makes first() and last() below valid.
    if (daily.size() > 1) {
        sparkline_ = charts::makeChartView(this);
        sparkline_->setObjectName(QStringLiteral("stripe.activityInsight.sparkline"));
        sparkline_->setFixedSize(150, 50);
        sparkline_->setAccessibleName(uiText("Daily payment activity line chart for %1, %2")
                                          .arg(vk::title(period), currency.toUpper()));
        sparkline_->setAccessibleDescription(
            uiText("A curved line of daily charges less refunds before fees."));
        QList<QPointF> line;
        for (const Point& point : daily) {
            // Using time for x keeps quiet days visible as distance: points on days 1, 2 and 5 lie
            // one and three days apart.
            line.append(QPointF(static_cast<double>(point.date.toMSecsSinceEpoch()), point.amount));
        }
        // The first and last x are passed as the ends of the line, which relies on the points
        // being in ascending order of day.
        charts::showSparkline(sparkline_,
                              {line, theme::gold(), 2.0, line.first().x(), line.last().x()});
        row->addWidget(sparkline_, 0, Qt::AlignVCenter);
    }
    setAccessibleName(uiText("Payment activity: %1").arg(status_.text));
}

}  // namespace vk::ui
