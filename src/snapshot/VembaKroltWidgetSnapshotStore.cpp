#include "snapshot/VembaKroltWidgetSnapshotStore.h"

#include "platform/UserDefaults.h"

namespace vk {

VembaKroltWidgetSnapshotStore::VembaKroltWidgetSnapshotStore(std::shared_ptr<UserDefaults> suite,
                                                             ReloadAllTimelines reloadAllTimelines)
    : suite_(std::move(suite)), reloadAllTimelines_(std::move(reloadAllTimelines)) {}

VembaKroltWidgetSnapshotStore VembaKroltWidgetSnapshotStore::appGroup(
    ReloadAllTimelines reloadAllTimelines) {
    return VembaKroltWidgetSnapshotStore(
        UserDefaults::suite(QString::fromLatin1(UserDefaults::appGroupSuiteName)),
        std::move(reloadAllTimelines));
}

void VembaKroltWidgetSnapshotStore::save(const VembaKroltWidgetSnapshot& snapshot,
                                         ReloadAllTimelines afterwards) const {
    const std::optional<QByteArray> bytes =
        suite_ ? snapshot.encoded() : std::optional<QByteArray>();
    if (!bytes) {
        if (afterwards) {
            afterwards();
        }
        return;
    }
    suite_->set(preference::widgetSnapshot, *bytes);
    // The widget host reads the file when asked to reload: the record must be there first. On
    // the application's thread the write waits for the file (another process may hold its
    // lock) off that thread, and the reload is asked once the record is there.
    suite_->whenWritten(
        [reload = reloadAllTimelines_, afterwards = std::move(afterwards)](bool /*written*/) {
            if (reload) {
                reload();
            }
            if (afterwards) {
                afterwards();
            }
        });
}

void VembaKroltWidgetSnapshotStore::clear() const {
    if (!suite_) {
        return;
    }
    suite_->remove(preference::widgetSnapshot);
    suite_->flush();
    if (reloadAllTimelines_) {
        reloadAllTimelines_();
    }
}

std::optional<VembaKroltWidgetSnapshot> VembaKroltWidgetSnapshotStore::stored() const {
    if (!suite_) {
        return std::nullopt;
    }
    // The application writes from its own process; pick up what it wrote since the last read.
    suite_->synchronize();
    // Anything but a data value is not ours to judge (and not ours to remove).
    const std::optional<QByteArray> bytes = suite_->stored(preference::widgetSnapshot);
    if (!bytes) {
        return std::nullopt;
    }
    std::optional<VembaKroltWidgetSnapshot> snapshot = VembaKroltWidgetSnapshot::decode(*bytes);
    if (!snapshot || snapshot->schemaVersion != VembaKroltWidgetSnapshot::currentSchemaVersion) {
        // The application may have published a good record since these bytes were read; only
        // the bytes that failed are removed.
        suite_->removeDataIfUnchanged(preference::widgetSnapshot.key(), *bytes);
        return std::nullopt;
    }
    return snapshot;
}

VembaKroltWidgetSnapshot VembaKroltWidgetSnapshotStore::load() const {
    return stored().value_or(VembaKroltWidgetSnapshot::empty());
}

}  // namespace vk
