/*
 * Pairs a clock reading with either the sample record or the result of a store load to make
 * immutable entries. No entry is kept between calls, so each call builds a new one.
 */
#include "widgets/VembaKroltProvider.h"

namespace vk {

VembaKroltProvider::VembaKroltProvider(VembaKroltWidgetSnapshotStore store,
                                       std::shared_ptr<const Clock> clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

std::shared_ptr<const VembaKroltEntry> VembaKroltProvider::placeholder() const {
    return std::make_shared<const VembaKroltEntry>(clock_->now(),
                                                   VembaKroltWidgetSnapshot::preview());
}

std::shared_ptr<const VembaKroltEntry> VembaKroltProvider::snapshot(bool isPreview) const {
    const QDateTime now = clock_->now();
    // Only the chosen branch runs, so a preview never touches the store.
    return std::make_shared<const VembaKroltEntry>(
        now, isPreview ? VembaKroltWidgetSnapshot::preview() : store_.load());
}

WidgetTimeline VembaKroltProvider::timeline() const {
    // One reading of the clock: the entry and the reload date agree exactly.
    const QDateTime now = clock_->now();
    WidgetTimeline timeline;
    timeline.entries.push_back(std::make_shared<const VembaKroltEntry>(now, store_.load()));
    // An entry dated 10:00:00 asks for its reload at 11:00:00; until then it keeps the record
    // loaded here.
    timeline.reloadAfter = now.addSecs(reloadIntervalSeconds);
    return timeline;
}

}  // namespace vk
