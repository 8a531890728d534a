// Measures the game link over the real transport, in one run:
//  - the round trip of "getPluginVersion:" through the plugin's pipe server
//    and over the bare transport (an echo server on the same pipe), with
//    their ratio. The bare echo runs twice: reading without ever waiting,
//    and waiting for each message like the plugin; the faster of the two is
//    the baseline (on Linux the busy one, under Wine the waiting one);
//  - the same round trips through the game client library (composing,
//    sending, receiving and parsing the text), beside the bare transport's
//    against the same echo: what the library adds;
//  - the CPU time and the wake-ups (voluntary context switches) per second
//    of the pipe server's threads while a client is connected and idle,
//    while no client is connected, and while no client is connected with
//    the loopback bridge for games under Wine turned off (Linux);
//  - the throughput of position updates: "update3DPositions" messages of 64
//    entries sent as fast as the link takes them, through the plugin and to
//    the bare echo (which reads them and drops them), and offered to the
//    plugin at 10,000 a second.
//
//   vesk_bench_gamelink [ROUND_TRIPS] > /dev/null      (default 2000)
//
// Through the loopback bridge, a Windows build under Wine against native
// servers (bench/bridge-wine.sh runs all three):
//   vesk_bench_gamelink --echo                   (Linux) the bare transport:
//       an echo on the game link's endpoint in $XDG_RUNTIME_DIR, whose
//       bridge hands back every text unhandled; serves until stopped
//   vesk_bench_gamelink.exe --bridge ECHO_RUNTIME [ROUND_TRIPS]   (under
//       Wine) round trips of "getPluginVersion:" to the plugin of the voice
//       client whose $XDG_RUNTIME_DIR this process has, then to the echo
//       whose runtime folder (a Unix path) is given, with their ratio
//
// Progress and figures go to standard error: standard output carries the
// log's copy of every line the plugin writes, as in the voice client.

#include <vesk/gameclient.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/LogFile.h"
#include "plugin/gamelink/PipeAddress.h"
#include "plugin/gamelink/PipeEndpoint.h"
#include "plugin/gamelink/PipeServer.h"
#include "plugin/players/PlayerProcedures.h"
#include "plugin/players/PlayerRegistry.h"
#include "plugin/players/ServerProcedures.h"
#include "bench/ThreadUsage.h"
#include "tools/common/Usage.h"
#include "tools/pipeclient/PipeClient.h"
#include "standins/voiceclient/FakeHost.h"

