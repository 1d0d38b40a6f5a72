#pragma once

namespace vk {

// Why a provider refresh runs. Purchase alerts follow automatic refreshes only: a refresh the
// user asked for (or caused by changing a period or a selection) neither reads nor moves the
// purchase baselines. Never stored.
enum class PurchaseRefreshOrigin {
    manual,     // the user asked, or changed a period or selection
    automatic,  // start-up, the refresh coordinator's triggers, a view's first appearance
};

}  // namespace vk
