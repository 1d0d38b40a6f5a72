#pragma once

#include "platform/UserDefaults.h"

#include <functional>
#include <memory>

namespace vk {

// The records that mark found purchases as told, kept out of their store until the purchases'
// banner is about to show, so that no write before it (another key's, the periodic flush, Quit's)
// carries them: `write` puts them into `store`, in memory; the store's next write then takes them
// to its file. Purchases that are not announced (alerts off, a muted source) have them written at
// once. Records never written leave their purchases untold, for the next launch to announce.
struct PurchaseRecords {
    std::shared_ptr<UserDefaults> store;
    std::function<void()> write;

    explicit operator bool() const { return store != nullptr && static_cast<bool>(write); }
};

}  // namespace vk
