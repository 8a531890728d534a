// Measures the distance curve as the audio engine calls it: the built
// plugin library loaded with the simulated engine module, as in the voice
// client, and the engine evaluating the plugin's rolloff callback for a
// known speaker's channel (reads the channel's wave data and queues a log
// line) and for a channel of no speaker (the baseline), in one run. Under
// Wine this compares builds: the 32-bit one runs under emulation.
//
//   vesk_bench_rolloff [EVALUATIONS]   (default 20000 each)
//
// The figures go to standard error, the plugin's log lines to standard
// output.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "standins/audioengine/SimulatedEngineModule.h"
#include "standins/voiceclient/FakeHost.h"
#include "standins/voiceclient/PluginHost.h"
#include "tools/common/Usage.h"
#include "tools/pipeclient/PipeClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr vesk::ConnectionHandle kConnection = 1;
constexpr vesk::ClientId kSpeaker = 5;
constexpr vesk::ClientId kStranger = 9;

const vesk::tools::Usage kUsage(
    "vesk_bench_rolloff", "[EVALUATIONS]",
    "Loads the plugin beside this program with the simulated engine module, as the voice\n"
    "client does, and times the engine's evaluations of the plugin's distance curve for a\n"
    "known speaker's channel against a channel of no speaker, EVALUATIONS each (default\n"
    "20000). Figures go to standard error, the plugin's log lines to standard output.\n"
    "  --help  this help\n");

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "vesk_bench_rolloff: %s\n", what.c_str());
  std::exit(1);
}

// Nanoseconds per evaluation of the channel, over the distances 0 to 90 m.
double timeEvaluations(vesk::sim::EvaluateRolloffFunction evaluate, FMOD_CHANNEL* channel, int count) {
  float distance = 0.0f;
  volatile float sink = 0.0f;
  const auto begin = Clock::now();
  for (int i = 0; i < count; ++i) {
    sink = evaluate(channel, distance);
    distance = distance < 90.0f ? distance + 0.5f : 0.0f;
  }
  (void)sink;
  return std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
  int evaluations = 20000;
  std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  for (const vesk::tools::Argument& argument : arguments) {
    if (argument.option) kUsage.unknownOption(argument);
  }
  if (arguments.size() > 1) kUsage.fail("takes at most one EVALUATIONS");
  if (arguments.size() == 1) evaluations = kUsage.number(arguments[0].text, 1, "EVALUATIONS");

  const std::filesystem::path folder = std::filesystem::absolute(argv[0]).parent_path();
  vesk::tools::PluginHost plugin("vesk_bench_rolloff");
  if (!plugin.load((folder / vesk::sim::kEngineModuleFolder).string(), (folder / VESK_PLUGIN_FILE_NAME).string())) {
    return 1;
  }
  auto startChannel = plugin.engineEntry<vesk::sim::StartChannelFunction>("VeskSim_StartChannel");
  auto evaluate = plugin.engineEntry<vesk::sim::EvaluateRolloffFunction>("VeskSim_EvaluateRolloff");
  if (!startChannel || !evaluate) return 1;

  vesk::sim::FakeHost host;
  host.setConnection(kConnection);
  host.setOwnClientId(7);
  host.setAudioSystem(FMOD::System::fromHandle(plugin.audioSystem()));
  plugin.plugin().setFunctionPointers(host.table());
  plugin.plugin().init();

  // The game declares the speaker; its answer to the version request after
  // that says the declaration was handled.
  vesk::tools::PipeClient game;
  std::string error;
  for (int attempt = 0; !game.connect(&error); ++attempt) {
    if (attempt == 500) fail(error);
    std::this_thread::sleep_for(10ms);
  }
  std::string reply;
  if (!game.send("setPlayerList:" + std::to_string(kSpeaker) + ",") || !game.send("getPluginVersion:")) {
    fail("the game link failed");
  }
  do {
    if (game.receive(&reply, 30s) != vesk::tools::PipeClient::Receive::Message) fail("no answer from the game link");
  } while (reply.rfind("handleGetPluginVersion:", 0) != 0);

  FMOD_CHANNEL* speaker = startChannel(plugin.audioSystem(), 2);
  FMOD_CHANNEL* stranger = startChannel(plugin.audioSystem(), 3);
  plugin.plugin().onFMODChannelCreatedEvent(kConnection, kSpeaker, speaker);
  plugin.plugin().onFMODChannelCreatedEvent(kConnection, kStranger, stranger);

  const double strangerNs = timeEvaluations(evaluate, stranger, evaluations);
  const double speakerNs = timeEvaluations(evaluate, speaker, evaluations);
  std::fprintf(stderr, "%s, %d evaluations each\n", VESK_PLUGIN_FILE_NAME, evaluations);
  std::fprintf(stderr, "  channel of no speaker: %10.1f ns per evaluation\n", strangerNs);
  std::fprintf(stderr, "  known speaker:         %10.1f ns per evaluation (%.1f x the other)\n", speakerNs,
               speakerNs / strangerNs);
  game.close();
  plugin.plugin().shutdown();
  return 0;
}
