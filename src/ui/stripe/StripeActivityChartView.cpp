/*
 * Turns a list of balance transactions into a card with a net total, a currency picker and daily
 * bars. New transactions and a picked currency both end in redraw(), which derives the total and
 * the points for one currency and then shows either the placeholder or the chart. drawBars()
 * builds one list of days and uses it for the bar values and the labels alike, so they line up by
 * index. The static helpers keep no state; the card holds the transactions, the listed currencies,
 * the choice and the current points.
 */
#include "ui/stripe/StripeActivityChartView.h"

#include "reporting/StripeSalesByDay.h"

#include "platform/StringCatalog.h"

#include "reporting/MetricNumberText.h"
#include "stripe/StripeMoney.h"
#include "stripe/StripeSalesSummary.h"
#include "ui/common/ChartSupport.h"
#include "ui/common/Icons.h"
#include "ui/common/StatusColors.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"
#include "ui/common/FigureLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace vk::ui {

using theme::TextStyle;

QStringList StripeActivityChartView::currencies(
    const std::vector<StripeBalanceTransaction>& transactions) {
    // The set both sorts and removes duplicates. Upper-casing before the insert makes "usd" and
    // "USD" one entry.
    std::set<QString> codes;
    for (const StripeBalanceTransaction& transaction : transactions) {
        codes.insert(transaction.currency.toUpper());
    }
    return QStringList(codes.begin(), codes.end());
}

QString StripeActivityChartView::selectedCurrency(const QString& picked,
                                                  const QStringList& currencies) {
    // The comparison is case-sensitive, so a picked code has to be upper-case like the listed
    // ones.
    if (currencies.contains(picked)) {
        return picked;
    }
    return currencies.isEmpty() ? QStringLiteral("USD") : currencies.first();
}

std::vector<StripeActivityChartView::Point> StripeActivityChartView::points(
    const std::vector<StripeBalanceTransaction>& transactions, const QString& currency,
    const QTimeZone& zone) {
    std::vector<Point> result;
    for (const auto& total : stripe_sales::dailyTotals(transactions, currency, zone, true)) {
        // A total without a category is charted as a charge.
        result.push_back(
            {total.day, total.category.value_or(StripeSalesCategory::charge), total.amount});
    }
    return result;
}

std::vector<QDate> StripeActivityChartView::chartDays(const std::vector<Point>& points,
                                                      const QTimeZone& zone) {
    std::vector<QDate> days;
    // minmax_element returns the end iterator for an empty range, and that must not be
    // dereferenced below.
    if (points.empty()) {
        return days;
    }
    // Searching for both ends means the points need not arrive sorted.
    const auto [earliest, latest] = std::minmax_element(
        points.begin(), points.end(),
        [](const Point& left, const Point& right) { return left.date < right.date; });
    // The calendar day depends on the zone, so each moment is converted before its date is taken.
    // Points on March 3 and March 6 give the 3rd, 4th, 5th and 6th.
    const QDate first = earliest->date.toTimeZone(zone).date();
    const QDate last = latest->date.toTimeZone(zone).date();
    for (QDate day = first; day.isValid() && day <= last; day = day.addDays(1)) {
        days.push_back(day);
    }
    return days;
}

QString StripeActivityChartView::axisAmount(double amount, const QString& currency) {
    const int exponent = StripeMoney::minorUnitExponent(currency.toUpper());
    // When no currency text can be made, the bare number with two decimals stands in, so 12.5
    // reads "12.50".
    if (const auto text = metric_text::currencyText(amount, currency, 0, exponent)) {
        return *text;
    }
    return QString::asprintf("%.2f", amount);
}