namespace {

using vesk::tools::PipeClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPositionEntries = 64;
constexpr int kPacedRate = 10000;
constexpr int kFloodMessages = 20000;
constexpr auto kIdleWindow = 3s;
constexpr const char* kPositionsProcedure = "update3DPositions";

const vesk::tools::Usage kUsage(
    "vesk_bench_gamelink", "[--echo | --bridge ECHO_RUNTIME] [ROUND_TRIPS]",
    "Measures the game link: round trips of getPluginVersion through the plugin and over the\n"
    "bare transport (ROUND_TRIPS of each, default 2000), the pipe server's threads at rest,\n"
    "and the throughput of position updates. Figures go to standard error, the plugin's log\n"
    "lines to standard output.\n"
    "  --echo                       serve the bare transport's echo in $XDG_RUNTIME_DIR until stopped\n"
    "  --bridge ECHO_RUNTIME        under Wine: round trips through the loopback bridge to the native\n"
    "                               plugin, then to the echo serving in ECHO_RUNTIME\n"
    "  --help  this help\n");

// The procedures the throughput part measures: the game's own handlers.
// The player list sent first makes the 64 clients known, so that every
// entry is stored in its record (none talks: no playback is touched).
const char* const kPositionsHandler = "the plugin's handler, 64 known players";
std::vector<vesk::ProcedureEntry> throughputProcedures() {
  return {{"setPlayerList", &vesk::rpc_setPlayerList}, {kPositionsProcedure, &vesk::rpc_update3DPositions}};
}

std::string playerListMessage() {
  std::string text = "setPlayerList:";
  for (int id = 1; id <= kPositionEntries; ++id) text += std::to_string(id) + ",";
  return text;
}

std::string positionsMessage() {
  std::string text = std::string(kPositionsProcedure) + ":";
  char entry[128];
  for (int id = 1; id <= kPositionEntries; ++id) {
    std::snprintf(entry, sizeof entry, "%d,0,%f,%f,%f,%f,0,", id, 1234.5 + id, 2345.25 - id, 12.125 * id, 0.8);
    text += entry;
  }
  return text;
}

struct Figures {
  double medianUs = 0;
  double p99Us = 0;
};

Figures summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double fraction) { return samples[static_cast<std::size_t>(fraction * (samples.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

void expectAnswer(PipeClient& client) {
  std::string reply;
  if (client.receive(&reply, 30s) != PipeClient::Receive::Message) fail("no answer from the game link");
}

// Round trips of one request; exits when the link fails.
Figures roundTrips(PipeClient& client, int count) {
  std::vector<double> samples;
  for (int i = -count / 10; i < count; ++i) {  // the first tenth warms up
    auto start = Clock::now();
    if (!client.send("getPluginVersion:")) fail("a round trip failed");
    expectAnswer(client);
    if (i >= 0) samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return summarise(std::move(samples));
}

// Sends the position updates as fast as the link takes them; the answer to
// the getPluginVersion after them comes once every one of them was read,
// since messages are handled in order.
double flood(PipeClient& client) {
  std::string positions = positionsMessage();
  auto start = Clock::now();
  for (int i = 0; i < kFloodMessages; ++i) {
    if (!client.send(positions)) fail("a position update failed");
  }
  if (!client.send("getPluginVersion:")) fail("a round trip failed");
  expectAnswer(client);
  return kFloodMessages / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Paced {
  double handledRate = 0;
  double slowestWriteUs = 0;
  double lastAnswerUs = 0;
};

// Offers position updates at kPacedRate for a second: the game's writes do
// not wait when the plugin keeps up, and the last one is handled at once.
Paced paced(PipeClient& client) {
  std::string positions = positionsMessage();
  auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kPacedRate));
  Paced figures;
  auto start = Clock::now();
  for (int i = 0; i < kPacedRate; ++i) {
    while (Clock::now() < start + i * interval) std::this_thread::yield();
    auto before = Clock::now();
    if (!client.send(positions)) fail("a position update failed");
    figures.slowestWriteUs =
        std::max(figures.slowestWriteUs, std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
  auto lastWrite = Clock::now();
  if (!client.send("getPluginVersion:")) fail("a round trip failed");
  expectAnswer(client);
  auto end = Clock::now();
  figures.handledRate = kPacedRate / std::chrono::duration<double>(end - start).count();
  figures.lastAnswerUs = std::chrono::duration<double, std::micro>(end - lastWrite).count();
  return figures;
}

// Round trips of one request through the game client library, polling as
// a game's frame loop would, without pings (an echo would answer them).
Figures libraryRoundTrips(int count) {
  vesk_gc_options options;
  vesk_gc_options_init(&options);
  options.ping_interval_ms = 0;
  vesk_gc_client* client = nullptr;
  if (vesk_gc_create(&client, &options) != VESK_GC_OK || vesk_gc_connect(client, 1000) != VESK_GC_OK) {
    fail("the game client library cannot connect");
  }
  std::vector<double> samples;
  vesk_gc_event event;
  for (int i = -count / 10; i < count; ++i) {  // the first tenth warms up
    auto start = Clock::now();
    if (vesk_gc_send(client, "getPluginVersion", nullptr, 0) != VESK_GC_OK ||
        vesk_gc_receive(client, &event, 30000) != VESK_GC_OK || event.type != VESK_GC_EVENT_TEXT) {
      fail("a round trip through the library failed");
    }
    if (i >= 0) samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  vesk_gc_close(client);
  return summarise(std::move(samples));
}

void connect(PipeClient& client) {
  std::string error;
  for (int attempt = 0; !client.connect(&error); ++attempt) {
    if (attempt == 100) fail(error.c_str());
    std::this_thread::sleep_for(10ms);
  }
}

struct Idle {
  double cpuMsPerSecond = 0;
  double wakeupsPerSecond = 0;  // negative: not counted here
};

Idle idleCost(vesk::tools::ThreadUsage& usage, const char* what) {
  std::fprintf(stderr, "idle, %s, for %lld s\n", what, static_cast<long long>(kIdleWindow.count()));
  auto wallStart = Clock::now();
  usage.start();
  std::this_thread::sleep_for(kIdleWindow);
  vesk::tools::ThreadCost cost = usage.stop();
  double seconds = std::chrono::duration<double>(Clock::now() - wallStart).count();
  return {cost.cpuSeconds * 1000 / seconds, static_cast<double>(cost.wakeups) / seconds};
}

struct PluginFigures {
  Figures roundTrip;
  Figures libraryRoundTrip;
  Idle withClient;
  Idle withoutClient;
  Idle withoutBridge;
  double floodRate = 0;
  Paced paced;
};

PluginFigures benchPlugin(int count) {
  vesk::ProcedureRegistry registry;
  registry.addProcedure(
      std::make_unique<vesk::ProcedureEntry>(vesk::ProcedureEntry{"getPluginVersion", &vesk::rpc_getPluginVersion}));
  for (const vesk::ProcedureEntry& entry : throughputProcedures()) {
    registry.addProcedure(std::make_unique<vesk::ProcedureEntry>(entry));
  }
  vesk::setProcedureRegistry(&registry);
  vesk::tools::ThreadUsage usage;  // every thread from here on is the server's
  PluginFigures figures;
  {
    vesk::PipeServer server;
    server.openMessageSource();

    PipeClient client;
    connect(client);
    std::fprintf(stderr, "round trips through the plugin\n");
    figures.roundTrip = roundTrips(client, count);
    figures.withClient = idleCost(usage, "one client connected");

    client.close();
    while (server.isConnected()) std::this_thread::sleep_for(10ms);
    figures.withoutClient = idleCost(usage, "no client");

    connect(client);
    std::fprintf(stderr, "position updates through the plugin\n");
    if (!client.send(playerListMessage())) fail("the player list failed");
    figures.floodRate = flood(client);
    figures.paced = paced(client);
    client.close();

    while (server.isConnected()) std::this_thread::sleep_for(10ms);
    std::fprintf(stderr, "round trips through the game client library and the plugin\n");
    figures.libraryRoundTrip = libraryRoundTrips(count);
  }
  // The same at rest, the loopback bridge turned off as a user may.
  putenv(const_cast<char*>("VESK_GAME_LINK_BRIDGE=0"));
  {
    vesk::PipeServer server;
    server.openMessageSource();
    figures.withoutBridge = idleCost(usage, "no client, no bridge");
  }
  putenv(const_cast<char*>("VESK_GAME_LINK_BRIDGE=1"));
  vesk::setProcedureRegistry(nullptr);
  std::lock_guard<vesk::PlayerRegistry> guard(vesk::playerRegistry());
  vesk::playerRegistry().clear();
  return figures;
}

struct BareFigures {
  Figures roundTrip;
  Figures libraryRoundTrip;
  double floodRate = 0;
};

std::unique_ptr<vesk::PipeEndpoint> echoEndpoint() {
  std::unique_ptr<vesk::PipeEndpoint> pipe;
  while (!(pipe = vesk::createPipeEndpoint().endpoint)) std::this_thread::sleep_for(100ms);
  return pipe;
}

// Answers each request with its own bytes and reads the position updates
// without handling them, one client after the other, until interrupted.
void serveEcho(vesk::PipeEndpoint& pipe, bool busy) {
  while (pipe.waitForClient() == vesk::PipeEndpoint::Client::Connected) {
    for (;;) {
      auto read = pipe.read(busy ? 0ms : 10s);
      if (read.status == vesk::PipeEndpoint::ReadStatus::Interrupted) return;
      if (read.status == vesk::PipeEndpoint::ReadStatus::Gone) break;
      if (read.status != vesk::PipeEndpoint::ReadStatus::Message ||
          std::strncmp(read.data, kPositionsProcedure, std::strlen(kPositionsProcedure)) == 0) {
        continue;
      }
      unsigned error = 0;
      if (pipe.write(read.data, read.length, &error) == vesk::PipeEndpoint::WriteStatus::Stalled) {
        pipe.finishWrite(&error);
      }
    }
    pipe.disconnect();
  }
}

// The bare transport: an echo server on the same pipe endpoint that answers
// each request with its own bytes and reads the position updates without
// handling them. A busy echo never waits between messages (so no wake-up);
// a waiting one waits for each, as the plugin does.
BareFigures benchBare(int count, bool busy) {
  std::unique_ptr<vesk::PipeEndpoint> pipe = echoEndpoint();
  // Serves one client after the other: the bare client, then the library.
  std::thread echo([&] { serveEcho(*pipe, busy); });

  BareFigures figures;
  PipeClient client;
  connect(client);
  std::fprintf(stderr, "round trips and position updates over the bare transport, %s echo\n",
               busy ? "busy" : "waiting");
  figures.roundTrip = roundTrips(client, count);
  figures.floodRate = flood(client);
  client.close();
  std::fprintf(stderr, "round trips through the game client library over the bare transport, %s echo\n",
               busy ? "busy" : "waiting");
  figures.libraryRoundTrip = libraryRoundTrips(count);
  pipe->interrupt();
  echo.join();
  return figures;
}

// Round trips from under Wine through the loopback bridge: to the native
// plugin of this process's $XDG_RUNTIME_DIR, then to the echo serving in
// echoRuntime; both reached by the same client code, the plugin's pipe
// absent from this Wine.
int benchBridge(const std::string& echoRuntime, int count) {
  PipeClient client;
  connect(client);
  std::fprintf(stderr, "round trips through the bridge to the plugin\n");
  Figures plugin = roundTrips(client, count);
  client.close();
  static std::string runtime;  // the environment keeps the text itself
  runtime = "XDG_RUNTIME_DIR=" + echoRuntime;
  putenv(runtime.data());
  connect(client);
  std::fprintf(stderr, "round trips through the bridge to the bare echo\n");
  Figures bare = roundTrips(client, count);
  client.close();
  std::fprintf(stderr, "game link through the loopback bridge, from under Wine, %d round trips each\n", count);
  std::fprintf(stderr, "  round trip                        median        p99\n");
  std::fprintf(stderr, "  getPluginVersion, plugin     %8.1f us %8.1f us\n", plugin.medianUs, plugin.p99Us);
  std::fprintf(stderr, "  bare transport, echo         %8.1f us %8.1f us\n", bare.medianUs, bare.p99Us);
  std::fprintf(stderr, "  plugin / bare                %8.2f x  %8.2f x\n", plugin.medianUs / bare.medianUs,
               plugin.p99Us / bare.p99Us);
  return 0;
}

// Serves the bare transport's echo in $XDG_RUNTIME_DIR until the process is stopped.
int serveEchoUntilStopped() {
  std::unique_ptr<vesk::PipeEndpoint> pipe = echoEndpoint();
  std::fprintf(stderr, "echo serving on %s\n", vesk::pipeAddress().c_str());
  serveEcho(*pipe, false);
  return 0;
}

void printIdle(const char* what, const Idle& idle) {
  std::fprintf(stderr, "  %-22s %8.3f ms CPU per second (%.3f %% of a core), ", what, idle.cpuMsPerSecond,
              idle.cpuMsPerSecond / 10);
  if (idle.wakeupsPerSecond < 0) {
    std::fprintf(stderr, "wake-ups not counted by this system, whose thread times advance in ticks of 10 to 16 ms\n");
  } else {
    std::fprintf(stderr, "%.1f wake-ups per second\n", idle.wakeupsPerSecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int count = 2000;
  bool echo = false;
  std::string echoRuntime;  // --bridge
  std::vector<std::string> counts;
  const std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const vesk::tools::Argument& argument = arguments[i];
    if (!argument.option) {
      counts.push_back(argument.text);
    } else if (argument.text == "--echo") {
      echo = true;
    } else if (argument.text == "--bridge") {
      if (i + 1 >= arguments.size()) kUsage.fail("--bridge needs the echo's runtime folder");
      echoRuntime = arguments[++i].text;
    } else {
      kUsage.unknownOption(argument);
    }
  }
  if (counts.size() > 1) {
    kUsage.fail("takes at most one ROUND_TRIPS, not " + std::to_string(counts.size()) + " arguments");
  }
  if (counts.size() == 1) count = kUsage.number(counts[0], 1, "ROUND_TRIPS");
  auto logDir = std::filesystem::temp_directory_path() / "vesk-bench";
  std::filesystem::create_directories(logDir);
  vesk::LogFile log((logDir / "vesk.log").string().c_str());
  vesk::setProcessLog(&log);
  vesk::sim::FakeHost host;  // the player records the player list makes talk to the voice client
  vesk::host = host.table();
  if (echo) return serveEchoUntilStopped();
  if (!echoRuntime.empty()) return benchBridge(echoRuntime, count);

  PluginFigures plugin = benchPlugin(count);
  BareFigures busy = benchBare(count, true);
  BareFigures waiting = benchBare(count, false);
  vesk::setProcessLog(nullptr);

  Figures bare{std::min(busy.roundTrip.medianUs, waiting.roundTrip.medianUs),
               std::min(busy.roundTrip.p99Us, waiting.roundTrip.p99Us)};
  std::fprintf(stderr, "game link over %s, %d round trips each\n", vesk::pipeAddress().c_str(), count);
  std::fprintf(stderr, "  round trip                        median        p99\n");
  std::fprintf(stderr, "  getPluginVersion, plugin     %8.1f us %8.1f us\n", plugin.roundTrip.medianUs, plugin.roundTrip.p99Us);
  std::fprintf(stderr, "  bare transport, busy echo    %8.1f us %8.1f us\n", busy.roundTrip.medianUs, busy.roundTrip.p99Us);
  std::fprintf(stderr, "  bare transport, waiting echo %8.1f us %8.1f us\n", waiting.roundTrip.medianUs,
              waiting.roundTrip.p99Us);
  std::fprintf(stderr, "  plugin / faster bare         %8.2f x  %8.2f x\n", plugin.roundTrip.medianUs / bare.medianUs,
              plugin.roundTrip.p99Us / bare.p99Us);
  std::fprintf(stderr, "  game client library, plugin  %8.1f us %8.1f us\n", plugin.libraryRoundTrip.medianUs,
               plugin.libraryRoundTrip.p99Us);
  for (const auto& [echo, figures] : {std::pair{"busy", busy}, std::pair{"waiting", waiting}}) {
    std::fprintf(stderr, "  game client library, %-7s %8.1f us %8.1f us: adds %+.2f us (median) to the bare transport, "
                 "%.3f x\n", echo, figures.libraryRoundTrip.medianUs, figures.libraryRoundTrip.p99Us,
                 figures.libraryRoundTrip.medianUs - figures.roundTrip.medianUs,
                 figures.libraryRoundTrip.medianUs / figures.roundTrip.medianUs);
  }
  std::fprintf(stderr, "pipe server threads while idle, %lld s each (the watchdog's tick is 0.5 wake-ups per second):\n",
              static_cast<long long>(kIdleWindow.count()));
  printIdle("one client connected", plugin.withClient);
  printIdle("no client", plugin.withoutClient);
  printIdle("no client, no bridge", plugin.withoutBridge);
  std::fprintf(stderr, "%s, %d entries (%zu bytes), handler: %s\n", kPositionsProcedure, kPositionEntries,
              positionsMessage().size(), kPositionsHandler);
  std::fprintf(stderr, "  as fast as the link takes them, %d messages: plugin %.0f per second; bare transport %.0f (busy), "
              "%.0f (waiting)\n",
              kFloodMessages, plugin.floodRate, busy.floodRate, waiting.floodRate);
  std::fprintf(stderr, "  offered at %d per second: handled %.0f per second, slowest game write %.1f us, last handled %.1f us "
              "after its write\n",
              kPacedRate, plugin.paced.handledRate, plugin.paced.slowestWriteUs, plugin.paced.lastAnswerUs);
  return 0;
}
