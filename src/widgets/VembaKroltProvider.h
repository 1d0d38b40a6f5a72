#pragma once

#include <memory>

#include "platform/Clock.h"
#include "snapshot/VembaKroltWidgetSnapshotStore.h"
#include "widgets/VembaKroltEntry.h"
#include "widgets/WidgetPlugin.h"

namespace vk {

// Makes the entries of every widget from the shared snapshot record. It holds no state of its
// own (the store and the clock are read-only to it), so any thread may call it at any time.
class VembaKroltProvider {
public:
    // How long a timeline stands before the host asks for the next one.
    static constexpr qint64 reloadIntervalSeconds = 3600;

    VembaKroltProvider(VembaKroltWidgetSnapshotStore store, std::shared_ptr<const Clock> clock);

    // Dated now, with the sample record; never reads the store.
    std::shared_ptr<const VembaKroltEntry> placeholder() const;
    // Dated now: the sample record for the gallery, otherwise what the store holds.
    std::shared_ptr<const VembaKroltEntry> snapshot(bool isPreview) const;
    // One entry dated now with what the store holds (whatever the context), and a reload once
    // an hour has passed.
    WidgetTimeline timeline() const;

private:
    VembaKroltWidgetSnapshotStore store_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace vk
