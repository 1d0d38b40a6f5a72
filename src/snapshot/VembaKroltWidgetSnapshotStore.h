#pragma once

#include <QLatin1StringView>

#include <functional>
#include <memory>
#include <optional>

#include "snapshot/VembaKroltWidgetSnapshot.h"

namespace vk {

class UserDefaults;

// The one value the application shares with the widget host: the widget snapshot's JSON bytes,
// stored as a data value under "widget.snapshot.v1" of the App Group suite
// "group.pellwyndarose.VembaKrolt" (a preferences file both processes read).
//
// The application saves and clears; the widget host reads. Nothing is reported to the caller: a
// missing suite or an encoding failure leaves the earlier value in place. The reader removes
// data it cannot use (undecodable, or another schema version) so that the next publish starts
// clean, and then falls back to the empty record. The reader is safe to call from any thread.
class VembaKroltWidgetSnapshotStore {
public:
    // Asks the widget host to reload every widget timeline. Connecting it to the host is left
    // to the application; by default nothing is asked.
    using ReloadAllTimelines = std::function<void()>;

    // `suite` is the shared preferences store; null stands for a suite that cannot be opened,
    // which makes every operation a silent no-op.
    explicit VembaKroltWidgetSnapshotStore(std::shared_ptr<UserDefaults> suite,
                                           ReloadAllTimelines reloadAllTimelines = {});

    // The store on the App Group suite.
    static VembaKroltWidgetSnapshotStore appGroup(ReloadAllTimelines reloadAllTimelines = {});

    // The suite the snapshot lives in; null when it cannot be opened.
    const std::shared_ptr<UserDefaults>& suite() const { return suite_; }

    // Replaces the stored value with the record's JSON, then asks for a timeline reload and
    // calls `afterwards`, once the record has reached the file: on the application's thread
    // inside its event loop later (the write waits for the file off that thread, for as long
    // as another process holds its lock), anywhere else before this returns. A save that
    // stores nothing calls `afterwards` at once.
    void save(const VembaKroltWidgetSnapshot& snapshot, ReloadAllTimelines afterwards = {}) const;
    // Removes the stored value, then asks for a timeline reload so the widgets drop the figures.
    void clear() const;

    // Reader side. The stored record when it decodes and carries schema version 1; otherwise
    // none. Data that does not decode, or carries another version, is removed, but only while
    // those very bytes are still stored: a record published meanwhile survives. A value that is
    // not a data value is left alone.
    std::optional<VembaKroltWidgetSnapshot> stored() const;
    // The stored record, or the empty record the widgets show before the first sync.
    VembaKroltWidgetSnapshot load() const;

private:
    std::shared_ptr<UserDefaults> suite_;
    ReloadAllTimelines reloadAllTimelines_;
};

}  // namespace vk
