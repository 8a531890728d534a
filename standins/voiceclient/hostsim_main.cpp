// Loads the plugin library like the voice client does: first the audio
// engine (the simulated one, engine/libfmodex64.so or engine\fmodex64.dll
// beside this program), then the plugin. It hands the plugin a host function
// table, starts it, reports a connection and a disconnection, shuts it down
// and prints what the plugin reported and where its log is.
//
//   vesk_hostsim [--api 8|26] [--game] [--serve SECONDS] [--no-engine] [--] [PLUGIN]
//
// With --game a scripted game drives the plugin through the game client
// library while connected: it declares a player and radios, sends positions
// at 20 Hz, hears another user transmit, keys its radio, and prints every
// text both ways. With --serve the connection stays up for SECONDS, so that
// a game client (vesk_gamelink) can talk to the plugin meanwhile, or until
// SIGINT or SIGTERM (Ctrl-C), which end the wait only. With
// --no-engine the process has no audio engine, as a voice client without one.
// With --api 26 it is today's voice client: no engine, the API 26 module
// (vesk_linux_amd64.so), the other user's voice played through the voice
// events while it transmits, and every slot the plugin must not call a trap.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <map>

#include "standins/audioengine/SimulatedEngineModule.h"
#include "standins/voiceclient/FakeHost.h"
#include "standins/voiceclient/PluginHost.h"
#include "standins/voiceclient/ScriptedGame.h"
#include "standins/voiceclient/VoiceFrames.h"
#include "tools/common/Usage.h"

