// One user's voice client in the multi-user simulator: loads the simulated
// audio engine and the plugin as vesk_hostsim does and plays the voice
// client's part for them, driven by the coordinator through the control
// protocol (standins/voiceclient/HostProtocol.h) on standard input and output.
// With --api 26 it is today's voice client instead: no engine, the API 26
// module, the voice played through the plugin's voice events (UserHost26.h).
//
//   vesk_simhost [--api 8|26] [--plugin PATH] CLIENT_ID NICKNAME IDENTITY
//
// The working folder is the user's: the plugin writes vesk.log there, and
// the identity goes into config/ts3clientui_qt.secrets.conf below it, where
// the plugin reads it. XDG_RUNTIME_DIR (the game link's folder) and DISPLAY
// (the keyboard) come from the environment. Standard error carries the
// host's own complaints; standard output only protocol lines.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "plugin/voice/sounds/EmbeddedSounds.h"
#include "standins/audio/AudioFile.h"
#include "standins/voiceclient/HostProtocol.h"
#include "standins/voiceclient/PluginHost.h"
#include "standins/voiceclient/FakeHost.h"
#include "standins/voiceclient/ProtocolOutput.h"
#include "standins/voiceclient/UserHost26.h"
#include "standins/audioengine/Mixer.h"
#include "standins/audioengine/SimulatedEngineModule.h"
#include "tools/common/Usage.h"

namespace {

namespace proto = vesk::hostproto;
using vesk::ClientId;

constexpr const char* kProgram = "vesk_simhost";
constexpr vesk::ConnectionHandle kConnection = 1;
constexpr std::uint64_t kChannel = 1;
constexpr const char* kPluginCommandId = "vesk_sim_plugin_id";
constexpr int kMaxSounds = 16;
// The pause before a voice says its line again within one talk spurt.
constexpr std::size_t kVoicePauseFrames = vesk::sim::kMixRate * 3 / 10;

const vesk::tools::Usage kUsage(
    kProgram, "[--api 8|26] [--plugin PATH] [--] CLIENT_ID NICKNAME IDENTITY",
    "\n"
    "One user's voice client for the multi-user simulator (vesk_sim starts it).\n"
    "Loads the simulated audio engine and the plugin (default: " VESK_PLUGIN_FILE_NAME " beside\n"
    "this program), or with --api 26 today's voice client's way: no engine, the module\n"
    VESK_PLUGIN26_FILE_NAME " by default, the voices played through the plugin's voice events.\n"
    "It is driven through JSON lines on standard input, answering\n"
    "on standard output (standins/voiceclient/HostProtocol.h). The working folder gets\n"
    "vesk.log and config/ts3clientui_qt.secrets.conf with IDENTITY; the game link\n"
    "is in $XDG_RUNTIME_DIR, push-to-talk keys are read from $DISPLAY.\n"
    "CLIENT_ID is the user's voice-client id (1 to 65535). Exits 0 after \"quit\" or\n"
    "at the end of its input, 1 when the plugin cannot be loaded, 2 on bad usage.\n");

struct Options {
  int api = 8;
  std::string pluginPath;
  ClientId clientId = 0;
  std::string nickname;
  std::string identity;
};

// Ends the program (usage) on a bad command line.
Options parseOptions(int argc, char** argv, const std::filesystem::path& programFolder) {
  Options options;
  const std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const vesk::tools::Argument& argument = arguments[i];
    if (!argument.option) {
      positional.push_back(argument.text);
    } else if (argument.text == "--plugin") {
      if (i + 1 >= arguments.size()) kUsage.fail("--plugin needs a value");
      options.pluginPath = arguments[++i].text;
    } else if (argument.text == "--api") {
      if (i + 1 >= arguments.size()) kUsage.fail("--api needs a value: 8 or 26");
      const std::string api = arguments[++i].text;
      if (api != "8" && api != "26") kUsage.fail("--api must be 8 or 26, not \"" + api + "\"");
      options.api = std::stoi(api);
    } else {
      kUsage.unknownOption(argument);
    }
  }
  if (positional.size() != 3) kUsage.fail("needs CLIENT_ID NICKNAME IDENTITY, got " + std::to_string(positional.size()) + " arguments");
  char* end = nullptr;
  errno = 0;
  long id = std::strtol(positional[0].c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || id < 1 || id > 65535) {
    kUsage.fail("CLIENT_ID must be a number from 1 to 65535, not \"" + positional[0] + "\"");
  }
  options.clientId = static_cast<ClientId>(id);
  options.nickname = positional[1];
  options.identity = positional[2];
  if (options.pluginPath.empty()) {
    options.pluginPath = (programFolder / (options.api == 26 ? VESK_PLUGIN26_FILE_NAME : VESK_PLUGIN_FILE_NAME)).string();
  }
  return options;
}

