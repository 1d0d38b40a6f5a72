#include "reporting/RevenueCatConnectionStatus.h"

namespace vk {

RevenueCatConnectionStatus::RevenueCatConnectionStatus(const RevenueCatReportingState& state) {
    if (state.isConnected) {
        kind = Kind::connected;
        return;
    }
    if (state.missingGrantReason == RevenueCatReportingError::unauthorized) {
        kind = Kind::reconnectNeeded;
        reason_ = errorDescription(RevenueCatReportingError::unauthorized);
        return;
    }
    if (state.missingGrantReason || state.hasLoadedConnectionStatus) {
        kind = Kind::notConnected;
        // A keyring that could not be read says so in the message; a grant that is simply not
        // there has the plain connect sentence.
        reason_ = state.message && !state.missingGrantReason
                      ? *state.message
                      : errorDescription(RevenueCatReportingError::notConnected);
    }
}

}  // namespace vk
