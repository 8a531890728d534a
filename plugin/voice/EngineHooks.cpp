#include "plugin/voice/EngineHooks.h"

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/SoundLibrary.h"

namespace vesk {

namespace {

struct ChannelSlot {
  FMOD::System* system;
  int index;
};

// Guarded by channelClientLock().
struct Hooks {
  std::map<FMOD::System*, ConnectionHandle> rolloffSystems;
  std::map<FMOD::Channel*, ChannelSlot> endCallbackChannels;
  std::set<FMOD::System*> shutDownSystems;
};

Hooks& hooks() {
  static Hooks state;
  return state;
}

std::atomic<int> gCallbacksRunning{0};

// A callback is short (one curve look-up, or one walk of the registry).
constexpr auto kCallbackPollPause = std::chrono::milliseconds(1);

}  // namespace

EngineCallbackScope::EngineCallbackScope() { ++gCallbacksRunning; }
EngineCallbackScope::~EngineCallbackScope() { --gCallbacksRunning; }

int engineCallbacksRunning() { return gCallbacksRunning.load(); }

void noteRolloffInstalled(FMOD::System* system, ConnectionHandle connection) {
  std::lock_guard<std::mutex> guard(channelClientLock());
  hooks().rolloffSystems[system] = connection;
  hooks().shutDownSystems.erase(system);
}

void noteEndCallbackInstalled(FMOD::Channel* channel, FMOD::System* system, int index) {
  std::lock_guard<std::mutex> guard(channelClientLock());
  hooks().endCallbackChannels[channel] = {system, index};
}

void forgetEndCallback(FMOD::Channel* channel) {
  std::lock_guard<std::mutex> guard(channelClientLock());
  hooks().endCallbackChannels.erase(channel);
}

bool engineSystemShutDown(FMOD::System* system) {
  std::lock_guard<std::mutex> guard(channelClientLock());
  return hooks().shutDownSystems.count(system) != 0;
}

void onPlaybackShutdown(ConnectionHandle connection) {
  {
    std::lock_guard<std::mutex> guard(channelClientLock());
    Hooks& state = hooks();
    for (auto system = state.rolloffSystems.begin(); system != state.rolloffSystems.end();) {
      if (system->second != connection) {
        ++system;
        continue;
      }
      state.shutDownSystems.insert(system->first);
      system = state.rolloffSystems.erase(system);
    }
    // The channels went with their system.
    for (auto channel = state.endCallbackChannels.begin(); channel != state.endCallbackChannels.end();) {
      if (state.shutDownSystems.count(channel->second.system) == 0) {
        ++channel;
        continue;
      }
      channelClientMap().erase(channel->first);
      channel = state.endCallbackChannels.erase(channel);
    }
  }
  std::lock_guard<std::mutex> guard(soundLibraryLock());
  if (soundLibrary()) soundLibrary()->playbackShutDown(connection);
}

void withdrawFromEngine() {
  Hooks taken;
  {
    std::lock_guard<std::mutex> guard(channelClientLock());
    std::swap(taken.rolloffSystems, hooks().rolloffSystems);
    std::swap(taken.endCallbackChannels, hooks().endCallbackChannels);
    channelClientMap().clear();
  }
  // A channel that ended or whose index was taken by another carries
  // nothing of ours, and its handle must not be used.
  for (const auto& [channel, slot] : taken.endCallbackChannels) {
    if (!engineSystemShutDown(slot.system) && channelStillAt(slot.system, slot.index, channel)) {
      channel->setCallback(nullptr);
    }
  }
  for (const auto& [system, connection] : taken.rolloffSystems) system->set3DRolloffCallback(nullptr);

  while (engineCallbacksRunning() != 0) std::this_thread::sleep_for(kCallbackPollPause);
}

}  // namespace vesk
