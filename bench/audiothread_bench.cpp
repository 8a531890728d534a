// Measures what the plugin's engine callbacks cost the audio engine's
// thread while the rest of the plugin is busy, in one run:
//  - 8 talking speakers (4 heard directly, 4 over the radio), each on a
//    voice channel bound through the voice client's channel-created event;
//  - 4 threads send all their positions through the game's procedure, 50
//    times a second each, as game links do;
//  - the voice client's event thread hands over a new voice channel for
//    each one that ended;
//  - the audio thread evaluates the distance curve of every voice channel
//    every 2 ms, and ends one voice channel every 20 ms through the
//    channel's end callback.
// Per call of the rolloff callback and of the end callback: median, p99 and
// the longest, beside the same-run baselines (the rolloff callback on a
// channel that is not a speaker's, an empty callback, and the two reads of
// a channel's wave data from the engine that the curve makes); how often
// the audio thread waited on a lock, for how long in all and at most, apart
// for the engine's own lock inside its entry points (a real engine holds
// it through its update anyway); and how many allocations it made.
//
//   vesk_bench_audiothread [SECONDS] > /dev/null   (default 5)
//
// The figures go to standard error; standard output carries the log's copy
// of every line, as in the voice client.

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/LogFile.h"
#include "plugin/exchange/InboundCommands.h"
#include "plugin/exchange/Ts3CommManager.h"
#include "plugin/gamelink/Message.h"
#include "plugin/players/PlayerProcedures.h"
#include "plugin/players/PlayerRegistry.h"
#include "plugin/players/SpeakerChannels.h"
#include "plugin/voice/DistanceRolloff.h"
#include "plugin/voice/EngineHooks.h"
#include "standins/audioengine/SimulatedEngine.h"
#include "standins/voiceclient/FakeHost.h"
#include "tools/common/Usage.h"

namespace {

using Clock = std::chrono::steady_clock;

const vesk::tools::Usage kUsage(
    "vesk_bench_audiothread", "[SECONDS]",
    "Runs 8 talking speakers for SECONDS (default 5) while 4 threads send positions at 50 Hz,\n"
    "and reports what the rolloff and end callbacks cost the audio thread: per call median,\n"
    "p99 and longest beside same-run baselines, the audio thread's lock waits and its\n"
    "allocations. Figures go to standard error, the log's lines to standard output.\n");

// What the audio thread did, counted by the hooks below.
thread_local bool tAudioThread = false;
thread_local bool tInEngine = false;  // inside an engine entry point
std::atomic<long> gAudioAllocations{0};

long long nanoseconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

struct LockWaits {
  std::atomic<long> count{0};
  std::atomic<long long> totalNs{0};
  std::atomic<long long> longestNs{0};

  void add(long long waited) {
    ++count;
    totalNs += waited;
    long long longest = longestNs.load();
    while (waited > longest && !longestNs.compare_exchange_weak(longest, waited)) {
    }
  }
  void report(const char* where) const {
    std::fprintf(stderr, "  audio thread's lock waits %-36s %4ld, %9.3f us in all, longest %8.3f us\n", where,
                 count.load(), static_cast<double>(totalNs.load()) / 1000.0,
                 static_cast<double>(longestNs.load()) / 1000.0);
  }
};
LockWaits gPluginWaits, gEngineWaits;

}  // namespace

// Every lock the program takes goes through here: on the audio thread, a
// lock that is not free at once is a wait, timed until it is taken.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (!tAudioThread) return real(mutex);
  if (pthread_mutex_trylock(mutex) == 0) return 0;
  const auto start = Clock::now();
  const int result = real(mutex);
  (tInEngine ? gEngineWaits : gPluginWaits).add(nanoseconds(Clock::now() - start));
  return result;
}

// Counts the audio thread's allocations. Not inlined: the compiler would
// see new and delete as malloc and free and warn at every matched pair.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (tAudioThread) ++gAudioAllocations;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

constexpr int kSpeakers = 8;
constexpr vesk::ClientId kFirstSpeaker = 3;
constexpr int kPositionThreads = 4;
constexpr auto kPositionPeriod = std::chrono::milliseconds(20);  // 50 Hz
constexpr auto kEvaluationPeriod = std::chrono::milliseconds(2);
constexpr int kEvaluationsPerEnd = 10;  // an end every 20 ms
constexpr auto kHostPeriod = std::chrono::milliseconds(5);
constexpr int kRadioFrequency = 100;

float VESK_ENGINE_CALL emptyRolloff(FMOD_CHANNEL*, float) { return 1.0f; }

