// Measures the game link over the real transport, in one run:
//  - the round trip of "getPluginVersion:" through the plugin's pipe server,
//    and over the bare transport with an echo server that reads without
//    ever waiting (the transport's own cost), with their ratio;
//  - the CPU time and the wake-ups (voluntary context switches) per second
//    of the pipe server's threads while a client is connected and idle, and
//    while no client is connected;
//  - the throughput of position updates: "update3DPositions" messages of 64
//    entries sent as fast as the link takes them, and at 10,000 a second.
//
//   vesk_bench_gamelink [round trips, default 2000]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/StopSignal.h"
#include "plugin/core/LogFile.h"
#include "plugin/gamelink/PipeAddress.h"
#include "plugin/gamelink/PipeEndpoint.h"
#include "plugin/gamelink/PipeServer.h"
#include "plugin/players/ServerProcedures.h"
#include "tools/bench/ThreadUsage.h"
#include "tools/pipeclient/PipeClient.h"

namespace {

using vesk::tools::PipeClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPositionEntries = 64;
constexpr int kPacedRate = 10000;
constexpr auto kIdleWindow = 3s;

// The procedures the throughput part measures, registered by name. Until
// the position handler exists, a stand-in reads every parameter of every
// entry the way it does; switching to the real handlers is a change of
// these rows (the player list makes the 64 clients known to them).
int readPositionEntries(vesk::MessageServer*, vesk::Message* message);
const char* const kPositionsHandler = "stand-in that reads the 64 x 7 parameters";
std::vector<vesk::ProcedureEntry> throughputProcedures() {
  return {{"update3DPositions", &readPositionEntries}};
}

std::atomic<long long> gPositionSink{0};  // keeps the stand-in's reading from being optimised away

int readPositionEntries(vesk::MessageServer*, vesk::Message* message) {
  auto integer = [message](unsigned i) { return std::strtol(message->getParameter(i), nullptr, 10); };
  auto real = [message](unsigned i) { return static_cast<float>(std::strtod(message->getParameter(i), nullptr)); };
  double sink = 0;
  for (unsigned i = 0; i + 7 <= message->getParameterCount(); i += 7) {
    // client id, kind, a, b, c, direct volume, hold
    sink += integer(i) + integer(i + 1) + real(i + 2) + real(i + 3) + real(i + 4) + real(i + 5) + integer(i + 6);
  }
  gPositionSink += static_cast<long long>(sink);
  return 1;
}

std::string playerListMessage() {
  std::string text = "setPlayerList:";
  for (int id = 1; id <= kPositionEntries; ++id) text += std::to_string(id) + ",";
  return text;
}

std::string positionsMessage() {
  std::string text = "update3DPositions:";
  char entry[128];
  for (int id = 1; id <= kPositionEntries; ++id) {
    std::snprintf(entry, sizeof entry, "%d,0,%f,%f,%f,%f,0,", id, 1234.5 + id, 2345.25 - id, 12.125 * id, 0.8);
    text += entry;
  }
  return text;
}

struct Figures {
  double medianUs;
  double p99Us;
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
  if (client.receive(&reply, 10s) != PipeClient::Receive::Message) fail("no answer from the game link");
}

// Round trips of one request; exits when the link fails.
std::vector<double> roundTrips(PipeClient& client, const std::string& request, int count) {
  std::vector<double> samples;
  for (int i = -count / 10; i < count; ++i) {  // the first tenth warms up
    auto start = Clock::now();
    if (!client.send(request)) fail("a round trip failed");
    expectAnswer(client);
    if (i >= 0) samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return samples;
}

void connect(PipeClient& client) {
  std::string error;
  for (int attempt = 0; !client.connect(&error); ++attempt) {
    if (attempt == 100) fail(error.c_str());
    std::this_thread::sleep_for(10ms);
  }
}

struct IdleFigures {
  double cpuMsPerSecond = 0;
  double wakeupsPerSecond = 0;  // negative: not counted here
};

IdleFigures idleCost(vesk::tools::ThreadUsage& usage, const char* what) {
  std::fprintf(stderr, "idle, %s, for %lld s\n", what, static_cast<long long>(kIdleWindow.count()));
  auto wallStart = Clock::now();
  usage.start();
  std::this_thread::sleep_for(kIdleWindow);
  vesk::tools::ThreadCost cost = usage.stop();
  double seconds = std::chrono::duration<double>(Clock::now() - wallStart).count();
  return {cost.cpuSeconds * 1000 / seconds, static_cast<double>(cost.wakeups) / seconds};
}

struct Throughput {
  int floodMessages = 0;
  double floodRate = 0;
  double pacedRate = 0;
  double slowestWriteUs = 0;
  double lastAnswerUs = 0;
};

// Sends the messages as fast as the link takes them; the answer to the
// getPluginVersion after them comes once every one of them was handled,
// since the listen thread handles messages in order.
double flood(PipeClient& client, const std::string& message, int count) {
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!client.send(message)) fail("a position update failed");
  }
  client.send("getPluginVersion:");
  expectAnswer(client);
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// Offers the messages at kPacedRate for a second: the game's writes must not
// wait and the last one must be handled at once.
void paced(PipeClient& client, const std::string& message, Throughput* figures) {
  auto start = Clock::now();
  auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kPacedRate));
  double slowest = 0;
  for (int i = 0; i < kPacedRate; ++i) {
    while (Clock::now() < start + i * interval) std::this_thread::yield();
    auto before = Clock::now();
    if (!client.send(message)) fail("a position update failed");
    slowest = std::max(slowest, std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
  auto lastWrite = Clock::now();
  client.send("getPluginVersion:");
  expectAnswer(client);
  auto end = Clock::now();
  figures->pacedRate = kPacedRate / std::chrono::duration<double>(end - start).count();
  figures->slowestWriteUs = slowest;
  figures->lastAnswerUs = std::chrono::duration<double, std::micro>(end - lastWrite).count();
}

struct PluginFigures {
  Figures roundTrip;
  IdleFigures withClient;
  IdleFigures withoutClient;
  Throughput throughput;
};

PluginFigures benchPlugin(int count) {
  vesk::ProcedureRegistry registry;
  registry.addProcedure(std::make_unique<vesk::ProcedureEntry>(
      vesk::ProcedureEntry{"getPluginVersion", &vesk::rpc_getPluginVersion}));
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
    figures.roundTrip = summarise(roundTrips(client, "getPluginVersion:", count));
    figures.withClient = idleCost(usage, "one client connected");

    client.close();
    while (server.isConnected()) std::this_thread::sleep_for(10ms);
    figures.withoutClient = idleCost(usage, "no client");

    connect(client);
    std::fprintf(stderr, "position updates\n");
    std::string positions = positionsMessage();
    client.send(playerListMessage());
    figures.throughput.floodMessages = 2 * kPacedRate;
    figures.throughput.floodRate = flood(client, positions, figures.throughput.floodMessages);
    paced(client, positions, &figures.throughput);
    client.close();
  }
  vesk::setProcedureRegistry(nullptr);
  return figures;
}

