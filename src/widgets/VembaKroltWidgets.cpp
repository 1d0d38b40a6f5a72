#include "widgets/VembaKroltWidgets.h"

#include "widgets/VembaKroltWidgetView.h"
#include "widgets/WidgetKind.h"

namespace vk {

VembaKroltWidgets::VembaKroltWidgets()
    : VembaKroltWidgets(VembaKroltWidgetSnapshotStore::appGroup(),
                        std::make_shared<const SystemClock>()) {}

VembaKroltWidgets::VembaKroltWidgets(VembaKroltWidgetSnapshotStore store,
                                     std::shared_ptr<const Clock> clock)
    : clock_(clock), provider_(std::move(store), std::move(clock)) {}

QList<WidgetDescriptor> VembaKroltWidgets::widgets() const {
    QList<WidgetDescriptor> list;
    for (const WidgetKind kind : allWidgetKinds) {
        list.append(widgetKindDescriptor(kind));
    }
    return list;
}

WidgetEntryPointer VembaKroltWidgets::placeholder(const QString& kind) const {
    if (!widgetKindFromIdentifier(kind)) {
        return nullptr;
    }
    return provider_.placeholder();
}

WidgetEntryPointer VembaKroltWidgets::snapshot(const QString& kind, bool isPreview) const {
    if (!widgetKindFromIdentifier(kind)) {
        return nullptr;
    }
    return provider_.snapshot(isPreview);
}

WidgetTimeline VembaKroltWidgets::timeline(const QString& kind) const {
    if (!widgetKindFromIdentifier(kind)) {
        return {};
    }
    return provider_.timeline();
}

QWidget* VembaKroltWidgets::createView(const QString& kind, WidgetFamily family,
                                       const WidgetEntryPointer& entry, QWidget* parent) const {
    const std::optional<WidgetKind> widgetKind = widgetKindFromIdentifier(kind);
    // Entries come from this plug-in; anything else is not drawn.
    auto ours = std::dynamic_pointer_cast<const VembaKroltEntry>(entry);
    if (!widgetKind || !ours || !widgetKindFamilies(*widgetKind).contains(family)) {
        return nullptr;
    }
    return new VembaKroltWidgetView(std::move(ours), *widgetKind, family, clock_, parent);
}

}  // namespace vk
