// Measures the voice paths, in one run:
//  - the distance curve the audio engine evaluates for every 3D channel: an
//    evaluation for a known speaker's channel (reads 2 x 1024 samples,
//    queues one log line for the log's writer thread and a real log file),
//    beside an evaluation for a channel of no known speaker (the baseline);
//    and the log bytes one talking speaker adds per evaluation, and per
//    second at 50 evaluations a second (fewer than a line's ~40 bytes: the
//    writer did not keep up and lines were dropped);
//  - the plugin's own voice path per 10-ms frame (480 samples) of one
//    speaker, both voice events to a stereo output: a direct speaker (gain
//    and placement) and a radio speaker (the whole chain), each standing
//    still and changing at every frame (a direct speaker who moves, gain
//    and place ramped across the frame; a radio speaker whose signal
//    changes, the chain at both levels faded across the frame), beside a
//    plain copy of the frame (the baseline). Each frame is timed alone: the
//    counters median_us and p99_us are over the frames of a run.
//
// Each runs ten times; the median is the figure.
//
//   vesk_bench_voice [--benchmark_...=VALUE ...] > /dev/null   (Google Benchmark's flags)
//
// The figures go to standard error: standard output carries the log's copy
// of every line, as in the voice client.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "plugin/core/LogFile.h"
#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/DistanceRolloff.h"
#include "plugin/voice/VoicePath.h"
#include "tools/common/Usage.h"
#include "standins/audioengine/SimulatedEngine.h"

namespace {

constexpr double kEvaluationsPerSecond = 50.0;

const vesk::tools::Usage kUsage(
    "vesk_bench_voice", "[--benchmark_...=VALUE ...]",
    "Measures the distance curve per evaluation for a known speaker against a channel of no\n"
    "speaker, and the log bytes a talking speaker adds; the plugin's own voice path per\n"
    "10-ms frame of a direct and a radio speaker, standing still and changing at every frame,\n"
    "against a plain copy of the frame (median and 99th percentile of the frames); ten runs\n"
    "each, the median is the figure. Figures go to standard error, the log's lines to standard\n"
    "output.\n"
    "Google Benchmark's flags apply, for example:\n"
    "  --benchmark_filter=REGEX        only the benchmarks whose name matches\n"
    "  --benchmark_out=FILE            the figures into FILE too\n"
    "  --benchmark_format=console|json|csv\n"
    "  --benchmark_list_tests          list the benchmarks and end\n"
    "  --help                          this help\n");

// A bound simulated engine with one voice channel carrying speech-like
// samples, and the process log on a real file.
class Setup {
 public:
  Setup() : logPath_(std::filesystem::temp_directory_path() / "vesk-bench-voice.log"), log_(logPath_.c_str()) {
    vesk::setProcessLog(&log_);
    vesk::sim::resetEngine();
    vesk::useEngineApiForTesting(&vesk::sim::simulatedEngineApi());
    channel_ = vesk::sim::startChannel(vesk::sim::createSystem(), 1);
    std::vector<float> wave(1024);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<float>(i % 64) / 128.0f;
    vesk::sim::setWaveData(channel_, wave, wave);
  }
  ~Setup() {
    vesk::useEngineApiForTesting(nullptr);
    vesk::setProcessLog(nullptr);
  }

  void know(bool known) {
    std::lock_guard<std::mutex> guard(vesk::channelClientLock());
    vesk::channelClientMap().clear();
    if (known) vesk::channelClientMap().set(channel_, 5);
  }
  FMOD_CHANNEL* channel() const { return channel_->handle(); }
  // What the log's writer has put in the file once it has caught up.
  std::uintmax_t logBytes() {
    log_.flush();
    return std::filesystem::file_size(logPath_);
  }

 private:
  std::filesystem::path logPath_;
  vesk::LogFile log_;
  FMOD::Channel* channel_ = nullptr;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void evaluate(benchmark::State& state, bool known) {
  setup().know(known);
  const std::uintmax_t before = setup().logBytes();
  float distance = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::distanceRolloff(setup().channel(), distance));
    distance = distance < 90.0f ? distance + 0.5f : 0.0f;
  }
  const double bytesPerEvaluation =
      static_cast<double>(setup().logBytes() - before) / static_cast<double>(state.iterations());
  state.counters["log_bytes_per_evaluation"] = bytesPerEvaluation;
  state.counters["log_bytes_per_second_at_50Hz"] = bytesPerEvaluation * kEvaluationsPerSecond;
}

void BM_DistanceRolloffKnownSpeaker(benchmark::State& state) { evaluate(state, true); }
void BM_DistanceRolloffUnknownChannel(benchmark::State& state) { evaluate(state, false); }

BENCHMARK(BM_DistanceRolloffUnknownChannel)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_DistanceRolloffKnownSpeaker)->Repetitions(10)->ReportAggregatesOnly(true);

