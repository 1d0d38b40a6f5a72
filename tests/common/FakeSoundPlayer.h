#pragma once

// A sound player that counts what it was asked to do; loading and playing can be made to fail,
// at once or later (as a started play that never reaches the speakers).

#include "platform/SoundPlayer.h"

#include <utility>

namespace vk::test {

class FakeSoundPlayer final : public SoundPlayer {
public:
    bool loads = true;
    bool plays = true;
    int loadCalls = 0;
    int playCalls = 0;

    bool load() override {
        ++loadCalls;
        return loads;
    }
    bool playFromStart() override {
        if (!loads) {
            return false;
        }
        ++playCalls;
        return plays;
    }
    void setPlaybackFailureHandler(PlaybackFailureHandler handler) override {
        failureHandler = std::move(handler);
    }

    // A started play fails later, as the real player reports it.
    void failStartedPlay() const {
        if (failureHandler) {
            failureHandler();
        }
    }

    PlaybackFailureHandler failureHandler;
};

}  // namespace vk::test