// The voice client's side of one user: its function table (the fake host),
// its engine, the remote speakers' channels and the own capture.
class UserHost {
 public:
  UserHost(const Options& options, vesk::tools::PluginHost& loader, vesk::sim::ProtocolOutput& out)
      : options_(options), loader_(loader), plugin_(loader.plugin()), out_(out) {}

  bool start() {
    startChannel_ = loader_.engineEntry<vesk::sim::StartChannelFunction>("VeskSim_StartChannel");
    endChannel_ = loader_.engineEntry<vesk::sim::EndChannelFunction>("VeskSim_EndChannel");
    reportChannel_ = loader_.engineEntry<vesk::sim::ReportChannelFunction>("VeskSim_ReportChannel");
    reportSounds_ = loader_.engineEntry<vesk::sim::ReportSoundsFunction>("VeskSim_ReportSounds");
    set3DAttributes_ = loader_.engineEntry<Set3DAttributes>("FMOD_Channel_Set3DAttributes");
    if (!startChannel_ || !endChannel_ || !reportChannel_ || !reportSounds_ || !set3DAttributes_) return false;

    // A long run would keep every host call; nothing here reads them.
    host_.keepCalls(false);
    host_.setAudioSystem(FMOD::System::fromHandle(loader_.audioSystem()));
    std::string cwd = std::filesystem::current_path().string();
    host_.setPaths(cwd + "/", cwd + "/resources/", cwd + "/config/", cwd + "/plugins/");
    host_.setOwnNickname(options_.nickname);
    vesk::sim::HostSink sink;
    sink.voicePosition = [this](ClientId client, const vesk::HostVector& position) { placeVoice(client, position); };
    sink.ownIntProperty = [this](std::size_t property, int value) { capture_.propertySet(property, value); };
    sink.ownChangesApplied = [this] { capture_.changesApplied(); };
    sink.pluginCommand = [this](int targetMode, const std::vector<ClientId>& targets, const std::string& text) {
      out_.send(proto::Send{targetMode, targets, text});
    };
    sink.clientsMuted = [this](const std::vector<ClientId>& clients, bool muted) { setMuted(clients, muted); };
    host_.setSink(std::move(sink));
    plugin_.setFunctionPointers(host_.table());
    plugin_.registerPluginCommandID(kPluginCommandId);
    plugin_.init();
    out_.send(proto::Ready{options_.clientId, options_.nickname, static_cast<int>(getpid())});
    return true;
  }

  // False once the host is to end.
  bool handle(const proto::ToHost& message) {
    return std::visit([this](const auto& m) { return on(m); }, message);
  }

  void quit() {
    if (connected_) on(proto::Disconnect{});
    plugin_.shutdown();
  }

 private:
  using Set3DAttributes = FMOD_RESULT(VESK_ENGINE_CALL*)(FMOD_CHANNEL*, const FMOD_VECTOR*, const FMOD_VECTOR*);

  bool on(const proto::Connect& connect) {
    if (connected_) return error("connect while connected");
    std::vector<ClientId> ids{options_.clientId};
    host_.setChannelOf(options_.clientId, kChannel);
    for (const proto::ChannelClient& client : connect.clients) {
      if (client.id == options_.clientId) continue;
      ids.push_back(client.id);
      host_.setClientNickname(client.id, client.nickname);
      host_.setChannelOf(client.id, kChannel);
    }
    host_.setChannelClients(kChannel, ids);
    host_.setPreProcessorValue("vad", connect.voiceActivation ? "true" : "false");
    host_.setConnection(kConnection);
    host_.setOwnClientId(options_.clientId);
    host_.setConnectionStatus(4);
    connected_ = true;
    plugin_.onConnectStatusChangeEvent(kConnection, 4, 0);
    return true;
  }

