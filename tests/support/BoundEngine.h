#pragma once

#include "plugin/voice/AudioEngine.h"
#include "plugin/voice/EngineHooks.h"
#include "standins/audioengine/SimulatedEngine.h"

namespace vesk::test {

// Binds the plugin to a fresh simulated engine while alive, with one system
// for the voice client, and admits the engine's callbacks (a test may call
// them without the plugin having installed one).
class BoundEngine {
 public:
  BoundEngine() {
    sim::resetEngine();
    useEngineApiForTesting(&sim::simulatedEngineApi());
    admitEngineCallbacks();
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
