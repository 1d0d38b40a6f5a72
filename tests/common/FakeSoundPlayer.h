#pragma once

// A sound player that counts what it was asked to do; loading and playing can be made to fail.

#include "platform/SoundPlayer.h"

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
};

}  // namespace vk::test
