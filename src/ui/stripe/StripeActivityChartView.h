#pragma once

#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSalesCategory.h"

#include <QDateTime>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <vector>

class QComboBox;
class QLabel;

namespace vk::ui {

class FigureLabel;

namespace charts {
struct Bars;
}

// A card with the period's daily charges and refunds of one account as grouped bars in one
// currency, the period's charges less refunds (before fees) in its header, and a currency picker
// when the transactions span several currencies. The picked currency lives with the card only.
class StripeActivityChartView final : public QFrame {
    Q_OBJECT
public:
    static constexpr auto identifier = "stripe.activityChart";

    struct Point {
        QDateTime date;  // start of the local day
        StripeSalesCategory category = StripeSalesCategory::charge;
        double amount = 0;  // major units; refunds are negative
        friend bool operator==(const Point&, const Point&) = default;
    };

    // Every transaction's currency upper-cased, once each, ascending.
    static QStringList currencies(const std::vector<StripeBalanceTransaction>& transactions);
    // The picked currency while it is listed, else the first listed, else "USD".
    static QString selectedCurrency(const QString& picked, const QStringList& currencies);
    // One point per local day and category in `currency`, ascending by day, charges first; a
    // day whose sum does not fit 64 bits is left out.
    static std::vector<Point> points(const std::vector<StripeBalanceTransaction>& transactions,
                                     const QString& currency, const QTimeZone& zone);
    // The chart's days: every calendar day of `zone` from the first point's day to the last
    // one's, days without activity included, so the bars keep the spacing of time.
    static std::vector<QDate> chartDays(const std::vector<Point>& points, const QTimeZone& zone);
    // The y-axis label of an amount in major units.
    static QString axisAmount(double amount, const QString& currency);

    StripeActivityChartView(std::vector<StripeBalanceTransaction> transactions,
                            StripeReportingPeriod period, QWidget* parent = nullptr,
                            QTimeZone zone = QTimeZone::systemTimeZone());

    // New data for the same card: the picked currency stays while it is still listed.
    void setTransactions(std::vector<StripeBalanceTransaction> transactions,
                         StripeReportingPeriod period);
    void pickCurrency(const QString& currency);

    const QString& currency() const { return currency_; }
    QString shownCurrency() const { return selectedCurrency(currency_, currencies_); }
    const std::vector<Point>& shownPoints() const { return points_; }

private:
    void redraw();
    void drawBars();
    // The charge and refund bars of each day; `low` and `high` take the extreme amounts.
    void addBarSets(charts::Bars& bars, const std::vector<QDate>& days, double& low,
                    double& high) const;
    // About five labelled days along the bottom.
    static QStringList dayLabels(const std::vector<QDate>& days);
    // About four gridlines at round values, labelled as money of the shown currency.
    void addAmountTicks(charts::Bars& bars, double low, double high) const;

    std::vector<StripeBalanceTransaction> transactions_;
    StripeReportingPeriod period_;
    QTimeZone zone_;
    QString currency_;
    QStringList currencies_;
    std::vector<Point> points_;

    QLabel* subtitle_;
    FigureLabel* total_;
    QComboBox* picker_;
    QWidget* placeholder_;
    QWidget* chart_;  // the chart module's, or a plain placeholder without it
};

}  // namespace vk::ui
