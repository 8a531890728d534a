// Measures the distance curve the audio engine evaluates for every 3D
// channel, in one run:
//  - an evaluation for a known speaker's channel (reads 2 x 1024 samples,
//    queues one log line for the log's writer thread and a real log file);
//  - an evaluation for a channel of no known speaker (the baseline);
//  - the log bytes one talking speaker adds per evaluation, and per second
//    at 50 evaluations a second (fewer than a line's ~40 bytes: the writer
//    did not keep up and lines were dropped).
//
// Each runs ten times; the median is the figure.
//
//   vesk_bench_voice [--benchmark_...=VALUE ...] > /dev/null   (Google Benchmark's flags)
//
// The figures go to standard error: standard output carries the log's copy
// of every line, as in the voice client.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <vector>

#include "plugin/core/LogFile.h"
#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/DistanceRolloff.h"
#include "tools/common/Usage.h"
#include "standins/audioengine/SimulatedEngine.h"

namespace {

constexpr double kEvaluationsPerSecond = 50.0;

const vesk::tools::Usage kUsage(
    "vesk_bench_voice", "[--benchmark_...=VALUE ...]",
    "Measures the distance curve per evaluation for a known speaker against a channel of no\n"
    "speaker, and the log bytes a talking speaker adds; ten runs each, the median is the\n"
    "figure. Figures go to standard error, the log's lines to standard output.\n"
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
