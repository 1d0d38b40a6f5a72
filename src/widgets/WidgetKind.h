#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>

#include "widgets/WidgetPlugin.h"

namespace vk {

// The six desktop widgets. The kind identifier is what the host stores for a placed widget, so
// the identifiers never change.
enum class WidgetKind { total, stripe, revenueCat, activity, insights, balance };

// In gallery order.
inline constexpr std::array allWidgetKinds{WidgetKind::total,      WidgetKind::stripe,
                                           WidgetKind::revenueCat, WidgetKind::activity,
                                           WidgetKind::insights,   WidgetKind::balance};

// "VembaKrolt.TotalRevenue", ...
QString widgetKindIdentifier(WidgetKind kind);
// None for any text that is not exactly one of the six identifiers.
std::optional<WidgetKind> widgetKindFromIdentifier(const QString& identifier);

// The gallery's name and description (the title inside the widget is the view's own).
QString widgetKindDisplayName(WidgetKind kind);
QString widgetKindDescription(WidgetKind kind);
// Last activity and Three insights need the room of medium and large; the others also fit small.
QList<WidgetFamily> widgetKindFamilies(WidgetKind kind);

WidgetDescriptor widgetKindDescriptor(WidgetKind kind);

}  // namespace vk
