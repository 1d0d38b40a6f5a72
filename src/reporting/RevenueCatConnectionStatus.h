#pragma once

#include "reporting/RevenueCatReportingState.h"

#include <QString>

#include <optional>

namespace vk {

// Whether RevenueCat counts as connected, read from the model's state alone, so that every
// surface (the revenue card, the metric cards, the popover's Sources row, the connection panel)
// tells the same story about it: connected, not connected, or connected once but in need of a
// new connection. While RevenueCat is not connected its saved figures stay in the model for a
// later connection, but no surface shows them or the failures of its last loads.
struct RevenueCatConnectionStatus {
    enum class Kind {
        unsettled,        // no load has read the grant yet
        connected,        // a usable grant is held
        notConnected,     // none is stored, or it could not be read
        reconnectNeeded,  // the stored grant expired with nothing to renew it, or was refused
    };

    explicit RevenueCatConnectionStatus(const RevenueCatReportingState& state);

    Kind kind = Kind::unsettled;

    // Nothing of RevenueCat's figures or failures is shown.
    bool withholdsFigures() const {
        return kind == Kind::notConnected || kind == Kind::reconnectNeeded;
    }
    // Whether to show RevenueCat as connected. Before a load has read the grant, the views go by
    // `grantStored`: whether the token item is in the keyring.
    bool showsConnected(bool grantStored) const {
        return kind == Kind::connected || (kind == Kind::unsettled && grantStored);
    }
    // Why RevenueCat's figures are missing, while they are withheld: the model's own word for a
    // grant that is gone or unreadable, and the one reconnect sentence for an expired or refused
    // one. None otherwise.
    std::optional<QString> reason() const { return reason_; }

private:
    std::optional<QString> reason_;
};

}  // namespace vk
