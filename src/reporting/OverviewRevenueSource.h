#pragma once

#include <QString>
#include <QStringView>
#include "platform/StringCatalog.h"

#include <array>

namespace vk {

// Which revenue the card, the tray figure, the popover and the overview show. Stored as its raw
// value under "overview.revenueSource"; every reader takes an unknown text as `all` and leaves it
// stored as it is.
enum class OverviewRevenueSource { all, stripe, revenueCat };

inline constexpr std::array<OverviewRevenueSource, 3> allOverviewRevenueSources{
    OverviewRevenueSource::all, OverviewRevenueSource::stripe, OverviewRevenueSource::revenueCat};

// "all", "stripe", "revenueCat".
inline QString rawValue(OverviewRevenueSource source) {
    switch (source) {
        case OverviewRevenueSource::stripe:
            return QStringLiteral("stripe");
        case OverviewRevenueSource::revenueCat:
            return QStringLiteral("revenueCat");
        case OverviewRevenueSource::all:
            break;
    }
    return QStringLiteral("all");
}

// "All", "Stripe", "RevenueCat".
inline QString title(OverviewRevenueSource source) {
    switch (source) {
        case OverviewRevenueSource::stripe:
            return QStringLiteral("Stripe");
        case OverviewRevenueSource::revenueCat:
            return QStringLiteral("RevenueCat");
        case OverviewRevenueSource::all:
            break;
    }
    return uiText("All");
}

// The source of a stored text, compared exactly; `all` for anything else.
inline OverviewRevenueSource overviewRevenueSourceFromStored(QStringView text) {
    for (OverviewRevenueSource source : allOverviewRevenueSources) {
        if (text == rawValue(source)) {
            return source;
        }
    }
    return OverviewRevenueSource::all;
}

}  // namespace vk