constexpr int kFrame = 480;  // 10 ms at 48 kHz
constexpr std::uint16_t kSpeaker = 5;
const unsigned kStereo[] = {0x1, 0x2};

// A speech-like frame: two tones and a little noise.
std::vector<short> speechFrame() {
  std::vector<short> frame(kFrame);
  unsigned noise = 12345u;
  for (int i = 0; i < kFrame; ++i) {
    noise = noise * 1103515245u + 12345u;
    const double t = i / 48000.0;
    const double value = 0.3 * std::sin(2 * 3.14159265 * 220 * t) + 0.15 * std::sin(2 * 3.14159265 * 1340 * t) +
                         0.02 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
    frame[static_cast<std::size_t>(i)] = static_cast<short>(std::lrint(value * 32767));
  }
  return frame;
}

// Times each frame alone: prepare (untimed) puts the client's frame in
// place, frame runs what is measured. The benchmark's time is the frames'
// time; median_us and p99_us are over the frames of the run.
template <typename Prepare, typename Frame>
void timeFrames(benchmark::State& state, Prepare prepare, Frame frame) {
  std::vector<double> seconds;
  seconds.reserve(1u << 20);
  for (auto _ : state) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    frame();
    benchmark::ClobberMemory();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    if (seconds.size() < seconds.capacity()) seconds.push_back(elapsed);
  }
  auto at = [&seconds](double fraction) {
    auto nth = seconds.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(seconds.size() - 1));
    std::nth_element(seconds.begin(), nth, seconds.end());
    return *nth * 1e6;
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
}

void BM_FrameCopy(benchmark::State& state) {
  const std::vector<short> speech = speechFrame();
  std::vector<short> copy(kFrame);
  timeFrames(state, [] {}, [&] { std::copy(speech.begin(), speech.end(), copy.begin()); });
}

// Both voice events of one speaker and frame, as the voice client calls
// them; change(route, frame) makes each frame's route from the first.
template <typename Change>
void voicePath(benchmark::State& state, const vesk::SpeakerRoute& route, Change change) {
  auto path = std::make_unique<vesk::VoicePath>();
  const std::vector<short> speech = speechFrame();
  std::vector<short> voice(kFrame), placed(2 * kFrame);
  unsigned mask = 0;
  int frame = 0;
  timeFrames(
      state,
      [&] {
        vesk::SpeakerRoute next = route;
        change(next, frame++);
        path->routes().publish(kSpeaker, next);
        std::copy(speech.begin(), speech.end(), voice.begin());
        mask = 0x3;
      },
      [&] {
        path->processPlaybackVoice(kSpeaker, voice.data(), kFrame, 1);
        path->processPostProcessVoice(kSpeaker, placed.data(), kFrame, 2, kStereo, &mask);
      });
}

vesk::SpeakerRoute directRoute() {
  vesk::SpeakerRoute route;
  route.hearing = vesk::Hearing::Direct;
  route.gain = 0.7f;
  route.position = {8.0f, 9.0f, 0.0f};
  return route;
}

vesk::SpeakerRoute radioRoute() {
  vesk::SpeakerRoute route;
  route.hearing = vesk::Hearing::Radio;
  route.gain = 1.0f;
  route.signal = 0.6f;
  route.radioVolume = 1.0f;
  return route;
}

void standing(vesk::SpeakerRoute&, int) {}

void BM_VoicePathDirect(benchmark::State& state) { voicePath(state, directRoute(), standing); }

void BM_VoicePathRadio(benchmark::State& state) { voicePath(state, radioRoute(), standing); }

// 1.5 cm a frame (walking), with the curve's gain stepping now and then.
void BM_VoicePathDirectMoving(benchmark::State& state) {
  voicePath(state, directRoute(), [](vesk::SpeakerRoute& route, int frame) {
    route.position.x -= 0.015f * static_cast<float>(frame % 1000);
    route.gain = frame % 50 < 25 ? 0.7f : 0.9f;
  });
}

// A signal that changes at every frame: the chain at two levels.
void BM_VoicePathRadioFading(benchmark::State& state) {
  voicePath(state, radioRoute(), [](vesk::SpeakerRoute& route, int frame) {
    route.signal = 0.5f + 0.001f * static_cast<float>(frame % 100);
  });
}

BENCHMARK(BM_FrameCopy)->UseManualTime()->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_VoicePathDirect)->UseManualTime()->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_VoicePathRadio)->UseManualTime()->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_VoicePathDirectMoving)->UseManualTime()->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_VoicePathRadioFading)->UseManualTime()->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Answers --help before Google Benchmark does: its help does not say what is measured.
  kUsage.arguments(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Google Benchmark has taken its flags out: anything left is not ours either.
  for (const vesk::tools::Argument& argument : kUsage.arguments(argc, argv)) {
    if (argument.option) kUsage.unknownOption(argument);
    kUsage.fail("takes no arguments but Google Benchmark's flags, not \"" + argument.text + "\"");
  }
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