  bool on(const proto::Command& command) {
    if (!connected_) return error("command while disconnected");
    plugin_.onPluginCommandEvent(kConnection, kPluginCommandId, command.text.c_str());
    return true;
  }

  bool on(const proto::Talk& talk) {
    if (!connected_) return error("talk while disconnected");
    if (talk.client == options_.clientId) {
      plugin_.onTalkStatusChangeEvent(kConnection, talk.on ? 1 : 0, 0, talk.client);
      return true;
    }
    if (talk.on) {
      if (FMOD_CHANNEL* channel = startVoice(talk.client)) {
        spurtPosition_[talk.client] = 0;  // each spurt says the line from its start
        plugin_.onFMODChannelCreatedEvent(kConnection, talk.client, channel);
      }
      plugin_.onTalkStatusChangeEvent(kConnection, 1, 0, talk.client);
    } else {
      plugin_.onTalkStatusChangeEvent(kConnection, 0, 0, talk.client);
      endVoice(talk.client);
    }
    return true;
  }

  bool on(const proto::Tick& tick) {
    proto::State state;
    state.timeMs = tick.timeMs;
    std::map<ClientId, FMOD_CHANNEL*> voices;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      voices = voices_;
    }
    for (const auto& [client, channel] : voices) {
      vesk::sim::ChannelReport report;
      if (!reportChannel_(channel, &report)) continue;
      state.speakers.push_back(speakerOf(client, report));
      std::lock_guard<std::mutex> guard(mutex_);
      if (muted_.count(client)) {
        state.speakers.back().muted = true;
        state.speakers.back().heard = proto::heardAs(state.speakers.back());
      }
    }
    vesk::sim::SoundReport sounds[kMaxSounds];
    int count = std::min(reportSounds_(loader_.audioSystem(), sounds, kMaxSounds), kMaxSounds);
    for (int i = 0; i < count; ++i) {
      const auto& sound = sounds[i];
      state.squawks.push_back({soundName(sound.length), sound.started != 0, sound.playing != 0, vec(sound.position)});
    }
    // The state is read before the engine mixes on: it holds from this tick on.
    if (listening_) state.level = listenUntil(tick.untilMs);
    state.usage = vesk::sim::processUsage();
    out_.send(state);
    return true;
  }

  bool on(const proto::Listen& listen) {
    feedChannel_ = loader_.engineEntry<vesk::sim::FeedChannelFunction>("VeskSim_FeedChannel");
    mixedFrames_ = loader_.engineEntry<vesk::sim::MixedFramesFunction>("VeskSim_MixedFrames");
    render_ = loader_.engineEntry<vesk::sim::RenderFunction>("VeskSim_Render");
    if (!feedChannel_ || !mixedFrames_ || !render_) return error("the engine module cannot mix");
    std::string reason;
    if (!wav_.open(listen.wavPath, &reason)) return error("cannot write " + listen.wavPath + ": " + reason);
    for (const proto::Voice& voice : listen.voices) {
      if (!vesk::audio::readMono(voice.file, &voiceOf_[voice.client], &reason)) {
        error("cannot read the voice " + voice.file + ": " + reason);
      }
    }
    fedTo_ = mixedFrames_(loader_.audioSystem());
    listening_ = true;
    return true;
  }

  // Feeds every playing spurt its voice up to the time, mixes the engine's
  // output as far and appends it to the listener's file; the output's
  // level in dB.
  float listenUntil(std::int64_t timeMs) {
    FMOD_SYSTEM* system = loader_.audioSystem();
    const std::int64_t target = timeMs * vesk::sim::kMixRate / 1000;
    if (target > fedTo_) {
      std::map<ClientId, FMOD_CHANNEL*> voices;
      std::set<ClientId> muted;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        voices = voices_;
        muted = muted_;
      }
      std::vector<float> samples(static_cast<std::size_t>(target - fedTo_));
      for (const auto& [client, channel] : voices) {
        const std::vector<float>& voice = voiceOf_[client];
        if (voice.empty() || muted.count(client)) continue;  // the voice client plays no muted client
        std::size_t& at = spurtPosition_[client];
        const std::size_t cycle = voice.size() + kVoicePauseFrames;
        for (float& sample : samples) {
          sample = at % cycle < voice.size() ? voice[at % cycle] : 0.0f;
          ++at;
        }
        feedChannel_(channel, fedTo_, samples.data(), static_cast<int>(samples.size()));
      }
      fedTo_ = target;
    }
    const auto blocks = static_cast<int>(std::max<std::int64_t>(target - mixedFrames_(system), 0) / vesk::sim::kBlockFrames);
    if (blocks == 0) return -120.0f;
    std::vector<float> out(static_cast<std::size_t>(blocks) * vesk::sim::kBlockFrames * vesk::sim::kOutputChannels);
    render_(system, blocks, out.data());
    if (!wav_.write(out)) error("cannot write the listener's audio file");
    double sum = 0.0;
    for (float sample : out) sum += static_cast<double>(sample) * sample;
    const double power = sum / static_cast<double>(out.size());
    return power > 1e-12 ? static_cast<float>(10.0 * std::log10(power)) : -120.0f;
  }

  bool on(const proto::Disconnect&) {
    if (!connected_) return error("disconnect while disconnected");
    std::map<ClientId, FMOD_CHANNEL*> voices;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      voices = voices_;
    }
    for (const auto& [client, channel] : voices) endVoice(client);
    host_.setConnection(0);
    host_.setOwnClientId(0);
    host_.setConnectionStatus(0);
    connected_ = false;
    plugin_.onConnectStatusChangeEvent(kConnection, 0, 0);
    return true;
  }

  bool on(const proto::Quit&) { return false; }

  bool error(const std::string& text) {
    out_.send(proto::Error{text});
    return true;
  }

  static proto::Vec3 vec(const FMOD_VECTOR& v) { return {v.x, v.y, v.z}; }

  static std::string soundName(unsigned length) {
    if (length == vesk::kSquawkOnWaveSize) return "SQUAWK_ON";
    if (length == vesk::kSquawkOffWaveSize) return "SQUAWK_OFF";
    return "sound of " + std::to_string(length) + " bytes";
  }

  static proto::Speaker speakerOf(ClientId client, const vesk::sim::ChannelReport& report) {
    proto::Speaker speaker;
    speaker.client = client;
    speaker.volume = report.volume;
    speaker.paused = report.paused != 0;
    speaker.position = vec(report.position);
    speaker.distance = report.distance;
    speaker.gain = report.gain;
    speaker.effect = report.effect != 0;
    speaker.distortion = report.distortion;
    speaker.oscillator = report.oscillator;
    speaker.heard = proto::heardAs(speaker);
    return speaker;
  }

  // A remote client's talk spurt starts to play: a channel of its own at the
  // client's last voice position. Null when the engine has none to give.
  FMOD_CHANNEL* startVoice(ClientId client) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (voices_.count(client)) return nullptr;  // already playing: the talk status only
    FMOD_CHANNEL* channel = startChannel_(loader_.audioSystem(), FMOD_CHANNEL_FREE);
    if (!channel) return nullptr;
    voices_[client] = channel;
    auto known = positions_.find(client);
    if (known != positions_.end()) set3DAttributes_(channel, &known->second, nullptr);
    return channel;
  }

  // The spurt has played out: the channel ends, and the plugin's end
  // callback runs, outside this host's lock (the callback takes the
  // plugin's locks, under which the plugin places voices).
  void endVoice(ClientId client) {
    FMOD_CHANNEL* channel = nullptr;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto found = voices_.find(client);
      if (found == voices_.end()) return;
      channel = found->second;
      voices_.erase(found);
    }
    endChannel_(channel);
  }

  // Slots 59 and 60, on any plugin thread: the voice client plays no muted client.
  void setMuted(const std::vector<ClientId>& clients, bool muted) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (ClientId client : clients) {
      if (muted) {
        muted_.insert(client);
      } else {
        muted_.erase(client);
      }
    }
  }

  // Slot 40, on any plugin thread: the voice client keeps the position per
  // client and plays the client's channel there.
  void placeVoice(ClientId client, const vesk::HostVector& position) {
    FMOD_VECTOR at{position.x, position.y, position.z};
    std::lock_guard<std::mutex> guard(mutex_);
    positions_[client] = at;
    auto found = voices_.find(client);
    if (found != voices_.end()) set3DAttributes_(found->second, &at, nullptr);
  }

  const Options& options_;
  vesk::tools::PluginHost& loader_;
  const vesk::tools::PluginEntries& plugin_;
  vesk::sim::ProtocolOutput& out_;
  vesk::sim::CaptureReport capture_{out_};  // slots 67 and 69, on the push-to-talk thread
  vesk::sim::FakeHost host_;
  bool connected_ = false;  // main thread only

  vesk::sim::StartChannelFunction startChannel_ = nullptr;
  vesk::sim::EndChannelFunction endChannel_ = nullptr;
  vesk::sim::ReportChannelFunction reportChannel_ = nullptr;
  vesk::sim::ReportSoundsFunction reportSounds_ = nullptr;
  Set3DAttributes set3DAttributes_ = nullptr;

  // The listener's ears, once asked to listen; main thread only.
  bool listening_ = false;
  vesk::sim::FeedChannelFunction feedChannel_ = nullptr;
  vesk::sim::MixedFramesFunction mixedFrames_ = nullptr;
  vesk::sim::RenderFunction render_ = nullptr;
  vesk::audio::WavWriter wav_;
  std::map<ClientId, std::vector<float>> voiceOf_;
  std::map<ClientId, std::size_t> spurtPosition_;  // voice samples fed in the current spurt
  std::int64_t fedTo_ = 0;                         // voices are fed up to this output frame

  // Guards what follows; taken last (only the engine's lock inside it).
  std::mutex mutex_;
  std::map<ClientId, FMOD_CHANNEL*> voices_;     // remote clients whose spurt plays
  std::map<ClientId, FMOD_VECTOR> positions_;    // last voice position per client
  std::set<ClientId> muted_;                     // muted by the plugin (slots 59 and 60)
};

