// Measures the game link over the real transport, in one run:
//  - the round trip of "getPluginVersion:" through the plugin's pipe server;
//  - the raw round trip of the same transport with a plain echo server that
//    polls without sleeping (the transport's own cost);
//  - the CPU time the pipe server's threads use per second while a client is
//    connected and idle.
//
//   vesk_bench_gamelink [round trips, default 2000]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
#include "tools/pipeclient/PipeClient.h"

namespace {

using vesk::tools::PipeClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Figures {
  double medianUs;
  double p99Us;
};

Figures summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double fraction) { return samples[static_cast<std::size_t>(fraction * (samples.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

// Round trips of one request; exits when the link fails.
std::vector<double> roundTrips(PipeClient& client, const std::string& request, int count) {
  std::vector<double> samples;
  for (int i = -count / 10; i < count; ++i) {  // the first tenth warms up
    auto start = Clock::now();
    std::string reply;
    if (!client.send(request) || client.receive(&reply, 2s) != PipeClient::Receive::Message) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      std::exit(1);
    }
    if (i >= 0) samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return samples;
}

void connect(PipeClient& client) {
  std::string error;
  for (int attempt = 0; !client.connect(&error); ++attempt) {
    if (attempt == 100) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(10ms);
  }
}

Figures benchPlugin(int count, double* idleCpuPerSecond) {
  vesk::ProcedureRegistry registry;
  registry.addProcedure(std::make_unique<vesk::ProcedureEntry>(
      vesk::ProcedureEntry{"getPluginVersion", &vesk::rpc_getPluginVersion}));
  vesk::setProcedureRegistry(&registry);
  vesk::PipeServer server;
  server.openMessageSource();

  PipeClient client;
  connect(client);
  Figures figures = summarise(roundTrips(client, "getPluginVersion:", count));

  // The client stays connected and sends nothing; only the server's threads run.
  std::clock_t cpuStart = std::clock();
  auto wallStart = Clock::now();
  std::this_thread::sleep_for(3s);
  double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  *idleCpuPerSecond = cpuSeconds / std::chrono::duration<double>(Clock::now() - wallStart).count();

  client.close();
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
  Figures figures = summarise(roundTrips(client, "getPluginVersion:", count));
  client.close();
  stop.request();
  echo.join();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto logDir = std::filesystem::temp_directory_path() / "vesk-bench";
  std::filesystem::create_directories(logDir);
  vesk::LogFile log((logDir / "vesk.log").string().c_str());
  vesk::setProcessLog(&log);

  double idleCpu = 0;
  Figures plugin = benchPlugin(count, &idleCpu);
  Figures echo = benchEcho(count);
  vesk::setProcessLog(nullptr);

  std::printf("game link over %s, %d round trips each\n", vesk::pipeAddress().c_str(), count);
  std::printf("  getPluginVersion through the plugin: median %8.1f us, p99 %8.1f us\n", plugin.medianUs,
              plugin.p99Us);
  std::printf("  raw transport, busy echo server:     median %8.1f us, p99 %8.1f us\n", echo.medianUs, echo.p99Us);
  std::printf("  plugin threads, client idle:         %.1f ms CPU per second\n", idleCpu * 1000);
  return 0;
}
