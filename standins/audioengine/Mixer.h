#pragma once

// The simulated engine's mixer: the pieces that turn one system's channels
// into stereo output, block by block (docs/simulated-engine.md gives the
// order and the formulas). SimulatedEngine.cpp walks the channels under the
// engine's lock and uses these; nothing here knows the engine's handles.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/voice/AudioEngine.h"
#include "standins/audioengine/EffectUnits.h"

namespace vesk::sim {

// 10 ms at kMixRate: a change between two blocks is heard at most that late.
constexpr int kBlockFrames = kMixRate / 100;
constexpr int kOutputChannels = 2;  // interleaved left, right
// How much of each channel's latest output getWaveData can give, per side.
constexpr int kWaveFrames = 1024;

// The mono samples of a RIFF WAVE file in memory (PCM 16-bit, mono or
// stereo, any rate), at kMixRate; empty when the bytes are no such file.
std::vector<float> parseWave(const char* data, std::size_t length);

// Linear interpolation from one rate to another (kMixRate, mostly).
std::vector<float> resample(const std::vector<float>& samples, int fromRate, int toRate);

// A voice that the host hands the engine, timed in the system's output
// frames: sample i plays at frame start + i.
class VoiceFeed {
 public:
  // Later samples for frames already fed replace them; a gap is silence.
  void feed(std::int64_t atFrame, const float* samples, std::size_t count);
  // Fills out with frames [from, from + count) and forgets what lies before.
  void take(std::int64_t from, float* out, int count);

 private:
  std::vector<float> samples_;
  std::int64_t start_ = 0;
};

// What an effect unit does with a block; the unit's type decides.
enum class UnitKind { Distortion, Oscillator, LowPass, PassThrough };

// The running state of one effect unit.
struct UnitProcessor {
  Oscillator oscillator;
  LowPass lowPass;
  // A distortion or low-pass works on the block in place; an oscillator
  // replaces it with its waveform. Parameters as the engine holds them.
  void process(UnitKind kind, float parameter0, float parameter1, float* block, int count);
};

// Adds one channel's mono block into the stereo mix at gain (its volume
// times its 3D gain), panned by the direction of relative (its position
// seen from the listener), and appends that contribution to the channel's
// own output in left and right, which keep the latest kWaveFrames each.
void panInto(const float* mono, float gain, const FMOD_VECTOR& relative, float* mix, std::vector<float>& left,
             std::vector<float>& right);

// The engine's mixing thread: runs each job it is given on its own thread,
// one at a time, while the giver waits. It starts with the first job, so
// an engine that is never asked to mix has no thread.
class MixingThread {
 public:
  MixingThread() = default;
  ~MixingThread() { stop(); }
  MixingThread(const MixingThread&) = delete;
  MixingThread& operator=(const MixingThread&) = delete;

  // Runs job on the mixing thread and returns when it is done. Not from
  // the mixing thread itself (a callback that renders would wait forever).
  void run(const std::function<void()>& job);
  // Ends the thread, if any; a later run starts a new one.
  void stop();

 private:
  void loop();

  std::mutex callers_;  // one job at a time
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;  // guarded by mutex_
  bool done_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vesk::sim
