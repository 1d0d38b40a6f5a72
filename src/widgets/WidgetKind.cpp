#include "widgets/WidgetKind.h"

#include "platform/StringCatalog.h"

namespace vk {

QString widgetKindIdentifier(WidgetKind kind) {
    switch (kind) {
        case WidgetKind::total:
            return QStringLiteral("VembaKrolt.TotalRevenue");
        case WidgetKind::stripe:
            return QStringLiteral("VembaKrolt.StripeRevenue");
        case WidgetKind::revenueCat:
            return QStringLiteral("VembaKrolt.RevenueCatRevenue");
        case WidgetKind::activity:
            return QStringLiteral("VembaKrolt.LastActivity");
        case WidgetKind::insights:
            return QStringLiteral("VembaKrolt.Insights");
        case WidgetKind::balance:
            return QStringLiteral("VembaKrolt.StripeBalance");
    }
    return {};
}

std::optional<WidgetKind> widgetKindFromIdentifier(const QString& identifier) {
    for (const WidgetKind kind : allWidgetKinds) {
        if (widgetKindIdentifier(kind) == identifier) {
            return kind;
        }
    }
    return std::nullopt;
}

QString widgetKindDisplayName(WidgetKind kind) {
    switch (kind) {
        case WidgetKind::total:
            return uiText("Total revenue");
        case WidgetKind::stripe:
            return uiText("Stripe revenue");
        case WidgetKind::revenueCat:
            return uiText("RevenueCat revenue");
        case WidgetKind::activity:
            return uiText("Last activity");
        case WidgetKind::insights:
            return uiText("Three insights");
        case WidgetKind::balance:
            return uiText("Stripe balance");
    }
    return {};
}

QString widgetKindDescription(WidgetKind kind) {
    switch (kind) {
        case WidgetKind::total:
            return uiText("Check duplicate-safe revenue for the current reporting period.");
        case WidgetKind::stripe:
            return uiText("See Stripe sales after refunds for the current reporting period.");
        case WidgetKind::revenueCat:
            return uiText("See RevenueCat revenue for the current reporting period.");
        case WidgetKind::activity:
            return uiText("See the latest payment or subscription event without customer details.");
        case WidgetKind::insights:
            return uiText("Review three Stripe subscription metrics at a glance.");
        case WidgetKind::balance:
            return uiText("Check the available Stripe balance in your reporting currency.");
    }
    return {};
}

QList<WidgetFamily> widgetKindFamilies(WidgetKind kind) {
    if (kind == WidgetKind::activity || kind == WidgetKind::insights) {
        return {WidgetFamily::systemMedium, WidgetFamily::systemLarge};
    }
    return {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge};
}

WidgetDescriptor widgetKindDescriptor(WidgetKind kind) {
    return {widgetKindIdentifier(kind), widgetKindDisplayName(kind), widgetKindDescription(kind),
            widgetKindFamilies(kind)};
}

}  // namespace vk
