#pragma once

// The loadable build of the simulated engine (libfmodex64.so, fmodex64.dll)
// exports, beside the engine's own entry points, these functions through
// which a host simulator or test drives and observes it, as it would drive
// the real engine's playback. Plain C, the platform's C convention.

#include "plugin/voice/AudioEngine.h"

namespace vesk::sim {

// The folder below the programs' folder that holds the module, so that it
// is loaded only where a test or the host simulator loads it on purpose.
constexpr const char* kEngineModuleFolder = "engine";

// VeskSim_CreateSystem: a new engine system (the voice client's).
using CreateSystemFunction = FMOD_SYSTEM* (*)();
// VeskSim_StartChannel: a remote voice starts on a channel at the index.
using StartChannelFunction = FMOD_CHANNEL* (*)(FMOD_SYSTEM* system, int index);
// VeskSim_EndChannel: the channel ends; its end callback runs.
using EndChannelFunction = void (*)(FMOD_CHANNEL* channel);
// VeskSim_ChannelVolume: the channel's volume, or -1 when it is not live.
using ChannelVolumeFunction = float (*)(FMOD_CHANNEL* channel);
// VeskSim_HasRolloffCallback: 1 when the system has a rolloff callback.
using HasRolloffCallbackFunction = int (*)(FMOD_SYSTEM* system);
// VeskSim_EvaluateRolloff: the system's distance evaluation of a channel.
using EvaluateRolloffFunction = float (*)(FMOD_CHANNEL* channel, float distance);
// VeskSim_ShutDownSystem: the host shuts the system's playback down.
using ShutDownSystemFunction = void (*)(FMOD_SYSTEM* system);
// VeskSim_SetCallbacksUnderLock: whether the plugin's callbacks run under
// the engine's lock (1, the default) or without it (0).
using SetCallbacksUnderLockFunction = void (*)(int on);
// VeskSim_SetCallbackPause: pause(context) runs on the engine's thread each
// time it has read a callback's address and before it calls it (a late
// call); a null pause ends that.
using CallbackPause = void (*)(void* context);
using SetCallbackPauseFunction = void (*)(CallbackPause pause, void* context);
// VeskSim_InstalledCallbacks and VeskSim_DeadHandleCalls: how many
// callbacks are installed on live systems and channels, and how many calls
// named an ended handle; their descriptions, one a line, fill text (cut to
// size bytes, terminated).
using DescribedCountFunction = int (*)(char* text, int size);

// A channel as a listener at the origin hears it, for a simulator's report.
struct ChannelReport {
  float volume;
  int paused;
  FMOD_VECTOR position;
  float distance;  // from the origin
  float gain;      // the rolloff callback's answer at that distance, 1 without one
  // A distortion unit that is not bypassed sits on the channel (the radio
  // chain's voice unit): its level, and the volume of the oscillator channel
  // that goes with it (the first oscillator unit made after it, playing),
  // 0 while that unit is bypassed: what is heard of it.
  int effect;
  float distortion;
  float oscillator;
};
// VeskSim_ReportChannel: fills the report and evaluates the rolloff
// callback; 0 when the channel is not live.
using ReportChannelFunction = int (*)(FMOD_CHANNEL* channel, ChannelReport* report);

// A sound on the system: started since the last call and/or playing now,
// with the sound's length in bytes (0 when it has been released) and its
// channel's position (zero when the channel has ended).
struct SoundReport {
  unsigned length;
  int started;
  int playing;
  FMOD_VECTOR position;
};
// VeskSim_ReportSounds: the sounds playing on the system's channels and those
// started since the last call; fills up to capacity, returns the count.
using ReportSoundsFunction = int (*)(FMOD_SYSTEM* system, SoundReport* reports, int capacity);

// Mixing (docs/simulated-engine.md): 44100 Hz stereo float, interleaved,
// in blocks of 1024 frames, counted from the system's creation.
// VeskSim_FeedChannel: a voice's mono samples play on the channel from
// output frame atFrame on.
using FeedChannelFunction = void (*)(FMOD_CHANNEL* channel, long long atFrame, const float* samples, int count);
// VeskSim_MixedFrames: the system's output frames mixed so far.
using MixedFramesFunction = long long (*)(FMOD_SYSTEM* system);
// VeskSim_Render: mixes the next blocks of the system's output into out
// (room for blocks x 1024 frames) on the engine's mixing thread.
using RenderFunction = void (*)(FMOD_SYSTEM* system, int blocks, float* out);

}  // namespace vesk::sim
