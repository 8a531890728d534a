#include "tools/simulator/SimulatedEngineModule.h"

#include "tools/simulator/SimulatedEngine.h"

using namespace vesk::sim;

extern "C" {

VESK_SIM_EXPORT FMOD_SYSTEM* VeskSim_CreateSystem() { return createSystem()->handle(); }

VESK_SIM_EXPORT FMOD_CHANNEL* VeskSim_StartChannel(FMOD_SYSTEM* system, int index) {
  FMOD::Channel* channel = startChannel(FMOD::System::fromHandle(system), index);
  return channel ? channel->handle() : nullptr;
}

VESK_SIM_EXPORT void VeskSim_EndChannel(FMOD_CHANNEL* channel) { endChannel(FMOD::Channel::fromHandle(channel)); }

VESK_SIM_EXPORT float VeskSim_ChannelVolume(FMOD_CHANNEL* channel) {
  ChannelState state;
  return channelState(FMOD::Channel::fromHandle(channel), &state) ? state.volume : -1.0f;
}

VESK_SIM_EXPORT int VeskSim_HasRolloffCallback(FMOD_SYSTEM* system) {
  return rolloffCallback(FMOD::System::fromHandle(system)) ? 1 : 0;
}

VESK_SIM_EXPORT float VeskSim_EvaluateRolloff(FMOD_CHANNEL* channel, float distance) {
  return evaluateRolloff(FMOD::Channel::fromHandle(channel), distance);
}

}  // extern "C"