// The engine's entry point the curve calls on the audio thread, marked so
// that a wait for the engine's own lock in it is told apart.
FMOD_RESULT VESK_ENGINE_CALL markedGetWaveData(FMOD_CHANNEL* channel, float* samples, int count, int side) {
  tInEngine = true;
  const FMOD_RESULT result = vesk::sim::simulatedEngineApi().Channel_GetWaveData(channel, samples, count, side);
  tInEngine = false;
  return result;
}
FMOD_RESULT VESK_ENGINE_CALL emptyChannelCallback(FMOD_CHANNEL*, int, void*, void*) { return FMOD_OK; }

void run(const char* text, int (*procedure)(vesk::MessageServer*, vesk::Message*)) {
  vesk::Message message(text);
  procedure(nullptr, &message);
}

// Every speaker's direct and radio entry, moved a little with each round.
std::string positions(int round) {
  std::string text = "update3DPositions:";
  char entry[160];
  for (int i = 0; i < kSpeakers; ++i) {
    const float x = static_cast<float>((round + i) % 40);
    std::snprintf(entry, sizeof entry, "%d,0,%.1f,2.0,0.0,1.0,0,%d,1,0.0,0.0,0.0,%.2f,1.0,0,", kFirstSpeaker + i, x,
                  kFirstSpeaker + i, 0.5 + 0.01 * (round % 50));
    text += entry;
  }
  return text;
}

// Per-call times of one kind, in nanoseconds, kept without allocating
// while the audio thread runs.
class Samples {
 public:
  explicit Samples(std::size_t capacity) { values_.reserve(capacity); }
  void add(long long ns) {
    if (values_.size() < values_.capacity()) values_.push_back(ns);
  }
  void report(const char* name) {
    if (values_.empty()) {
      std::fprintf(stderr, "  %-44s no calls\n", name);
      return;
    }
    std::sort(values_.begin(), values_.end());
    auto at = [&](double q) { return values_[static_cast<std::size_t>(q * static_cast<double>(values_.size() - 1))]; };
    std::fprintf(stderr, "  %-44s %8zu calls  median %7.3f us  p99 %8.3f us  longest %9.3f us\n", name,
                 values_.size(), at(0.5) / 1000.0, at(0.99) / 1000.0, values_.back() / 1000.0);
  }

 private:
  std::vector<long long> values_;
};

