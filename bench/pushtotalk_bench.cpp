// Measures push-to-talk through built plugins, each loaded as the voice
// client loads it and connected, one after the other in one run (give the
// previous build first, to compare):
//  - key press -> capture open (host slot 67, input deactivated 0) and
//    release -> capture closed (slot 67, 1), over N presses of the main key
//    made on the system as a user makes them (XTEST on the X server in
//    $DISPLAY; SendInput on Windows), at random moments. Beside each, the
//    same press seen by this program's own keyboard reader: the system's
//    delivery to a reader that waits for it, the floor of the figure;
//  - the CPU time and the wake-ups per second of every thread the plugin
//    started, while connected and idle, with the keyboard reader running
//    and a game connected to the game link.
//
//   vesk_bench_pushtotalk [--presses N] PLUGIN [PLUGIN ...] > /dev/null
//
// Progress and figures go to standard error: standard output carries the
// log's copy of every line the plugins write, as in the voice client.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "plugin/core/ModuleHandle.h"
#include "plugin/pushtotalk/KeyboardManager.h"
#include "standins/keyboard/KeyPresser.h"
#include "bench/ThreadUsage.h"
#include "tools/common/Usage.h"
#include "tools/pipeclient/PipeClient.h"
#include "standins/voiceclient/FakeHost.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr vesk::ConnectionHandle kConnection = 1;
constexpr vesk::ClientId kOwnClientId = 7;
constexpr auto kIdleWindow = 5s;
constexpr int kCaptureSlot = 67;

const vesk::tools::Usage kUsage(
    "vesk_bench_pushtotalk", "[--presses N] PLUGIN [PLUGIN ...]",
    "Loads each PLUGIN file in turn as the voice client does, presses its push-to-talk key\n"
    "N times and measures key press -> capture open and release -> capture closed beside\n"
    "this program's own keyboard reader, then the plugin's threads at rest. Give an older\n"
    "build first to compare. Presses keys with XTEST on $DISPLAY (SendInput on Windows).\n"
    "Figures go to standard error, the plugins' log lines to standard output.\n"
    "  --presses N  key presses per plugin (default 200)\n"
    "  --help       this help\n");

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Figures {
  double medianMs = 0;
  double p99Ms = 0;
  double maxMs = 0;
};

Figures summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double fraction) { return samples[static_cast<std::size_t>(fraction * (samples.size() - 1))]; };
  return {at(0.5), at(0.99), samples.back()};
}

// Notes when this program's own keyboard reader sees the pressed key change.
class ReaderClock final : public vesk::KeyChangeListener {
 public:
  void keysChanged(const vesk::KeySnapshot& keys) override {
    const bool down = (keys[vesk::tools::kPressedKey] & vesk::kKeyDown) != 0;
    std::lock_guard<std::mutex> guard(mutex_);
    if (down != down_) {
      down_ = down;
      at_ = Clock::now();
      ++changes_;
    }
  }
  // When the key last changed, once it changed count times in all.
  bool changedAt(int count, Clock::time_point* at) const {
    std::lock_guard<std::mutex> guard(mutex_);
    *at = at_;
    return changes_ >= count;
  }

 private:
  mutable std::mutex mutex_;
  bool down_ = false;
  Clock::time_point at_;
  int changes_ = 0;
};

template <typename Function>
Function entry(const vesk::platform::DynamicLibrary& library, const char* name) {
  auto function = reinterpret_cast<Function>(library.symbol(name));
  if (!function) fail(std::string(name) + " is not exported");
  return function;
}

void send(vesk::tools::PipeClient& game, const std::string& text) {
  if (!game.send(text)) fail("the game link failed at " + text);
}

// Answers come in order: once this one is here, everything before it was handled.
void sync(vesk::tools::PipeClient& game) {
  send(game, "getPluginVersion:");
  std::string reply;
  if (game.receive(&reply, 30s) != vesk::tools::PipeClient::Receive::Message) fail("no answer from the game link");
}

struct Latencies {
  Figures press, release, readerPress, readerRelease;
};

Latencies measureLatencies(vesk::sim::FakeHost& host, vesk::tools::PipeClient& game, vesk::tools::KeyPresser& presser,
                           const ReaderClock& reader, int& readerChanges, int presses) {
  std::vector<double> press, release, readerPress, readerRelease;
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> pauseMs(20, 120);  // no fixed phase against any polling period
  for (int i = 0; i < presses; ++i) {
    send(game, "ping:");  // the keep-alive: the watchdog would clear the main key
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
    host.clearCalls();
    for (bool down : {true, false}) {
      const auto begin = Clock::now();
      if (!presser.press(down)) fail("the system did not take the key event");
      if (!host.waitForCalls(kCaptureSlot, down ? 1 : 2, 5s)) fail("the capture did not follow the key");
      const auto captured = Clock::now();
      Clock::time_point seen;
      while (!reader.changedAt(readerChanges + 1, &seen)) std::this_thread::sleep_for(1ms);
      ++readerChanges;
      (down ? press : release).push_back(msBetween(begin, captured));
      (down ? readerPress : readerRelease).push_back(msBetween(begin, seen));
      if (down) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
    }
  }
  return {summarise(press), summarise(release), summarise(readerPress), summarise(readerRelease)};
}

