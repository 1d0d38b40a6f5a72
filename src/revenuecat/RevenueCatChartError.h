#pragma once

#include <variant>

#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// A chart answer that is not JSON text at all. It is not one of the client's own failures: the
// chart fetch reports it as a temporary failure.
struct RevenueCatChartParseError {
    friend bool operator==(const RevenueCatChartParseError&,
                           const RevenueCatChartParseError&) = default;
};

// Why one chart could not be read.
using RevenueCatChartError = std::variant<RevenueCatReportingError, RevenueCatChartParseError>;

}  // namespace vk
