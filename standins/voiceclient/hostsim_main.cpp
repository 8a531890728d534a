// Loads the plugin library like the voice client does: first the audio
// engine (the simulated one, engine/libfmodex64.so or engine\fmodex64.dll
// beside this program), then the plugin. It hands the plugin a host function
// table, starts it, reports a connection and a disconnection, shuts it down
// and prints what the plugin reported and where its log is.
//
//   vesk_hostsim [--game] [--serve SECONDS] [--no-engine] [--] [path to vesk_x64.so or vesk_x64.dll]
//
// With --game a scripted game drives the plugin through the game client
// library while connected: it declares a player and radios, sends positions
// at 20 Hz, hears another user transmit, keys its radio, and prints every
// text both ways. With --serve the connection stays up for SECONDS, so that
// a game client (vesk_gamelink) can talk to the plugin meanwhile. With
// --no-engine the process has no audio engine, as a voice client without one.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "standins/voiceclient/PluginHost.h"
#include "tools/common/Usage.h"
#include "standins/voiceclient/ScriptedGame.h"
#include "standins/voiceclient/FakeHost.h"
#include "standins/audioengine/SimulatedEngineModule.h"

namespace {

constexpr vesk::ConnectionHandle kConnection = 1;
constexpr vesk::ClientId kOwnClientId = 7;

const vesk::tools::Usage kUsage(
    "vesk_hostsim", "[--game] [--serve SECONDS] [--no-engine] [--] [PLUGIN]",
    "Loads the simulated audio engine and the plugin (default: " VESK_PLUGIN_FILE_NAME " beside this program)\n"
    "as the voice client does, starts it, connects, disconnects and shuts it down.\n"
    "  --game           a scripted game drives the plugin while connected\n"
    "  --serve SECONDS  stay connected for SECONDS, for a game client to talk to the plugin\n"
    "  --no-engine      a voice client without an audio engine\n"
    "Exits 0 when done, 1 when the plugin cannot be loaded or the game failed, 2 on bad usage.\n");

}  // namespace

int main(int argc, char** argv) {
  int serveSeconds = 0;
  bool withEngine = true;
  bool withGame = false;
  // The build puts the plugin beside this program and the engine below it.
  const std::filesystem::path programFolder = std::filesystem::absolute(argv[0]).parent_path();
  std::string pluginPath = (programFolder / VESK_PLUGIN_FILE_NAME).string();
  const std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  std::vector<std::string> plugins;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const vesk::tools::Argument& argument = arguments[i];
    if (!argument.option) {
      plugins.push_back(argument.text);
    } else if (argument.text == "--serve") {
      serveSeconds = kUsage.optionNumber(arguments, i, 1);
    } else if (argument.text == "--game") {
      withGame = true;
    } else if (argument.text == "--no-engine") {
      withEngine = false;
    } else {
      kUsage.unknownOption(argument);
    }
  }
  if (plugins.size() > 1) kUsage.fail("takes at most one PLUGIN");
  if (!plugins.empty()) pluginPath = plugins.front();

  vesk::tools::PluginHost loader("hostsim");
  std::string engineFolder = withEngine ? (programFolder / vesk::sim::kEngineModuleFolder).string() : "";
  if (!loader.load(engineFolder, pluginPath)) return 1;
  if (withEngine) std::printf("Audio engine: %s\n", loader.enginePath().c_str());
  const vesk::tools::PluginEntries& plugin = loader.plugin();

  std::printf("Plugin:      %s %s (API %d)\n", plugin.name(), plugin.version(), plugin.apiVersion());
  std::printf("Author:      %s\n", plugin.author());
  std::printf("Description: %s\n\n", plugin.description());

  vesk::sim::FakeHost host;
  host.setAudioSystem(FMOD::System::fromHandle(loader.audioSystem()));
  std::string cwd = std::filesystem::current_path().string();
  host.setPaths(cwd + "/", cwd + "/resources/", cwd + "/config/", cwd + "/plugins/");
  plugin.setFunctionPointers(host.table());
  plugin.registerPluginCommandID("vesk_sim_plugin_id");

  std::printf("--- init returned %d\n", plugin.init());
  host.setConnection(kConnection);
  host.setOwnClientId(kOwnClientId);
  std::printf("--- connection established (status 4)\n");
  plugin.onConnectStatusChangeEvent(kConnection, 4, 0);
  bool gameRan = true;
  if (withGame) {
    constexpr vesk::ClientId kRemoteClientId = 12;
    gameRan = vesk::tools::runScriptedGame(
        {[&](const char* command) { plugin.onPluginCommandEvent(kConnection, "vesk_sim_plugin_id", command); },
         [&](int status) { plugin.onTalkStatusChangeEvent(kConnection, status, 0, kRemoteClientId); }});
  }
  if (serveSeconds > 0) {
    std::printf("--- connected for %d seconds; try: vesk_gamelink getPluginVersion:\n", serveSeconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(serveSeconds));
  }
  std::printf("--- disconnected (status 0)\n");
  host.setConnection(0);
  host.setOwnClientId(0);
  plugin.onConnectStatusChangeEvent(kConnection, 0, 0);
  std::printf("--- shutdown\n");
  plugin.shutdown();
  loader.unload();

  std::printf("\nThe plugin made %zu host calls.\n", host.calls().size());
  std::printf("Its log: %s\n", (std::filesystem::current_path() / "vesk.log").string().c_str());
  return gameRan ? 0 : 1;
}