Figures benchEcho(int count) {
  std::unique_ptr<vesk::PipeEndpoint> pipe;
  while (!(pipe = vesk::createPipeEndpoint())) std::this_thread::sleep_for(100ms);
  vesk::platform::StopSignal stop;
  std::thread echo([&] {
    std::vector<char> buffer(vesk::kPipeMessageCapacity);
    while (!stop.requested()) {
      if (pipe->poll() != vesk::PipeEndpoint::Peer::Connected) continue;
      auto read = pipe->read(buffer.data(), buffer.size());
      unsigned error = 0;
      if (read.status == vesk::PipeEndpoint::ReadStatus::Message) pipe->write(buffer.data(), read.length, &error);
    }
  });

  PipeClient client;
  connect(client);
  std::fprintf(stderr, "round trips over the bare transport\n");
  Figures figures = summarise(roundTrips(client, "getPluginVersion:", count));
  client.close();
  stop.request();
  echo.join();
  return figures;
}

void printIdle(const char* what, const IdleFigures& idle) {
  std::printf("  %-22s %8.3f ms CPU per second (%.3f %% of a core), ", what, idle.cpuMsPerSecond,
              idle.cpuMsPerSecond / 10);
  if (idle.wakeupsPerSecond < 0) {
    std::printf("wake-ups not counted by this system\n");
  } else {
    std::printf("%.1f wake-ups per second\n", idle.wakeupsPerSecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto logDir = std::filesystem::temp_directory_path() / "vesk-bench";
  std::filesystem::create_directories(logDir);
  vesk::LogFile log((logDir / "vesk.log").string().c_str());
  vesk::setProcessLog(&log);

  PluginFigures plugin = benchPlugin(count);
  Figures echo = benchEcho(count);
  vesk::setProcessLog(nullptr);

  std::printf("game link over %s, %d round trips each\n", vesk::pipeAddress().c_str(), count);
  std::printf("  round trip                        median        p99\n");
  std::printf("  getPluginVersion, plugin     %8.1f us %8.1f us\n", plugin.roundTrip.medianUs, plugin.roundTrip.p99Us);
  std::printf("  bare transport, busy echo    %8.1f us %8.1f us\n", echo.medianUs, echo.p99Us);
  std::printf("  plugin / bare                %8.2f x  %8.2f x\n", plugin.roundTrip.medianUs / echo.medianUs,
              plugin.roundTrip.p99Us / echo.p99Us);
  std::printf("pipe server threads while idle, %lld s each (the watchdog's tick is 0.5 wake-ups per second):\n",
              static_cast<long long>(kIdleWindow.count()));
  printIdle("one client connected", plugin.withClient);
  printIdle("no client", plugin.withoutClient);
  const Throughput& throughput = plugin.throughput;
  std::printf("update3DPositions, %d entries (%zu bytes), handler: %s\n", kPositionEntries,
              positionsMessage().size(), kPositionsHandler);
  std::printf("  as fast as the link takes them: %d messages, %.0f messages per second\n", throughput.floodMessages,
              throughput.floodRate);
  std::printf("  offered at %d per second: handled %.0f per second, slowest game write %.1f us, last handled %.1f us "
              "after its write\n",
              kPacedRate, throughput.pacedRate, throughput.slowestWriteUs, throughput.lastAnswerUs);
  return 0;
}
