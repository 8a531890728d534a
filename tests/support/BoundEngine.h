#pragma once

#include "plugin/voice/AudioEngine.h"
#include "standins/audioengine/SimulatedEngine.h"

namespace vesk::test {

// Binds the plugin to a fresh simulated engine while alive, with one system
// for the voice client.
class BoundEngine {
 public:
  BoundEngine() {
    sim::resetEngine();
    useEngineApiForTesting(&sim::simulatedEngineApi());
    system_ = sim::createSystem();
  }
  ~BoundEngine() {
    useEngineApiForTesting(nullptr);
    sim::resetEngine();
  }
  BoundEngine(const BoundEngine&) = delete;
  BoundEngine& operator=(const BoundEngine&) = delete;

  FMOD::System* system() const { return system_; }

  sim::ChannelState state(FMOD::Channel* channel) const {
    sim::ChannelState result;
    sim::channelState(channel, &result);
    return result;
  }

 private:
  FMOD::System* system_ = nullptr;
};

}  // namespace vesk::test
