/*
 * Exposes the simulated engine through plain C functions: each converts the C handles FMOD_SYSTEM
 * and FMOD_CHANNEL to C++ objects with fromHandle, calls the like-named function and converts
 * results back with handle. Text lists come out through describe into a caller's buffer.
 */
#include "tools/simulator/SimulatedEngineModule.h"

#include "tools/simulator/SimulatedEngine.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace vesk::sim;

namespace {

// Joins the lines, each ending in a newline, copies at most size - 1 bytes plus a terminating
// zero, and returns the line count whatever fits: lines a and bc with size 4 give a, newline, b
// and return 2.
int describe(const std::vector<std::string>& lines, char* text, int size) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  if (text && size > 0) {
    std::size_t length = std::min(joined.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(text, joined.data(), length);
    text[length] = '\0';
  }
  return static_cast<int>(lines.size());
}

}  // namespace

extern "C" {

VESK_SIM_EXPORT FMOD_SYSTEM* VeskSim_CreateSystem() { return createSystem()->handle(); }

VESK_SIM_EXPORT FMOD_CHANNEL* VeskSim_StartChannel(FMOD_SYSTEM* system, int index) {
  FMOD::Channel* channel = startChannel(FMOD::System::fromHandle(system), index);
  return channel ? channel->handle() : nullptr;
}

VESK_SIM_EXPORT void VeskSim_EndChannel(FMOD_CHANNEL* channel) { endChannel(FMOD::Channel::fromHandle(channel)); }

VESK_SIM_EXPORT float VeskSim_ChannelVolume(FMOD_CHANNEL* channel) {
  ChannelState state;
  // -1.0f when channelState fails.
  return channelState(FMOD::Channel::fromHandle(channel), &state) ? state.volume : -1.0f;
}

VESK_SIM_EXPORT int VeskSim_HasRolloffCallback(FMOD_SYSTEM* system) {
  return rolloffCallback(FMOD::System::fromHandle(system)) ? 1 : 0;
}

VESK_SIM_EXPORT float VeskSim_EvaluateRolloff(FMOD_CHANNEL* channel, float distance) {
  return evaluateRolloff(FMOD::Channel::fromHandle(channel), distance);
}

VESK_SIM_EXPORT void VeskSim_ShutDownSystem(FMOD_SYSTEM* system) {
  shutDownSystem(FMOD::System::fromHandle(system));
}

VESK_SIM_EXPORT int VeskSim_InstalledCallbacks(char* text, int size) {
  return describe(installedCallbacks(), text, size);
}

VESK_SIM_EXPORT int VeskSim_DeadHandleCalls(char* text, int size) { return describe(deadHandleCalls(), text, size); }

}  // extern "C"
