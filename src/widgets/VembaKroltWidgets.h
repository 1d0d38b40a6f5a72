#pragma once

#include <QObject>

#include <memory>

#include "widgets/VembaKroltProvider.h"
#include "widgets/WidgetPlugin.h"

namespace vk {

// The plug-in's entry point: the six widgets, each with the one provider and the one view.
// It reads only the shared snapshot record and makes no request of any kind.
class VembaKroltWidgets final : public QObject, public WidgetPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VembaKroltWidgetPlugin_iid)
    Q_INTERFACES(vk::WidgetPlugin)

public:
    // On the shared suite and the system clock.
    VembaKroltWidgets();
    // On the given store and clock (tests).
    VembaKroltWidgets(VembaKroltWidgetSnapshotStore store, std::shared_ptr<const Clock> clock);

    QList<WidgetDescriptor> widgets() const override;
    WidgetEntryPointer placeholder(const QString& kind) const override;
    WidgetEntryPointer snapshot(const QString& kind, bool isPreview) const override;
    WidgetTimeline timeline(const QString& kind) const override;
    QWidget* createView(const QString& kind, WidgetFamily family, const WidgetEntryPointer& entry,
                        QWidget* parent) const override;

private:
    std::shared_ptr<const Clock> clock_;
    VembaKroltProvider provider_;
};

}  // namespace vk
