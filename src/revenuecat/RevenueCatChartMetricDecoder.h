#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatChartError.h"
#include "revenuecat/RevenueCatOverviewMetric.h"
#include "revenuecat/RevenueCatPeriodRevenue.h"

namespace vk {

// Turns one chart answer into one metric for a reporting period: the value at the end of the
// period for a stock chart, the sum over the period for a flow chart, the latest value of the
// highest cohort period for a lifetime-value chart. Pure computation, no state.
class RevenueCatChartMetricDecoder {
public:
    struct Point {
        double timestamp = 0;  // seconds since 1970-01-01 UTC
        std::int64_t measure = 0;
        std::optional<std::int64_t> periodIndex;
        double value = 0;  // always finite
        bool incomplete = false;

        friend bool operator==(const Point&, const Point&) = default;
    };

    // `startDate` and `endDate` bound the period, both inclusive; the result carries `metricID`
    // whatever chart it came from. A body that is not JSON gives RevenueCatChartParseError; every
    // other failure is `invalidResponse`.
    static std::expected<RevenueCatOverviewMetric, RevenueCatChartError> decode(
        QByteArrayView body, const QString& chartID, const QString& metricID,
        const QDateTime& startDate, const QDateTime& endDate, const QString& requestedCurrency);

    // The one total of an answer asked with aggregate=total: the summary's "total", a number, or
    // an object holding one number (or one under "revenue"), in the answer's "yaxis_currency", or
    // in `requestedCurrency` when it names none. Nothing when the answer holds no such total.
    static std::optional<RevenueCatPeriodRevenue> decodeTotal(QByteArrayView body,
                                                              const QString& requestedCurrency);

    static bool isMovementChart(const QString& chartID);
    static bool isFlowChart(const QString& chartID);
    static bool isLifetimeValueChart(const QString& chartID);

    // The building blocks, each of which skips what it cannot read.
    static std::vector<Point> parsePoints(const nlohmann::json& element);
    static std::optional<double> timestamp(const nlohmann::json* value);
    static std::optional<double> numeric(const nlohmann::json* value);
    static std::optional<std::int64_t> integer(const nlohmann::json* value);
    static double normalizedEpoch(double value);
    static std::vector<Point> netMovementPoints(const std::vector<Point>& points);

private:
    static std::expected<RevenueCatOverviewMetric, RevenueCatChartError> decodeRoot(
        const nlohmann::json& root, const QString& chartID, const QString& metricID,
        double startSeconds, double endSeconds, const QString& requestedCurrency);
};

}  // namespace vk
