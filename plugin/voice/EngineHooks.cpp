#include "plugin/voice/EngineHooks.h"

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "platform/ModulePin.h"
#include "plugin/core/BoundedQueue.h"
#include "plugin/core/LogFile.h"
#include "plugin/core/ModuleHandle.h"
#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/SoundLibrary.h"

namespace vesk {

namespace {

// Guarded by channelClientLock().
struct Hooks {
  std::map<FMOD::System*, ConnectionHandle> rolloffSystems;
  std::map<FMOD::Channel*, ChannelSlot> endCallbackChannels;
  std::set<FMOD::System*> shutDownSystems;
  // Where channels played whose end the engine reported, until a plugin
  // thread unbinds the records bound there (takeEndedChannels).
  std::vector<ChannelSlot> endedSlots;
};

Hooks& hooks() {
  static Hooks state;
  return state;
}

// Plain atomics and a fixed queue in static storage: a late callback may
// read them after shutdown, and they are never freed before the process
// ends.
std::atomic<bool> gCallbacksAdmitted{false};
std::atomic<int> gCallbacksRunning{0};
std::atomic<bool> gModulePinned{false};
// More channels end between two uses of the registry than a voice client
// plays at once only when something stalls; then the ends are found by
// asking the engine.
constexpr std::size_t kEndedChannelsQueued = 256;
BoundedQueue<FMOD::Channel*, kEndedChannelsQueued> gEndedChannels;
std::atomic<bool> gEndedChannelsOverflowed{false};

// A callback is short (one curve look-up, or one queued end).
constexpr auto kCallbackPollPause = std::chrono::milliseconds(1);

// The channels of ours that the engine no longer plays at their place.
// Calls the engine: without channelClientLock().
std::vector<FMOD::Channel*> channelsNoLongerPlaying() {
  std::map<FMOD::Channel*, ChannelSlot> installed;
  {
    std::lock_guard<std::mutex> guard(channelClientLock());
    installed = hooks().endCallbackChannels;
  }
  std::vector<FMOD::Channel*> ended;
  for (const auto& [channel, slot] : installed) {
    if (!engineSystemShutDown(slot.system) && !channelStillAt(slot.system, slot.index, channel)) {
      ended.push_back(channel);
    }
  }
  return ended;
}

}  // namespace

EngineCallbackScope::EngineCallbackScope() {
  // Counted before the door is looked at: withdrawFromEngine closes the
  // door before it waits for the count, so either it waits for this
  // callback or this callback sees the door closed.
  ++gCallbacksRunning;
  admitted_ = gCallbacksAdmitted.load();
}

EngineCallbackScope::~EngineCallbackScope() { --gCallbacksRunning; }

int engineCallbacksRunning() { return gCallbacksRunning.load(); }

void admitEngineCallbacks() {
  gCallbacksAdmitted = true;
  // Null where the plugin's code is linked into the program itself.
  void* module = moduleHandle();
  if (!module || gModulePinned.exchange(true)) return;
  if (!platform::pinModule(module)) {
    logError("The plugin could not keep its module loaded: unloading it while the audio engine runs may crash the "
             "voice client");
  }
}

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

void queueEndedChannel(FMOD::Channel* channel) {
  if (!gEndedChannels.push([channel](FMOD::Channel*& cell) { cell = channel; })) gEndedChannelsOverflowed = true;
}

namespace {

// Takes the queued ends into endedSlots; each channel leaves
// channelClientMap. Calls the engine only after the queue overflowed:
// without channelClientLock().
void collectEndedChannels() {
  if (!gEndedChannels.hasPublished() && !gEndedChannelsOverflowed.load()) return;
  std::vector<FMOD::Channel*> ended;
  while (gEndedChannels.pop([&](FMOD::Channel*& cell) { ended.push_back(cell); })) {
  }
  // Ends that found the queue full are missing from it: the engine tells
  // which channels are gone. The flag goes first, so that an end reported
  // meanwhile is not lost.
  if (gEndedChannelsOverflowed.exchange(false)) {
    std::vector<FMOD::Channel*> gone = channelsNoLongerPlaying();
    ended.insert(ended.end(), gone.begin(), gone.end());
  }
  std::lock_guard<std::mutex> guard(channelClientLock());
  for (FMOD::Channel* channel : ended) {
    channelClientMap().erase(channel);
    auto installed = hooks().endCallbackChannels.find(channel);
    if (installed == hooks().endCallbackChannels.end()) continue;
    hooks().endedSlots.push_back(installed->second);
    hooks().endCallbackChannels.erase(installed);
  }
}

}  // namespace

std::vector<ChannelSlot> takeEndedChannels() {
  collectEndedChannels();
  std::lock_guard<std::mutex> guard(channelClientLock());
  return std::exchange(hooks().endedSlots, {});
}

bool channelEndReported(FMOD::System* system, int index) {
  collectEndedChannels();
  std::lock_guard<std::mutex> guard(channelClientLock());
  for (const ChannelSlot& slot : hooks().endedSlots) {
    if (slot.system == system && slot.index == index) return true;
  }
  return false;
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
  gCallbacksAdmitted = false;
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
  while (gEndedChannels.pop([](FMOD::Channel*&) {})) {
  }
  gEndedChannelsOverflowed = false;
  std::lock_guard<std::mutex> guard(channelClientLock());
  hooks().endedSlots.clear();
}

}  // namespace vesk