namespace {

constexpr vesk::ConnectionHandle kConnection = 1;
constexpr vesk::ClientId kOwnClientId = 7;
constexpr vesk::ClientId kRemoteClientId = 12;  // the scripted game's other user

const vesk::tools::Usage kUsage(
    "vesk_hostsim", "[--api 8|26] [--game] [--serve SECONDS] [--no-engine] [--] [PLUGIN]",
    "Loads the simulated audio engine and the plugin (default: " VESK_PLUGIN_FILE_NAME " beside this program)\n"
    "as the voice client does, starts it, connects, disconnects and shuts it down.\n"
    "  --api 8|26       the plugin interface: 8 (default), or 26 as today's voice client:\n"
    "                   no engine, the module " VESK_PLUGIN26_FILE_NAME " by default, the other\n"
    "                   user's voice played through the plugin's voice events\n"
    "  --game           a scripted game drives the plugin while connected\n"
    "  --serve SECONDS  stay connected for SECONDS (or until Ctrl-C or SIGTERM), for a game\n"
    "                   client to talk to the plugin\n"
    "  --no-engine      a voice client without an audio engine\n"
    "Exits 0 when done, 1 when the plugin cannot be loaded, the game failed or (API 26) the\n"
    "plugin called a slot it must not, 2 on bad usage.\n");

struct Options {
  int api = 8;
  int serveSeconds = 0;
  bool withEngine = true;
  bool withGame = false;
  std::string pluginPath;  // empty: the default module beside this program
};

void printPlugin(const char* name, const char* version, int api, const char* author, const char* description) {
  std::printf("Plugin:      %s %s (API %d)\n", name, version, api);
  std::printf("Author:      %s\n", author);
  std::printf("Description: %s\n\n", description);
}

volatile std::sig_atomic_t gServeEnded = 0;

void endServing(int) { gServeEnded = 1; }

// Stays connected; a signal ends the wait early, and the plugin is then
// disconnected and shut down as at the end of the time.
void serve(int seconds) {
  if (seconds <= 0) return;
  std::signal(SIGINT, endServing);
  std::signal(SIGTERM, endServing);
  std::printf("--- connected for %d seconds; try: vesk_gamelink getPluginVersion:\n", seconds);
  std::fflush(stdout);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!gServeEnded && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

void printEnd(const vesk::sim::FakeHost& host) {
  std::printf("\nThe plugin made %zu host calls.\n", host.calls().size());
  std::printf("Its log: %s\n", (std::filesystem::current_path() / "vesk.log").string().c_str());
}

int runApi8(const Options& options, const std::filesystem::path& programFolder) {
  vesk::tools::PluginHost loader("hostsim");
  std::string engineFolder = options.withEngine ? (programFolder / vesk::sim::kEngineModuleFolder).string() : "";
  if (!loader.load(engineFolder, options.pluginPath)) return 1;
  if (options.withEngine) std::printf("Audio engine: %s\n", loader.enginePath().c_str());
  const vesk::tools::PluginEntries& plugin = loader.plugin();
  printPlugin(plugin.name(), plugin.version(), plugin.apiVersion(), plugin.author(), plugin.description());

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
  if (options.withGame) {
    gameRan = vesk::tools::runScriptedGame(
        {[&](const char* command) { plugin.onPluginCommandEvent(kConnection, "vesk_sim_plugin_id", command); },
         [&](int status) { plugin.onTalkStatusChangeEvent(kConnection, status, 0, kRemoteClientId); }, {}});
  }
  serve(options.serveSeconds);
  std::printf("--- disconnected (status 0)\n");
  host.setConnection(0);
  host.setOwnClientId(0);
  plugin.onConnectStatusChangeEvent(kConnection, 0, 0);
  std::printf("--- shutdown\n");
  plugin.shutdown();
  loader.unload();
  printEnd(host);
  return gameRan ? 0 : 1;
}

// The other user's voice while it transmits: the probe tone, played frame by frame
// through the voice events on a thread of its own, as the client's audio
// thread does, every 10 ms; what the frames tell is printed at the end.
class RemoteVoice {
 public:
  explicit RemoteVoice(const vesk::tools::PluginEntries26& plugin) : frames_(plugin, kConnection) {}
  ~RemoteVoice() { stop(); }

  void start() {
    running_ = true;
    thread_ = std::thread([this] { play(); });
  }

  void stop() {
    if (!thread_.joinable()) return;
    running_ = false;
    thread_.join();
    std::printf("--- voice client: %d frames of client %d's voice through the voice events:", played_, kRemoteClientId);
    for (const auto& [heard, count] : heardFrames_) std::printf(" %s %d", heard.c_str(), count);
    const vesk::sim::PlacedLevels levels = vesk::sim::levelsOf(last_.voicePower, last_.leftPower, last_.rightPower);
    std::printf(" (the last: gain %.3f, left %.3f, right %.3f)\n", levels.gain, levels.left, levels.right);
    std::fflush(stdout);
  }

 private:
  void play() {
    float voice[vesk::sim::VoiceFrames::kFrameSamples];
    float out[vesk::sim::VoiceFrames::kFrameSamples * vesk::sim::VoiceFrames::kChannels];
    auto due = std::chrono::steady_clock::now();
    for (std::size_t sample = 0; running_; sample += vesk::sim::VoiceFrames::kFrameSamples) {
      vesk::sim::probeTone(sample, voice);
      last_ = frames_.play(kRemoteClientId, voice, out);
      ++heardFrames_[last_.heard];
      ++played_;
      due += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(due);
    }
  }

  vesk::sim::VoiceFrames frames_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  // The voice thread's, read after it is joined.
  int played_ = 0;
  std::map<std::string, int> heardFrames_;
  vesk::sim::FrameHearing last_;
};

int runApi26(const Options& options) {
  vesk::tools::PluginHost loader("hostsim");
  if (!loader.load26(options.pluginPath)) return 1;
  const vesk::tools::PluginEntries26& plugin = loader.plugin26();
  printPlugin(plugin.name(), plugin.version(), plugin.apiVersion(), plugin.author(), plugin.description());

  vesk::sim::FakeHost host;
  std::string cwd = std::filesystem::current_path().string();
  host.setPaths(cwd + "/", cwd + "/resources/", cwd + "/config/", cwd + "/plugins/");
  plugin.setFunctionPointers(host.table26());
  plugin.registerPluginID("vesk_hostsim");
  vesk::sim::HostSink sink;
  sink.chatLine = [](const std::string& text) {
    std::printf("--- chat tab: %s\n", text.c_str());
    std::fflush(stdout);
  };
  host.setSink(sink);

  std::printf("--- init returned %d\n", plugin.init());
  host.setConnection(kConnection);
  host.setOwnClientId(kOwnClientId);
  host.setConnectionStatus(4);
  std::printf("--- connection established (status 4)\n");
  plugin.onConnectStatusChangeEvent(kConnection, 4, 0);
  bool gameRan = true;
  if (options.withGame) {
    RemoteVoice voice(plugin);
    gameRan = vesk::tools::runScriptedGame(
        {[&](const char* command) {
           plugin.onPluginCommandEvent(kConnection, "vesk_hostsim", command, kRemoteClientId, "Remote", "remote=");
         },
         [&](int status) { plugin.onTalkStatusChangeEvent(kConnection, status, 0, kRemoteClientId); },
         [&](bool on) { on ? voice.start() : voice.stop(); }});
  }
  serve(options.serveSeconds);
  std::printf("--- disconnected (status 0)\n");
  host.setConnection(0);
  host.setOwnClientId(0);
  host.setConnectionStatus(0);
  plugin.onConnectStatusChangeEvent(kConnection, 0, 0);
  std::printf("--- shutdown\n");
  plugin.shutdown();
  loader.unload();
  printEnd(host);
  const std::vector<int> trapped = host.trappedSlots();
  if (!trapped.empty()) {
    std::printf("The plugin called %zu slots it must not call (see standard error).\n", trapped.size());
    return 1;
  }
  return gameRan ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // The build puts the plugin beside this program and the engine below it.
  const std::filesystem::path programFolder = std::filesystem::absolute(argv[0]).parent_path();
  const std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  std::vector<std::string> plugins;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const vesk::tools::Argument& argument = arguments[i];
    if (!argument.option) {
      plugins.push_back(argument.text);
    } else if (argument.text == "--api") {
      if (i + 1 >= arguments.size()) kUsage.fail("--api needs a value: 8 or 26");
      const std::string api = arguments[++i].text;
      if (api != "8" && api != "26") kUsage.fail("--api must be 8 or 26, not \"" + api + "\"");
      options.api = std::stoi(api);
    } else if (argument.text == "--serve") {
      options.serveSeconds = kUsage.optionNumber(arguments, i, 1);
    } else if (argument.text == "--game") {
      options.withGame = true;
    } else if (argument.text == "--no-engine") {
      options.withEngine = false;
    } else {
      kUsage.unknownOption(argument);
    }
  }
  if (plugins.size() > 1) kUsage.fail("takes at most one PLUGIN");
  const char* defaultModule = options.api == 26 ? VESK_PLUGIN26_FILE_NAME : VESK_PLUGIN_FILE_NAME;
  options.pluginPath = plugins.empty() ? (programFolder / defaultModule).string() : plugins.front();
  return options.api == 26 ? runApi26(options) : runApi8(options, programFolder);
}
