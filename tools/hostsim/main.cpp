// Loads the plugin library like the voice client does: first the audio
// engine (the simulated one, engine/libfmodex64.so or engine\fmodex64.dll
// beside this program), then the plugin. It hands the plugin a host function
// table, starts it, reports a connection and a disconnection, shuts it down
// and prints what the plugin reported and where its log is.
//
//   vesk_hostsim [--game] [--serve SECONDS] [--no-engine] [path to vesk_x64.so or vesk_x64.dll]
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

#include "platform/DynamicLibrary.h"
#include "tools/hostsim/ScriptedGame.h"
#include "tools/simulator/FakeHost.h"
#include "tools/simulator/SimulatedEngineModule.h"

namespace {

constexpr vesk::ConnectionHandle kConnection = 1;
constexpr vesk::ClientId kOwnClientId = 7;

template <typename Function>
Function entry(const vesk::platform::DynamicLibrary& library, const char* name) {
  auto function = reinterpret_cast<Function>(library.symbol(name));
  if (!function) std::fprintf(stderr, "hostsim: %s is not exported\n", name);
  return function;
}

}  // namespace

int main(int argc, char** argv) {
  int serveSeconds = 0;
  bool withEngine = true;
  bool withGame = false;
  // The build puts the plugin beside this program and the engine below it.
  const std::filesystem::path programFolder = std::filesystem::absolute(argv[0]).parent_path();
  std::string pluginPath = (programFolder / VESK_PLUGIN_FILE_NAME).string();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc) {
      serveSeconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--game") == 0) {
      withGame = true;
    } else if (std::strcmp(argv[i], "--no-engine") == 0) {
      withEngine = false;
    } else {
      pluginPath = argv[i];
    }
  }

  vesk::platform::DynamicLibrary engine;
  FMOD_SYSTEM* audioSystem = nullptr;
  if (withEngine) {
    std::string enginePath = (programFolder / vesk::sim::kEngineModuleFolder / VESK_ENGINE_MODULE_FILE_NAME).string();
    if (!engine.open(enginePath, vesk::platform::DynamicLibrary::Symbols::Global)) {
      std::fprintf(stderr, "hostsim: cannot load the audio engine %s: %s\n", enginePath.c_str(), engine.error().c_str());
      return 1;
    }
    auto createSystem = entry<vesk::sim::CreateSystemFunction>(engine, "VeskSim_CreateSystem");
    if (!createSystem) return 1;
    audioSystem = createSystem();
    std::printf("Audio engine: %s\n", enginePath.c_str());
  }

  vesk::platform::DynamicLibrary plugin;
  if (!plugin.open(pluginPath)) {
    std::fprintf(stderr, "hostsim: cannot load %s: %s\n", pluginPath.c_str(), plugin.error().c_str());
    return 1;
  }

  using Text = const char* (*)();
  using Int = int (*)();
  using Void = void (*)();
  using SetFunctions = void (*)(const vesk::HostFunctionTable);
  using StatusEvent = void (*)(std::uint64_t, int, unsigned int);
  using RegisterCommandId = void (*)(const char*);
  using PluginCommand = void (*)(std::uint64_t, const char*, const char*);
  using TalkStatus = void (*)(std::uint64_t, int, int, vesk::ClientId);

  auto name = entry<Text>(plugin, "ts3plugin_name");
  auto version = entry<Text>(plugin, "ts3plugin_version");
  auto apiVersion = entry<Int>(plugin, "ts3plugin_apiVersion");
  auto author = entry<Text>(plugin, "ts3plugin_author");
  auto description = entry<Text>(plugin, "ts3plugin_description");
  auto setFunctions = entry<SetFunctions>(plugin, "ts3plugin_setFunctionPointers");
  auto init = entry<Int>(plugin, "ts3plugin_init");
  auto shutdown = entry<Void>(plugin, "ts3plugin_shutdown");
  auto statusEvent = entry<StatusEvent>(plugin, "ts3plugin_onConnectStatusChangeEvent");
  auto registerCommandId = entry<RegisterCommandId>(plugin, "ts3plugin_registerPluginCommandID");
  auto pluginCommand = entry<PluginCommand>(plugin, "ts3plugin_onPluginCommandEvent");
  auto talkStatus = entry<TalkStatus>(plugin, "ts3plugin_onTalkStatusChangeEvent");
  if (!name || !version || !apiVersion || !author || !description || !setFunctions || !init || !shutdown ||
      !statusEvent || !registerCommandId || !pluginCommand || !talkStatus) {
    return 1;
  }

  std::printf("Plugin:      %s %s (API %d)\n", name(), version(), apiVersion());
  std::printf("Author:      %s\n", author());
  std::printf("Description: %s\n\n", description());

  vesk::sim::FakeHost host;
  host.setAudioSystem(FMOD::System::fromHandle(audioSystem));
  std::string cwd = std::filesystem::current_path().string();
  host.setPaths(cwd + "/", cwd + "/resources/", cwd + "/config/", cwd + "/plugins/");
  setFunctions(host.table());
  registerCommandId("vesk_sim_plugin_id");

  std::printf("--- init returned %d\n", init());
  host.setConnection(kConnection);
  host.setOwnClientId(kOwnClientId);
  std::printf("--- connection established (status 4)\n");
  statusEvent(kConnection, 4, 0);
  bool gameRan = true;
  if (withGame) {
    constexpr vesk::ClientId kRemoteClientId = 12;
    gameRan = vesk::tools::runScriptedGame(
        {[&](const char* command) { pluginCommand(kConnection, "vesk_sim_plugin_id", command); },
         [&](int status) { talkStatus(kConnection, status, 0, kRemoteClientId); }});
  }
  if (serveSeconds > 0) {
    std::printf("--- connected for %d seconds; try: vesk_gamelink getPluginVersion:\n", serveSeconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(serveSeconds));
  }
  std::printf("--- disconnected (status 0)\n");
  host.setConnection(0);
  host.setOwnClientId(0);
  statusEvent(kConnection, 0, 0);
  std::printf("--- shutdown\n");
  shutdown();
  plugin.close();
  engine.close();

  std::printf("\nThe plugin made %zu host calls.\n", host.calls().size());
  std::printf("Its log: %s\n", (std::filesystem::current_path() / "vesk.log").string().c_str());
  return gameRan ? 0 : 1;
}
