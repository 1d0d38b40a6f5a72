#pragma once

// Client options for tests of everything but pacing: a rate budget that holds nothing back, and
// a sleep that returns at once, so a 429's wait costs no wall-clock time.

#include <QCoroTask>

#include <chrono>
#include <memory>

#include "platform/Clock.h"
#include "revenuecat/RevenueCatRateBudget.h"
#include "revenuecat/RevenueCatReportingClient.h"

namespace vk::test {

inline QCoro::Task<> instantSleep(std::chrono::milliseconds) {
    co_return;
}

inline RevenueCatReportingClient::Options unpacedRevenueCatOptions(
    std::shared_ptr<const Clock> clock = {}) {
    RevenueCatReportingClient::Options options;
    options.clock = clock;
    options.budget = RevenueCatRateBudget::unpaced(std::move(clock), instantSleep);
    return options;
}

}  // namespace vk::test