template <typename Call>
long long timed(Call call) {
  const auto start = Clock::now();
  call();
  return nanoseconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  const std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  for (const vesk::tools::Argument& argument : arguments) {
    if (argument.option) kUsage.unknownOption(argument);
  }
  if (arguments.size() > 1) kUsage.fail("takes at most one SECONDS");
  if (arguments.size() == 1) seconds = kUsage.number(arguments[0].text, 1, "SECONDS");

  const std::filesystem::path logPath = std::filesystem::temp_directory_path() / "vesk-bench-audiothread.log";
  auto log = std::make_unique<vesk::LogFile>(logPath.c_str());
  vesk::setProcessLog(log.get());
  vesk::sim::FakeHost fakeHost;
  fakeHost.setConnection(9);
  fakeHost.setOwnClientId(1);
  vesk::host = fakeHost.table();
  vesk::sim::resetEngine();
  vesk::EngineApi engineApi = vesk::sim::simulatedEngineApi();
  engineApi.Channel_GetWaveData = &markedGetWaveData;
  vesk::useEngineApiForTesting(&engineApi);
  FMOD::System* system = vesk::sim::createSystem();
  fakeHost.setAudioSystem(system);
  auto manager = std::make_unique<vesk::Ts3CommManager>(std::chrono::hours(24));
  vesk::setDataManager(manager.get());
  {
    vesk::Player& local = *manager->getLocalPlayer();
    std::lock_guard<vesk::Player> guard(local);
    local.alive = 1;
    local.frequencies = {kRadioFrequency};
  }

  std::string list = "setPlayerList:";
  for (int i = 0; i < kSpeakers; ++i) list += std::to_string(kFirstSpeaker + i) + ",";
  run(list.c_str(), &vesk::rpc_setPlayerList);
  run(positions(0).c_str(), &vesk::rpc_update3DPositions);

  // Each speaker's live voice channel; the audio thread takes one to end
  // it, the voice client's event thread hands over the next.
  std::array<std::atomic<FMOD_CHANNEL*>, kSpeakers> voices{};
  auto newVoice = [&](int i) {
    FMOD::Channel* channel = vesk::sim::startChannel(system);
    vesk::onSpeakerChannelCreated(9, static_cast<vesk::ClientId>(kFirstSpeaker + i), channel);
    voices[static_cast<std::size_t>(i)] = channel->handle();
  };
  for (int i = 0; i < kSpeakers; ++i) {
    newVoice(i);
    const int id = kFirstSpeaker + i;
    const bool radio = i % 2 == 1;
    if (radio) run(("tsRadioUpdate:" + std::to_string(id) + ",100,1,R,1.0,").c_str(), &vesk::rpc_tsRadioUpdate);
    run(("tsTalkingUpdate:" + std::to_string(id) + (radio ? ",1," : ",0,")).c_str(), &vesk::rpc_tsTalkingUpdate);
  }
  FMOD_CHANNEL* stranger = vesk::sim::startChannel(system)->handle();

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPositionThreads; ++t) {
    threads.emplace_back([&, t] {
      auto next = Clock::now() + t * kPositionPeriod / kPositionThreads;
      for (int round = t; !stop; ++round) {
        std::this_thread::sleep_until(next);
        next += kPositionPeriod;
        run(positions(round).c_str(), &vesk::rpc_update3DPositions);
      }
    });
  }
  threads.emplace_back([&] {  // the voice client's event thread
    while (!stop) {
      std::this_thread::sleep_for(kHostPeriod);
      for (int i = 0; i < kSpeakers; ++i) {
        if (!voices[static_cast<std::size_t>(i)].load()) newVoice(i);
      }
    }
  });

  const std::size_t evaluations = static_cast<std::size_t>(seconds) * 1000 / 2 + 16;
  Samples rolloff(evaluations * kSpeakers), strangerRolloff(evaluations), emptyRolloffCall(evaluations),
      waveReads(evaluations);
  Samples end(evaluations / kEvaluationsPerEnd + 16), emptyEnd(evaluations / kEvaluationsPerEnd + 16);
  std::thread audio([&] {
    tAudioThread = true;
    float (*volatile rolloffCallback)(FMOD_CHANNEL*, float) = &vesk::distanceRolloff;
    float (*volatile empty)(FMOD_CHANNEL*, float) = &emptyRolloff;
    FMOD_RESULT (*volatile emptyCallback)(FMOD_CHANNEL*, int, void*, void*) = &emptyChannelCallback;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    auto next = Clock::now();
    for (int round = 0; Clock::now() < until; ++round) {
      std::this_thread::sleep_until(next);
      next += kEvaluationPeriod;
      const float distance = static_cast<float>(round % 90);
      for (auto& voice : voices) {
        if (FMOD_CHANNEL* channel = voice.load()) rolloff.add(timed([&] { rolloffCallback(channel, distance); }));
      }
      strangerRolloff.add(timed([&] { rolloffCallback(stranger, distance); }));
      emptyRolloffCall.add(timed([&] { empty(stranger, distance); }));
      if (FMOD_CHANNEL* channel = voices[0].load()) {
        float samples[1024];
        waveReads.add(timed([&] {
          engineApi.Channel_GetWaveData(channel, samples, 1024, 0);
          engineApi.Channel_GetWaveData(channel, samples, 1024, 1);
        }));
      }
      if (round % kEvaluationsPerEnd != 0) continue;
      auto& voice = voices[static_cast<std::size_t>(round / kEvaluationsPerEnd % kSpeakers)];
      FMOD_CHANNEL* ended = voice.exchange(nullptr);
      if (!ended) continue;
      // The engine's own bookkeeping is not the callback's: read before, done after.
      tAudioThread = false;
      vesk::sim::ChannelState state;
      vesk::sim::channelState(FMOD::Channel::fromHandle(ended), &state);
      tAudioThread = true;
      if (state.callback) {
        end.add(timed([&] { state.callback(ended, FMOD_CHANNEL_CALLBACKTYPE_END, nullptr, nullptr); }));
      }
      emptyEnd.add(timed([&] { emptyCallback(ended, FMOD_CHANNEL_CALLBACKTYPE_END, nullptr, nullptr); }));
      tAudioThread = false;
      vesk::sim::simulatedEngineApi().Channel_Stop(ended);  // gone without calling back again
      tAudioThread = true;
    }
    tAudioThread = false;
  });
  audio.join();
  stop = true;
  for (std::thread& thread : threads) thread.join();

  std::fprintf(stderr, "%d s, %d speakers, %d position threads at 50 Hz\n", seconds, kSpeakers, kPositionThreads);
  rolloff.report("rolloff callback, speaker's channel");
  strangerRolloff.report("rolloff callback, channel not ours (baseline)");
  emptyRolloffCall.report("empty rolloff callback (baseline)");
  waveReads.report("the curve's two wave reads alone (engine)");
  end.report("end callback, speaker's channel");
  emptyEnd.report("empty channel callback (baseline)");
  gPluginWaits.report("in the plugin's code");
  gEngineWaits.report("in the engine's entry points");
  std::fprintf(stderr, "  audio thread's allocations: %ld\n", gAudioAllocations.load());

  {
    std::lock_guard<vesk::PlayerRegistry> guard(vesk::playerRegistry());
    vesk::playerRegistry().clear();
  }
  vesk::withdrawFromEngine();
  vesk::setDataManager(nullptr);
  manager.reset();
  vesk::useEngineApiForTesting(nullptr);
  vesk::setProcessLog(nullptr);
  log.reset();
  std::filesystem::remove(logPath);
  return 0;
}