void printIdle(const std::map<unsigned long, vesk::tools::ThreadCost>& threads, double seconds) {
  vesk::tools::ThreadCost total;
  for (const auto& [thread, cost] : threads) {
    std::fprintf(stderr, "    thread %-8lu %8.4f ms CPU per second, ", thread, cost.cpuSeconds * 1000 / seconds);
    if (cost.wakeups < 0) {
      std::fprintf(stderr, "wake-ups not counted by this system\n");
    } else {
      std::fprintf(stderr, "%7.1f wake-ups per second\n", static_cast<double>(cost.wakeups) / seconds);
    }
    total.cpuSeconds += cost.cpuSeconds;
    total.wakeups = total.wakeups < 0 || cost.wakeups < 0 ? -1 : total.wakeups + cost.wakeups;
  }
  std::fprintf(stderr, "    all %zu threads: %.4f ms CPU per second (%.4f %% of a core)", threads.size(),
               total.cpuSeconds * 1000 / seconds, total.cpuSeconds * 100 / seconds);
  if (total.wakeups >= 0) std::fprintf(stderr, ", %.1f wake-ups per second", static_cast<double>(total.wakeups) / seconds);
  std::fprintf(stderr, "\n");
}

void benchPlugin(const std::string& path, vesk::sim::FakeHost& host, vesk::tools::KeyPresser* presser,
                 const ReaderClock& reader, int& readerChanges, int presses) {
  std::fprintf(stderr, "%s\n", path.c_str());
  vesk::tools::ThreadUsage usage;  // every thread from here on is the plugin's
  vesk::platform::DynamicLibrary plugin;
  if (!plugin.open(path)) fail("cannot load " + path + ": " + plugin.error());
  entry<void (*)(const vesk::HostFunctionTable)>(plugin, "ts3plugin_setFunctionPointers")(host.table());
  host.setConnection(kConnection);
  host.setOwnClientId(kOwnClientId);
  entry<int (*)()>(plugin, "ts3plugin_init")();  // connects at once: the host is connected
  {
    vesk::tools::PipeClient game;
    std::string error;
    for (int attempt = 0; !game.connect(&error); ++attempt) {
      if (attempt == 100) fail(error);
      std::this_thread::sleep_for(10ms);
    }
    // A selected radio, so that the capture opens; F12 as the main key.
    send(game, "radioUpdate:100,1,RADIO-ALPHA,1.0,");
    send(game, "setPushToTalkKey:" + std::to_string(vesk::tools::kPressedKey) + ",");
    sync(game);

    if (presser) {
      Latencies figures = measureLatencies(host, game, *presser, reader, readerChanges, presses);
      std::fprintf(stderr, "  %d presses                     median      p99      max\n", presses);
      auto row = [](const char* what, const Figures& f) {
        std::fprintf(stderr, "  %-26s %8.2f ms %6.2f ms %6.2f ms\n", what, f.medianMs, f.p99Ms, f.maxMs);
      };
      row("press -> capture open", figures.press);
      row("  this program's reader", figures.readerPress);
      row("release -> capture closed", figures.release);
      row("  this program's reader", figures.readerRelease);
      std::fprintf(stderr, "  plugin / reader, median:   %8.2f x (press) %6.2f x (release)\n",
                   figures.press.medianMs / figures.readerPress.medianMs,
                   figures.release.medianMs / figures.readerRelease.medianMs);
    } else {
      std::fprintf(stderr, "  no key can be pressed here: latency not measured\n");
    }

    send(game, "ping:");
    sync(game);
    std::this_thread::sleep_for(200ms);
    std::fprintf(stderr, "  idle, connected, a game on the game link, for %lld s:\n",
                 static_cast<long long>(kIdleWindow.count()));
    const auto begin = Clock::now();
    usage.start();
    std::this_thread::sleep_for(kIdleWindow);
    auto threads = usage.stopByThread();
    printIdle(threads, std::chrono::duration<double>(Clock::now() - begin).count());
  }
  entry<void (*)()>(plugin, "ts3plugin_shutdown")();
}

}  // namespace

int main(int argc, char** argv) {
  int presses = 200;
  std::vector<std::string> plugins;
  const std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!arguments[i].option) {
      plugins.push_back(std::filesystem::absolute(arguments[i].text).string());
    } else if (arguments[i].text == "--presses") {
      presses = kUsage.optionNumber(arguments, i, 1);
    } else {
      kUsage.unknownOption(arguments[i]);
    }
  }
  if (plugins.empty()) kUsage.fail("needs at least one PLUGIN");

  // The plugins write vesk.log into the working folder.
  auto folder = std::filesystem::temp_directory_path() / "vesk-bench-pushtotalk";
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);

  std::unique_ptr<vesk::tools::KeyPresser> presser = vesk::tools::openKeyPresser();
  vesk::setModuleHandle(vesk::tools::programModule());
  ReaderClock readerClock;
  vesk::KeyboardManager reader;
  reader.setChangeListener(&readerClock);
  if (presser && !reader.isRunning()) fail("this program cannot read the keyboard");
  int readerChanges = 0;

  vesk::sim::FakeHost host;
  for (const std::string& plugin : plugins) benchPlugin(plugin, host, presser.get(), readerClock, readerChanges, presses);
  reader.setChangeListener(nullptr);
  return 0;
}
