/*
 * Exports plain C entry points through which a host simulator or test drives and inspects the
 * simulated engine. Each entry point turns the handle it is given into its engine object with
 * fromHandle, calls the matching engine function, and hands back a handle, a number or a filled
 * struct. The reports are built from snapshots of channel and DSP state, and a channel whose state
 * cannot be read counts as not live. Text results are joined one description per line into the
 * caller's buffer, and the number of lines is returned whatever the buffer's size.
 */
#include "standins/audioengine/SimulatedEngineModule.h"

#include "standins/audioengine/SimulatedEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace vesk::sim;

namespace {

// Joins the lines with a newline after each one and copies as much as fits, always keeping one
// byte for the terminator. For example, lines {"a","bc"} join to 5 bytes, and with size 4 text
// gets "a\nb" and a terminator. Returns the number of lines, not bytes, and with a null text or a
// size of 0 or less it only counts.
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

// Euclidean length, used as the distance from a listener at the origin.
float lengthOf(const FMOD_VECTOR& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The radio chain's oscillator channel that goes with a voice distortion
// unit: the chain makes its units in order, so its oscillator is the first
// oscillator unit made after the voice unit.
float oscillatorVolume(FMOD::System* system, FMOD::DSP* voiceUnit) {
  // Of the channels whose source is an oscillator unit that does not compare below voiceUnit,
  // keeps the one whose unit compares lowest. Returns 0 when no channel qualifies.
  FMOD::DSP* paired = nullptr;
  float volume = 0.0f;
  for (FMOD::Channel* channel : channels(system)) {
    ChannelState state;
    DspState source;
    if (!channelState(channel, &state) || !state.source || !dspState(state.source, &source)) continue;
    // std::less<> gives a total order over pointers, so comparing unrelated units is defined.
    if (source.type != FMOD_DSP_TYPE_OSCILLATOR || std::less<>()(state.source, voiceUnit)) continue;
    if (!paired || std::less<>()(state.source, paired)) {
      paired = state.source;
      // What is heard: a bypassed oscillator plays silence at any volume.
      volume = state.paused || source.bypass ? 0.0f : state.volume;
    }
  }
  return volume;
}

}  // namespace

extern "C" {

// The system object is made by the engine, and only its C handle leaves the module.
VESK_SIM_EXPORT FMOD_SYSTEM* VeskSim_CreateSystem() { return createSystem()->handle(); }

// A null channel from startChannel becomes a null handle.
VESK_SIM_EXPORT FMOD_CHANNEL* VeskSim_StartChannel(FMOD_SYSTEM* system, int index) {
  FMOD::Channel* channel = startChannel(FMOD::System::fromHandle(system), index);
  return channel ? channel->handle() : nullptr;
}

VESK_SIM_EXPORT void VeskSim_EndChannel(FMOD_CHANNEL* channel) { endChannel(FMOD::Channel::fromHandle(channel)); }

// -1 stands for a channel whose state cannot be read.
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

VESK_SIM_EXPORT void VeskSim_ShutDownSystem(FMOD_SYSTEM* system) {
  shutDownSystem(FMOD::System::fromHandle(system));
}

VESK_SIM_EXPORT void VeskSim_SetCallbacksUnderLock(int on) { setCallbacksUnderEngineLock(on != 0); }

VESK_SIM_EXPORT void VeskSim_SetCallbackPause(CallbackPause pause, void* context) {
  // The C function and its context are captured in a std::function. A null pause passes an empty
  // function instead.
  setCallbackPause(pause ? std::function<void()>([pause, context] { pause(context); }) : nullptr);
}

VESK_SIM_EXPORT int VeskSim_InstalledCallbacks(char* text, int size) {
  return describe(installedCallbacks(), text, size);
}

VESK_SIM_EXPORT int VeskSim_DeadHandleCalls(char* text, int size) { return describe(deadHandleCalls(), text, size); }

VESK_SIM_EXPORT int VeskSim_ReportChannel(FMOD_CHANNEL* handle, ChannelReport* report) {
  FMOD::Channel* channel = FMOD::Channel::fromHandle(handle);
  ChannelState state;
  // Returns 0 and leaves report untouched when the channel's state cannot be read.
  if (!channelState(channel, &state)) return 0;
  *report = {};
  report->volume = state.volume;
  report->paused = state.paused ? 1 : 0;
  report->position = state.position;
  // For example, a position of (3,4,0) gives a distance of 5.
  report->distance = lengthOf(state.position);
  // Only the first distortion unit that is not bypassed is reported. When there is none, effect,
  // distortion and oscillator keep the zeros set above.
  for (FMOD::DSP* unit : state.dsps) {
    DspState dsp;
    if (!dspState(unit, &dsp) || dsp.type != FMOD_DSP_TYPE_DISTORTION || dsp.bypass) continue;
    FMOD_SYSTEM* system = nullptr;
    // The paired oscillator is searched among every channel of this channel's system, so that
    // system is fetched from the handle through the engine API.
    simulatedEngineApi().Channel_GetSystemObject(handle, &system);
    report->effect = 1;
    report->distortion = dsp.parameters[0];
    report->oscillator = oscillatorVolume(FMOD::System::fromHandle(system), unit);
    break;
  }
  // The rolloff is evaluated at the distance computed above, not at a distance the caller passes.
  report->gain = evaluateRolloff(channel, report->distance);
  return 1;
}

VESK_SIM_EXPORT int VeskSim_ReportSounds(FMOD_SYSTEM* handle, SoundReport* reports, int capacity) {
  FMOD::System* system = FMOD::System::fromHandle(handle);
  // The plays taken here set the started flag. Each channel with readable state and a sound is
  // reported from that state.
  std::vector<SoundPlay> plays = takeSoundPlays(system);
  std::vector<SoundReport> found;
  auto lengthOfSound = [](FMOD::Sound* sound) {
    SoundState state;
    return soundState(sound, &state) ? state.length : 0u;
  };
  for (FMOD::Channel* channel : channels(system)) {
    ChannelState state;
    if (!channelState(channel, &state) || !state.sound) continue;
    bool started =
        std::any_of(plays.begin(), plays.end(), [&](const SoundPlay& play) { return play.channel == channel; });
    int playing = state.playing && !state.paused ? 1 : 0;
    found.push_back({lengthOfSound(state.sound), started ? 1 : 0, playing, state.position});
  }
  // A play whose channel no longer has state gets a report of its own, with playing 0 and a zero
  // position.
  for (const SoundPlay& play : plays) {
    ChannelState state;
    if (channelState(play.channel, &state)) continue;  // reported above
    found.push_back({lengthOfSound(play.sound), 1, 0, {0.0f, 0.0f, 0.0f}});
  }
  // Copies at most capacity reports but returns the full count. For example, 5 found with capacity
  // 3 copies 3 and returns 5, so the caller can tell it needs a larger array.
  for (int i = 0; i < capacity && i < static_cast<int>(found.size()); ++i) reports[i] = found[i];
  return static_cast<int>(found.size());
}

VESK_SIM_EXPORT void VeskSim_FeedChannel(FMOD_CHANNEL* channel, long long atFrame, const float* samples, int count) {
  // A negative count gives an empty sample vector instead of a huge range.
  feedChannel(FMOD::Channel::fromHandle(channel), atFrame, std::vector<float>(samples, samples + std::max(count, 0)));
}

VESK_SIM_EXPORT long long VeskSim_MixedFrames(FMOD_SYSTEM* system) {
  return mixedFrames(FMOD::System::fromHandle(system));
}

VESK_SIM_EXPORT void VeskSim_Render(FMOD_SYSTEM* system, int blocks, float* out) {
  std::vector<float> mixed = render(FMOD::System::fromHandle(system), blocks);
  // Every mixed sample is written, so out must have room for the whole rendered block set.
  std::copy(mixed.begin(), mixed.end(), out);
}

}  // extern "C"