bool writeIdentity(const std::string& identity) {
  std::filesystem::create_directories("config");
  std::ofstream file("config/ts3clientui_qt.secrets.conf", std::ios::binary | std::ios::trunc);
  file << "[General]\nidentity=" << identity << "\n";
  return static_cast<bool>(file);
}

// Handles the coordinator's lines until "quit" or the end of the input.
template <typename Host>
int serve(Host& host, vesk::sim::ProtocolOutput& out) {
  if (!host.start()) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    proto::ToHost message;
    std::string reason;
    if (!proto::decode(line, &message, &reason)) {
      out.send(proto::Error{"cannot read \"" + line + "\": " + reason});
      continue;
    }
    if (!host.handle(message)) break;
  }
  host.quit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path programFolder = std::filesystem::absolute(argv[0]).parent_path();
  const Options options = parseOptions(argc, argv, programFolder);
  // The coordinator ends the hosts (quit, or the end of their input) so that
  // every plugin shuts down and its log is complete; a Ctrl-C meant for the
  // whole run must not cut that short. A coordinator gone ends the input.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  if (!writeIdentity(options.identity)) {
    std::fprintf(stderr, "%s: cannot write config/ts3clientui_qt.secrets.conf\n", kProgram);
    return 1;
  }
  vesk::sim::ProtocolOutput out;
  if (!out.open()) {
    std::fprintf(stderr, "%s: cannot take the standard output over: %s\n", kProgram, std::strerror(errno));
    return 1;
  }
  vesk::tools::PluginHost loader(kProgram);
  int status = 1;
  if (options.api == 26) {
    if (!loader.load26(options.pluginPath)) return 1;
    vesk::sim::UserHost26 host(options.clientId, options.nickname, loader.plugin26(), out);
    status = serve(host, out);
  } else {
    if (!loader.load((programFolder / vesk::sim::kEngineModuleFolder).string(), options.pluginPath)) return 1;
    UserHost host(options, loader, out);
    status = serve(host, out);
  }
  loader.unload();
  return status;
}