StripeActivityChartView::StripeActivityChartView(std::vector<StripeBalanceTransaction> transactions,
                                                 StripeReportingPeriod period, QWidget* parent,
                                                 QTimeZone zone)
    : QFrame(parent), period_(period), zone_(zone) {
    setObjectName(QLatin1String(identifier));
    // The rule selects by object name because QLabel is a QFrame too; a plain QFrame rule would
    // also give the labels inside the card a background and rounded corners.
    theme::setStyleSheet(this, [=] {
        return QStringLiteral(
                   "QFrame[objectName=\"%1\"] { background-color: %2; border-radius: 12px; }")
            .arg(QLatin1String(identifier), theme::css(theme::cardCream()));
    });
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    // The total and the currency go under the titles where they do not fit beside them.
    auto* header = new WrappingRow();
    header->setAlignment(Qt::AlignRight);
    header->setHorizontalSpacing(8);
    header->setVerticalSpacing(8);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    QLabel* title =
        theme::makeLabel(uiText("Sales less refunds"), TextStyle::headline, theme::brown(), this);
    title->setWordWrap(true);
    titles->addWidget(title);
    subtitle_ = theme::makeLabel(QString(), TextStyle::caption, theme::secondaryText(), this);
    subtitle_->setWordWrap(true);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    total_ = makeFigureLabel(QString(), TextStyle::title3, theme::brown(), this, QFont::DemiBold);
    total_->setObjectName(QStringLiteral("stripe.activityChart.total"));
    header->addWidget(total_, 0, Qt::AlignVCenter);
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("stripe.activityChart.currency"));
    picker_->setAccessibleName(uiText("Currency"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only a user's choice emits activated, so the refill in redraw() does not come back here as a
    // pick.
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { pickCurrency(picker_->itemData(index).toString()); });
    header->addWidget(picker_, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    placeholder_ = new QWidget(this);
    placeholder_->setObjectName(QStringLiteral("stripe.activityChart.empty"));
    placeholder_->setFixedHeight(170);
    auto* empty = new QVBoxLayout(placeholder_);
    empty->addStretch(1);
    auto* symbol = new QLabel(placeholder_);
    icons::setSymbol(symbol, QStringLiteral("chart.bar.xaxis"), 34, theme::secondaryText());
    empty->addWidget(symbol, 0, Qt::AlignHCenter);
    empty->addWidget(theme::makeLabel(uiText("No activity to chart"), TextStyle::headline,
                                      theme::secondaryText(), placeholder_),
                     0, Qt::AlignHCenter);
    empty->addStretch(1);
    stack->addWidget(placeholder_);

    chart_ = charts::makeChartView(this);
    chart_->setObjectName(QStringLiteral("stripe.activityChart.bars"));
    chart_->setFixedHeight(180);
    chart_->setAccessibleDescription(
        uiText("Gold bars show charges; orange bars show refunds. The "
               "total above is charges less refunds before fees."));
    stack->addWidget(chart_);

    // This has to follow the creation of the widgets, since it ends in redraw(), which writes to
    // the labels, picker, placeholder and chart. The currency is still empty here, so that first
    // pass relies on the fallback in shownCurrency().
    setTransactions(std::move(transactions), period);
    // The card starts on the first listed currency (or US dollars when nothing is listed).
    if (currency_.isEmpty()) {
        // Storing the fallback pins it. A card that starts on USD stays on USD when EUR is listed
        // later; with an empty currency, shownCurrency() would move to EUR because it sorts first.
        currency_ = selectedCurrency(currency_, currencies_);
        redraw();
    }
}

void StripeActivityChartView::setTransactions(std::vector<StripeBalanceTransaction> transactions,
                                              StripeReportingPeriod period) {
    transactions_ = std::move(transactions);
    period_ = period;
    const QStringList listed = currencies(transactions_);
    if (listed != currencies_) {
        currencies_ = listed;
        // The choice is checked again only when the list changes. If GBP was picked and the new
        // list is EUR and USD, the card moves to EUR; with an empty list it moves to USD. An empty
        // currency, as during construction, is left for the constructor to fill.
        if (!currency_.isEmpty() && !currencies_.contains(currency_)) {
            currency_ = currencies_.isEmpty() ? QStringLiteral("USD") : currencies_.first();
        }
    }
    redraw();
}

void StripeActivityChartView::pickCurrency(const QString& currency) {
    // The transactions are kept for all currencies, so a pick needs no new data: redraw() filters
    // the stored list again.
    currency_ = currency;
    redraw();
}

void StripeActivityChartView::redraw() {
    const QString shown = shownCurrency();
    subtitle_->setText(vk::title(period_) + uiText(" \u00B7 before Stripe fees"));
    const auto total = StripeSalesSummary::amount(transactions_, shown);
    // The total is optional; a missing one shows as a dash and not as zero.
    total_->setFigure(total ? StripeMoney{*total, shown}.formatted() : QStringLiteral("\u2014"));

    picker_->setVisible(currencies_.size() >= 2);
    picker_->clear();
    for (const QString& code : currencies_) {
        picker_->addItem(code, code);
    }
    // With no currencies listed, indexOf() gives -1, which leaves the hidden picker without a
    // current entry.
    picker_->setCurrentIndex(static_cast<int>(currencies_.indexOf(shown)));

    // The points must be refreshed before the lines below, as they decide which of the two areas
    // shows, and drawBars() reads them.
    points_ = points(transactions_, shown, zone_);
    placeholder_->setVisible(points_.empty());
    chart_->setVisible(!points_.empty());
    chart_->setAccessibleName(
        uiText("Stripe charges and refunds for %1 in %2").arg(vk::title(period_), shown));
    if (!points_.empty()) {
        drawBars();
    }
}

void StripeActivityChartView::drawBars() {
    // One category per calendar day from the first active day to the last, quiet days
    // included; a day's charge and refund bars stand side by side.
    const std::vector<QDate> days = chartDays(points_, zone_);
    charts::Bars bars;
    // Room above the top gridline for its label, which is centred on the line.
    bars.margins = QMargins(0, 10, 4, 0);
    // Both extremes start at zero, so the axis includes the zero line even when there are only
    // charges or only refunds.
    double low = 0;
    double high = 0;
    // This call widens low and high, so it must come before addAmountTicks(), which turns them
    // into the axis range.
    addBarSets(bars, days, low, high);
    bars.categories = dayLabels(days);
    addAmountTicks(bars, low, high);
    bars.labelFont = theme::font(TextStyle::caption);
    bars.labelColor = theme::secondaryText();
    bars.legendColor = theme::brown();
    bars.baseLineColor = theme::color(VembaKroltStyle::brown, 0.15);
    bars.gridLineColor = theme::color(VembaKroltStyle::brown, 0.08);
    charts::showBars(chart_, bars);
}

void StripeActivityChartView::addBarSets(charts::Bars& bars, const std::vector<QDate>& days,
                                         double& low, double& high) const {
    std::map<QDate, std::pair<double, double>> amounts;  // day -> (charge, refund)
    for (const Point& point : points_) {
        // The day is taken in the same zone as in chartDays(), otherwise the lookups below would
        // miss it. A new entry starts at (0, 0), so a day with only a refund has a zero charge.
        // The amount is assigned and not added, which relies on there being one point per day and
        // category.
        auto& [charge, refund] = amounts[point.date.toTimeZone(zone_).date()];
        (point.category == StripeSalesCategory::charge ? charge : refund) = point.amount;
    }
    charts::Bars::Set charges{title(StripeSalesCategory::charge), theme::gold(), {}};
    charts::Bars::Set refunds{title(StripeSalesCategory::refund), status_colors::orange(), {}};
    for (const QDate& day : days) {
        // Quiet days get zeros so that both sets have one value per day. A charge of 120 and a
        // refund of -20 on the first day, then a quiet day, give charges 120, 0 and refunds -20,
        // 0, with low -20 and high 120.
        const auto found = amounts.find(day);
        const double charge = found == amounts.end() ? 0 : found->second.first;
        const double refund = found == amounts.end() ? 0 : found->second.second;
        charges.values.append(charge);
        refunds.values.append(refund);
        low = std::min({low, charge, refund});
        high = std::max({high, charge, refund});
    }
    bars.sets = {charges, refunds};
    bars.barWidth = 0.7;
}

QStringList StripeActivityChartView::dayLabels(const std::vector<QDate>& days) {
    // About five labelled days; the others keep an invisible, unique label.
    QStringList labels;
    // The step is the day count divided by five, rounded up, so at most five days are labelled: 30
    // days give a step of 6 and labels at indexes 0, 6, 12, 18 and 24. Six days give a step of 2
    // and three labels.
    const auto step = std::max<std::size_t>(1, (days.size() + 4) / 5);
    for (std::size_t i = 0; i < days.size(); ++i) {
        // Hidden labels are runs of zero-width spaces, one longer for each index, so no two are
        // equal.
        labels.append(i % step == 0
                          ? QLocale(QLocale::English).toString(days[i], QStringLiteral("MMM d"))
                          : QString(static_cast<qsizetype>(i + 1), QChar(0x200B)));
    }
    return labels;
}

void StripeActivityChartView::addAmountTicks(charts::Bars& bars, double low, double high) const {
    // About four gridlines at round values, labelled as money of the shown currency.
    const double span = std::max(high - low, 1e-9);
    const double rough = span / 4;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step4 = magnitude;
    // Takes the first round step that is at least a quarter of the span. For low -20 and high 130
    // the rough step is 37.5 and the magnitude 10, so 10, 20 and 25 are too small and 50 is
    // chosen.
    for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (magnitude * factor >= rough) {
            step4 = magnitude * factor;
            break;
        }
    }
    // The ends move outwards to whole steps, so no bar leaves the axis: -20 to 130 with a step of
    // 50 becomes -50 to 150, with ticks at -50, 0, 50, 100 and 150.
    const double axisLow = std::floor(low / step4) * step4;
    const double axisHigh = std::ceil(high / step4) * step4;
    bars.low = axisLow;
    // With all amounts zero both ends would be zero; one extra step keeps the range from being
    // empty.
    bars.high = std::max(axisHigh, axisLow + step4);
    // The half step of tolerance keeps the top gridline when repeated addition drifts slightly
    // above axisHigh.
    for (double value = axisLow; value <= axisHigh + step4 / 2; value += step4) {
        // The same drift can leave a tiny remainder where zero is meant; snapping it avoids a
        // label such as minus zero.
        const double clean = std::abs(value) < step4 / 1e6 ? 0.0 : value;
        bars.ticks.append(
            {axisAmount(clean, currency_.isEmpty() ? shownCurrency() : currency_), clean});
    }
}

}  // namespace vk::ui
