#include "simulator/Simulation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vesk/gameclient.h>

#include "standins/audio/AudioFile.h"
#include "simulator/ListenerPlot.h"
#include "standins/audio/Speech.h"
#include "standins/keyboard/KeyPresser.h"
#include "standins/voiceclient/HostProtocol.h"
#include "simulator/GameModel.h"
#include "simulator/Process.h"
#include "simulator/Timeline.h"
#include "standins/keyboard/XServer.h"

namespace vesk::multisim {

namespace proto = vesk::hostproto;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds on what the coordinator waits for, in wall-clock milliseconds.
constexpr int kStartMs = 20000;    // a host loads the plugin and reports ready
constexpr int kConnectMs = 10000;  // a game connects to its plugin's game link
constexpr int kAnswerMs = 5000;    // a plugin's owed answer: a state, a game link answer, a command
constexpr int kKeyMs = 3000;       // a speaking key to the capture it opens (the keyboard is read every 100 ms)
constexpr int kLooseKeyMs = 400;   // a key the scenario presses that may change nothing
constexpr int kQuitMs = 5000;      // a host shuts the plugin down and exits
constexpr int kVoiceReadMs = 400;  // a host reads one other user's voice (a crowd's hosts share two cores)
constexpr int kLogLinesShown = 5;  // of a dead user's log

std::atomic<bool> stopRequested{false};
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  stopRequested = true;
  char byte = 1;
  ssize_t ignored = write(signalPipe[1], &byte, 1);
  (void)ignored;
}

// Texts from the game client library's threads, handed to the loop, which
// polls the inbox's descriptor beside the hosts' outputs.
class TextInbox {
 public:
  TextInbox() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TextInbox() { close(wake_); }
  TextInbox(const TextInbox&) = delete;
  TextInbox& operator=(const TextInbox&) = delete;

  int fd() const { return wake_; }

  // On a game client's thread.
  void put(int user, std::string text) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      texts_.push_back({user, std::move(text)});
    }
    std::uint64_t one = 1;
    ssize_t ignored = write(wake_, &one, sizeof one);
    (void)ignored;
  }

  std::deque<std::pair<int, std::string>> take() {
    std::uint64_t count;
    ssize_t ignored = read(wake_, &count, sizeof count);
    (void)ignored;
    std::lock_guard<std::mutex> guard(mutex_);
    std::deque<std::pair<int, std::string>> taken;
    taken.swap(texts_);
    return taken;
  }

 private:
  int wake_;
  std::mutex mutex_;
  std::deque<std::pair<int, std::string>> texts_;
};

struct GameSink {
  TextInbox* inbox = nullptr;
  int user = -1;
};

// On the game client's thread.
void onGameEvent(const vesk_gc_event* event, void* context) {
  auto* sink = static_cast<GameSink*>(context);
  if (event->type == VESK_GC_EVENT_TEXT) {
    sink->inbox->put(sink->user, event->text.whole);
  } else {
    sink->inbox->put(sink->user, event->type == VESK_GC_EVENT_CONNECTED ? "# link restored" : "# link lost");
  }
}

double cpuMsOfThisProcess(long* maxRssKb) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  *maxRssKb = usage.ru_maxrss;
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

std::string lastLines(const std::string& path, int count) {
  std::ifstream in(path);
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    lines.push_back(line);
    if (static_cast<int>(lines.size()) > count) lines.pop_front();
  }
  std::string text;
  for (const std::string& line : lines) text += "\n    " + line;
  return text;
}

const char* heardPhrase(Heard heard) {
  switch (heard) {
    case Heard::Direct: return "directly";
    case Heard::Radio: return "over the radio";
    case Heard::None: break;
  }
  return "not at all";
}

// How a listener hears a speaker, as its host read it from its engine.
Heard classify(const proto::Speaker& speaker) {
  const std::string_view heard = speaker.heard;
  if (heard == "radio") return Heard::Radio;
  if (heard == "direct") return Heard::Direct;
  return Heard::None;
}

struct UserRun {
  int index = -1;
  const User* user = nullptr;
  std::string folder;
  std::unique_ptr<RuntimeFolder> runtime;
  std::unique_ptr<tools::XServer> x;
  std::unique_ptr<tools::KeyPresser> keys;
  std::unique_ptr<Child> host;
  bool ready = false;
  bool ended = false;
  vesk_gc_client* game = nullptr;
  GameSink sink;
  std::FILE* texts = nullptr;
  std::vector<std::pair<double, std::string>> received;
  int fences = 0;  // getClientID sent by the coordinator to learn that the plugin caught up
  int asked = 0;   // getClientID sent by the scenario: their answers are the game's
  bool sentThisStep = false;
  bool capture = false;  // the plugin opened the voice capture
  bool direct = false;   // the scenario has the user speak directly
  bool talking = false;  // as the voice server reports the user
  int owedSends = 0;     // plugin commands the plugin owes (a talk spurt's, an alive update's)
  std::optional<proto::State> state;
  std::vector<std::string> playerList;
  double cpuMsAtStart = -1;
  double cpuMs = 0;
  long maxRssKb = 0;
};

class Run {
 public:
  Run(const Scenario& scenario, const RunOptions& options)
      : scenario_(scenario), options_(options), model_(scenario), timeline_(scenario) {}
  ~Run() { end(); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int execute();

 private:
  bool startProcesses();
  bool connectGames();
  bool setUp();
  bool listen();
  void plot(const UserRun& listener, double t, const std::vector<PairState>& pairs);
  std::string writeAudioOutputs();
  bool step(double t);
  void deliver(const Event& event, double t);
  void sendModel(double t);
  void record(double t);
  void checkExpectations(double t);
  void end();

  bool pump(int timeoutMs);
  bool waitFor(const std::function<bool()>& done, int timeoutMs, const std::string& what);
  // Every host mixes up to the time and reports its state; false when one
  // has not within the time.
  bool tickHosts(std::int64_t timeMs, int timeoutMs, const std::string& what);
  void onHostLine(UserRun& from, const std::string& line);
  void onHostEnded(UserRun& user);
  void onGameText(UserRun& user, const std::string& text);
  void setTalking(UserRun& user);
  void press(UserRun& user, int key, bool down, int waitMs);
  void sendGame(UserRun& user, const char* procedure, const std::vector<std::string>& parameters);
  bool fenceGames();
  bool toHost(UserRun& user, const proto::ToHost& message);
  bool failed() const { return !death_.empty() || stopRequested; }
  void progress(double t, bool last);
  std::string usageTable(double wallSeconds) const;

  const Scenario& scenario_;
  RunOptions options_;
  GameModel model_;
  Timeline timeline_;
  TextInbox inbox_;
  std::vector<UserRun> users_;
  std::size_t nextEvent_ = 0;
  std::vector<bool> checked_;
  std::vector<std::string> failures_;
  std::vector<std::pair<int, bool>> aliveChanges_;
  std::string death_;  // why the run stopped: a user's process ended
  double now_ = 0;
  bool quitting_ = false;
  bool ended_ = false;
  Clock::time_point wallStart_;
  Clock::time_point lastProgress_;
  double coordinatorCpuAtStart_ = 0;
  // What each listener heard, for its plot; the voices' origins.
  struct ListenerPlot {
    audio::ListenerPlotData data;
    std::vector<bool> radioSeen;  // by speaker: a radio chain was on
  };
  std::vector<ListenerPlot> plots_;
  std::vector<std::string> voiceSources_;
};

bool Run::toHost(UserRun& user, const proto::ToHost& message) {
  if (!user.host || user.ended) return false;
  return user.host->writeLine(proto::encode(message));
}

bool Run::startProcesses() {
  std::string error;
  users_.resize(scenario_.users.size());
  for (std::size_t i = 0; i < users_.size(); ++i) {
    UserRun& u = users_[i];
    u.index = static_cast<int>(i);
    u.user = &scenario_.users[i];
    u.sink = {&inbox_, u.index};
    u.folder = (std::filesystem::path(options_.outFolder) / u.user->name).string();
    std::error_code made;
    std::filesystem::create_directories(u.folder, made);
    u.texts = std::fopen((std::filesystem::path(u.folder) / "game.txt").string().c_str(), "w");
    if (made || !u.texts) {
      std::fprintf(stderr, "vesk_sim: cannot write in %s\n", u.folder.c_str());
      return false;
    }
    u.runtime = RuntimeFolder::make(u.user->name, &error);
    if (!u.runtime) {
      std::fprintf(stderr, "vesk_sim: %s\n", error.c_str());
      return false;
    }
    ChildLaunch launch;
    launch.program = options_.hostProgram;
    launch.arguments = {"--plugin", options_.pluginFile, std::to_string(u.user->clientId), u.user->nickname,
                        "sim-identity-" + u.user->name};
    launch.folder = u.folder;
    launch.errorFile = (std::filesystem::path(u.folder) / "host-stderr.txt").string();
    launch.environment = {{"XDG_RUNTIME_DIR", u.runtime->path()}};
    bool pressesKeys = u.user->pressesKeys() || std::any_of(scenario_.events.begin(), scenario_.events.end(), [&](const Event& e) {
                         return e.user == u.index && (e.kind == EventKind::KeyDown || e.kind == EventKind::KeyUp);
                       });
    if (pressesKeys) {
      u.x = tools::XServer::start(&error);
      if (u.x) {
        u.keys = tools::openKeyPresser(u.x->display().c_str());
        if (!u.keys) error = "cannot press keys on the X display " + u.x->display() + " (libX11, libXtst: scripts/install-deps.sh)";
      }
      if (!u.keys) {
        std::fprintf(stderr, "vesk_sim: %s presses keys: %s\n", u.user->name.c_str(), error.c_str());
        return false;
      }
      launch.environment.push_back({"DISPLAY", u.x->display()});
    } else {
      // Without keys of its own the plugin must not read the keyboard of
      // whoever runs the simulator.
      launch.unset.push_back("DISPLAY");
    }
    u.host = Child::start(launch, &error);
    if (!u.host) {
      std::fprintf(stderr, "vesk_sim: %s\n", error.c_str());
      return false;
    }
  }
  return waitFor([&] { return std::all_of(users_.begin(), users_.end(), [](const UserRun& u) { return u.ready; }); },
                 kStartMs, "every host to load the plugin");
}

bool Run::connectGames() {
  proto::Connect connect;
  for (const User& user : scenario_.users) connect.clients.push_back({user.clientId, user.nickname});
  for (UserRun& u : users_) toHost(u, connect);
  for (UserRun& u : users_) {
    vesk_gc_options gameOptions;
    vesk_gc_options_init(&gameOptions);
    gameOptions.callback = onGameEvent;
    gameOptions.user = &u.sink;
    // The library takes its link's address from the environment when a
    // client is created; each user's game link lives in its own folder.
    setenv("XDG_RUNTIME_DIR", u.runtime->path().c_str(), 1);
    int code = vesk_gc_create(&u.game, &gameOptions);
    if (code == VESK_GC_OK) code = vesk_gc_connect(u.game, kConnectMs);
    if (code != VESK_GC_OK) {
      std::fprintf(stderr, "vesk_sim: %s's game cannot connect to %s: %s\n", u.user->name.c_str(),
                   vesk_gc_address(u.game), vesk_gc_strerror(code));
      return false;
    }
    if (!pump(0)) return false;
  }
  return true;
}

void Run::sendGame(UserRun& user, const char* procedure, const std::vector<std::string>& parameters) {
  std::vector<const char*> texts;
  for (const std::string& parameter : parameters) texts.push_back(parameter.c_str());
  int code = vesk_gc_send(user.game, procedure, texts.data(), texts.size());
  if (code != VESK_GC_OK) {
    std::fprintf(stderr, "vesk_sim: %.3f s: %s's game: %s not sent: %s\n", now_, user.user->name.c_str(), procedure,
                 vesk_gc_strerror(code));
    return;
  }
  user.sentThisStep = true;
}

bool Run::fenceGames() {
  // The plugin handles its game's texts in order, so the answer to a
  // getClientID sent last means everything before it is done.
  for (UserRun& u : users_) {
    if (!u.sentThisStep) continue;
    u.sentThisStep = false;
    ++u.fences;
    sendGame(u, "getClientID", {});
    u.sentThisStep = false;
  }
  return waitFor([&] { return std::all_of(users_.begin(), users_.end(), [](const UserRun& u) { return u.fences == 0; }); },
                 kAnswerMs, "the games' answers");
}

bool Run::setUp() {
  for (UserRun& u : users_) {
    const User& user = *u.user;
    sendGame(u, "getPluginVersion", {});
    ++u.asked;
    sendGame(u, "getClientID", {});
    u.playerList = model_.playerList(u.index);
    sendGame(u, "setPlayerList", u.playerList);
    std::vector<std::string> radios, frequencies, keys;
    for (const Radio& radio : user.radios) {
      radios.insert(radios.end(), {std::to_string(radio.frequency), std::to_string(radio.code), radio.id, gameNumber(radio.value)});
      frequencies.push_back(std::to_string(radio.frequency));
      keys.insert(keys.end(), {std::to_string(radio.key), "0", "0", "0"});
    }
    if (!radios.empty()) {
      sendGame(u, "setCurrentRadioList", radios);
      sendGame(u, "setCurrentFrequencies", frequencies);
      sendGame(u, "setMultiPushToTalkKeyInfo", keys);
    }
    if (user.pushToTalkKey > 0) sendGame(u, "setPushToTalkKey", {std::to_string(user.pushToTalkKey)});
  }
  if (!fenceGames()) return false;
  // Alive last: each plugin tells the others, whose records must exist.
  for (UserRun& u : users_) {
    ++u.owedSends;
    sendGame(u, "aliveStatus", {"1"});
  }
  if (!waitFor([&] { return std::all_of(users_.begin(), users_.end(), [](const UserRun& u) { return u.owedSends == 0; }); },
               kAnswerMs, "the alive updates")) {
    return false;
  }
  return fenceGames();
}

// Each user's voice is made once, here, and written to voices/; every
// host then mixes what its listener hears into <name>.wav.
bool Run::listen() {
  if (!options_.audio) return true;
  const std::filesystem::path folder = std::filesystem::absolute(options_.outFolder);
  std::filesystem::create_directories(folder / "voices");
  std::vector<proto::Voice> voices;
  for (const UserRun& u : users_) {
    audio::Speech speech;
    std::string error;
    if (!audio::speakerVoice({u.user->says, u.user->voiceFile, u.index}, &speech, &error)) {
      std::fprintf(stderr, "vesk_sim: %s's voice: %s\n", u.user->name.c_str(), error.c_str());
      return false;
    }
    std::string file = (folder / "voices" / (u.user->name + ".wav")).string();
    audio::WavWriter writer;
    std::vector<float> stereo(speech.samples.size() * 2);
    for (std::size_t i = 0; i < speech.samples.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = speech.samples[i];
    if (!writer.open(file, &error) || !writer.write(stereo)) {
      std::fprintf(stderr, "vesk_sim: cannot write %s %s\n", file.c_str(), error.c_str());
      return false;
    }
    voices.push_back({u.user->clientId, file});
    voiceSources_.push_back(u.user->name + ": " + speech.source);
  }
  plots_.resize(users_.size());
  for (UserRun& u : users_) {
    plots_[static_cast<std::size_t>(u.index)].data.listener = u.user->name;
    plots_[static_cast<std::size_t>(u.index)].radioSeen.assign(users_.size(), false);
    proto::Listen listen{(folder / (u.user->name + ".wav")).string(), {}};
    for (const proto::Voice& voice : voices) {
      if (voice.client != u.user->clientId) listen.voices.push_back(voice);
    }
    toHost(u, listen);
  }
  // Each host reads every other user's voice before it answers again: in a
  // crowd that outlasts the usual wait for an answer, so the first states
  // are awaited here, at a tick that changes nothing.
  return tickHosts(0, kAnswerMs + kVoiceReadMs * static_cast<int>(users_.size()), "the hosts to read the voices");
}

bool Run::tickHosts(std::int64_t timeMs, int timeoutMs, const std::string& what) {
  for (UserRun& u : users_) {
    u.state.reset();
    toHost(u, proto::Tick{timeMs});
  }
  return waitFor([&] { return std::all_of(users_.begin(), users_.end(), [](const UserRun& u) { return u.state.has_value(); }); },
                 timeoutMs, what);
}

void Run::plot(const UserRun& listener, double t, const std::vector<PairState>& pairs) {
  ListenerPlot& plot = plots_[static_cast<std::size_t>(listener.index)];
  for (const UserRun& speaker : users_) {
    if (speaker.index == listener.index) continue;
    const PairState& p = pairs[static_cast<std::size_t>(speaker.index)];
    float gain = p.heard == Heard::None ? 0.0f : static_cast<float>(p.volume * p.gain);
    plot.data.heard.push_back({t, speaker.user->name, heardName(p.heard), gain});
    auto seen = plot.radioSeen.begin() + speaker.index;
    *seen = *seen || p.chain;
    if (*seen) {
      plot.data.radio.push_back({t, speaker.user->name, static_cast<float>(p.chain ? p.distortion : 0.0),
                                 static_cast<float>(p.chain ? p.oscillatorVolume : 0.0)});
    }
  }
  for (const proto::Squawk& squawk : listener.state->squawks) {
    if (squawk.started) plot.data.squawks.push_back({t, squawk.sound == "SQUAWK_ON"});
  }
  plot.data.output.push_back({t, listener.state->level});
}

// Draws each listener's plot; the summary's lines naming the files.
std::string Run::writeAudioOutputs() {
  if (!options_.audio || plots_.empty()) return "";
  std::string out = "Heard (44.1 kHz stereo WAV and a plot per listener):\n";
  const std::filesystem::path folder(options_.outFolder);
  for (ListenerPlot& plot : plots_) {
    plot.data.seconds = now_;
    std::string svg = (folder / (plot.data.listener + ".svg")).string();
    std::string error;
    if (!audio::writeListenerPlot(svg, plot.data, &error)) {
      std::fprintf(stderr, "vesk_sim: %s\n", error.c_str());
      svg = "(no plot)";
    }
    out += "  " + plot.data.listener + ": " + (folder / (plot.data.listener + ".wav")).string() + "  " + svg + "\n";
  }
  out += "Voices:";
  for (const std::string& source : voiceSources_) out += "  " + source + ";";
  out.back() = '\n';
  return out;
}

void Run::setTalking(UserRun& user) {
  bool talking = user.capture || user.direct;
  if (talking == user.talking) return;
  user.talking = talking;
  // The listeners' voice clients first: the channel exists before the
  // plugin hears of the talk spurt from the speaker's plugin.
  proto::Talk talk{user.user->clientId, talking};
  for (UserRun& other : users_) {
    if (&other != &user) toHost(other, talk);
  }
  if (talking) ++user.owedSends;  // the speaker's plugin announces the spurt
  toHost(user, talk);
}

// Presses the key on the user's X server and waits up to waitMs for the
// plugin to open or close the capture in answer.
void Run::press(UserRun& user, int key, bool down, int waitMs) {
  if (!user.keys || !user.keys->pressKey(static_cast<std::uint8_t>(key), down)) {
    std::fprintf(stderr, "vesk_sim: %.3f s: %s's key %s was not pressed\n", now_, user.user->name.c_str(),
                 keyName(key).c_str());
    return;
  }
  bool before = user.capture;
  waitFor([&] { return user.capture != before; }, waitMs, "");
}

void Run::deliver(const Event& event, double t) {
  UserRun& u = users_[static_cast<std::size_t>(event.user)];
  const User& user = *u.user;
  switch (event.kind) {
    case EventKind::Game:
      if (event.procedure == "getClientID") ++u.asked;
      sendGame(u, event.procedure.c_str(), event.parameters);
      break;
    case EventKind::KeyDown:
    case EventKind::KeyUp:
      press(u, event.key, event.kind == EventKind::KeyDown, kLooseKeyMs);
      break;
    case EventKind::SpeakStart:
    case EventKind::SpeakStop: {
      bool start = event.kind == EventKind::SpeakStart;
      if (event.radio < 0) {
        u.direct = start;
        setTalking(u);
        break;
      }
      const Radio& radio = user.radios[static_cast<std::size_t>(event.radio)];
      press(u, radio.key, start, kKeyMs);
      if (u.capture != start && !failed()) {
        std::fprintf(stderr, "vesk_sim: %.3f s: %s's capture did not %s within %d ms of %s %s\n", t,
                     user.name.c_str(), start ? "open" : "close", kKeyMs, start ? "pressing" : "releasing",
                     keyName(radio.key).c_str());
      }
      break;
    }
    case EventKind::Alive:
      ++u.owedSends;  // the plugin tells the others
      sendGame(u, "aliveStatus", {event.flag ? "1" : "0"});
      // The game lists the dead no more from the next tick on, once every
      // plugin has heard of the death.
      aliveChanges_.push_back({event.user, event.flag});
      break;
    case EventKind::Deaf:
      sendGame(u, "toggleDeaf", {event.flag ? "1" : "0"});
      break;
    case EventKind::Override:
      model_.override(event.user, event.speaker, event.values);
      break;
  }
}

void Run::sendModel(double t) {
  for (UserRun& u : users_) {
    std::vector<std::string> list = model_.playerList(u.index);
    if (list != u.playerList) {
      u.playerList = list;
      sendGame(u, "setPlayerList", list);
    }
    for (const auto& parameters : model_.positionMessages(u.index, t)) sendGame(u, "update3DPositions", parameters);
  }
}

bool Run::step(double t) {
  now_ = t;
  constexpr double kSlack = 1e-6;
  while (nextEvent_ < scenario_.events.size() && scenario_.events[nextEvent_].at <= t + kSlack) {
    deliver(scenario_.events[nextEvent_++], t);
    if (failed()) return false;
  }
  if (!waitFor([&] { return std::all_of(users_.begin(), users_.end(), [](const UserRun& u) { return u.owedSends == 0; }); },
               kAnswerMs, "the plugins' commands")) {
    return false;
  }
  sendModel(t);
  if (!fenceGames()) return false;
  if (!tickHosts(std::llround(t * 1000.0), kAnswerMs, "the hosts' states")) return false;
  record(t);
  for (const auto& [user, alive] : aliveChanges_) model_.setAlive(user, alive);
  aliveChanges_.clear();
  checkExpectations(t);
  return true;
}

void Run::record(double t) {
  double dt = t > 0 ? scenario_.tick : 0;
  for (UserRun& listener : users_) {
    std::vector<PairState> pairs(users_.size());
    for (const proto::Speaker& speaker : listener.state->speakers) {
      int index = -1;
      for (const UserRun& other : users_) {
        if (other.user->clientId == speaker.client) index = other.index;
      }
      if (index < 0 || index == listener.index) continue;
      PairState& p = pairs[static_cast<std::size_t>(index)];
      p.heard = classify(speaker);
      p.volume = speaker.volume;
      p.position = {speaker.position.x, speaker.position.y, speaker.position.z};
      p.gain = speaker.gain;
      p.chain = speaker.effect;
      p.distortion = speaker.distortion;
      p.oscillatorVolume = speaker.oscillator;
    }
    // A squawk belongs to the speaker whose radio reception began (on) or
    // ended (off) at this tick; one that none explains is the listener's
    // own radio.
    PairState own;
    for (const proto::Squawk& squawk : listener.state->squawks) {
      if (!squawk.started) continue;
      bool on = squawk.sound == "SQUAWK_ON";
      int owner = listener.index;
      for (const UserRun& speaker : users_) {
        if (speaker.index == listener.index) continue;
        bool was = timeline_.current(listener.index, speaker.index).heard == Heard::Radio;
        bool is = pairs[static_cast<std::size_t>(speaker.index)].heard == Heard::Radio;
        if (on ? (!was && is) : (was && !is)) owner = speaker.index;
      }
      PairState& p = owner == listener.index ? own : pairs[static_cast<std::size_t>(owner)];
      p.squawks += (p.squawks.empty() ? "" : " ") + std::string(on ? "on" : "off");
    }
    for (const UserRun& speaker : users_) {
      if (speaker.index == listener.index) continue;
      timeline_.record(t, dt, listener.index, speaker.index, pairs[static_cast<std::size_t>(speaker.index)]);
    }
    if (!own.squawks.empty()) timeline_.record(t, 0, listener.index, listener.index, own);
    if (!plots_.empty()) plot(listener, t, pairs);
    listener.cpuMs = listener.state->usage.cpuMs;
    listener.maxRssKb = listener.state->usage.maxRssKb;
    if (listener.cpuMsAtStart < 0) listener.cpuMsAtStart = listener.cpuMs;
  }
  timeline_.flush();
  for (UserRun& u : users_) std::fflush(u.texts);
}

void Run::checkExpectations(double t) {
  constexpr double kSlack = 1e-6;
  for (std::size_t i = 0; i < scenario_.expectations.size(); ++i) {
    const Expectation& e = scenario_.expectations[i];
    if (checked_[i] || e.at > t + kSlack) continue;
    checked_[i] = true;
    const std::string& listener = scenario_.users[static_cast<std::size_t>(e.listener)].name;
    char line[1024];
    if (e.kind == ExpectationKind::Hears) {
      Heard heard = timeline_.current(e.listener, e.speaker).heard;
      if (heard == e.heard) continue;
      std::snprintf(line, sizeof line, "FAIL %s at %.3f s: %s should hear %s %s, but heard them %s", e.where.c_str(), t,
                    listener.c_str(), scenario_.users[static_cast<std::size_t>(e.speaker)].name.c_str(),
                    heardPhrase(e.heard), heardPhrase(heard));
    } else {
      const UserRun& u = users_[static_cast<std::size_t>(e.listener)];
      bool found = std::any_of(u.received.begin(), u.received.end(),
                               [&](const auto& text) { return text.second.rfind(e.text, 0) == 0; });
      if (found) continue;
      std::snprintf(line, sizeof line, "FAIL %s by %.3f s: %s's game should have received a text beginning \"%s\" (%zu received, see %s/game.txt)",
                    e.where.c_str(), t, listener.c_str(), e.text.c_str(), u.received.size(), listener.c_str());
    }
    failures_.push_back(line);
  }
}

void Run::onGameText(UserRun& user, const std::string& text) {
  if (text.rfind("handleGetClientID:", 0) == 0) {
    if (user.asked > 0) {
      --user.asked;
    } else if (user.fences > 0) {
      --user.fences;
      return;  // the coordinator's own question
    }
  }
  user.received.push_back({now_, text});
  std::fprintf(user.texts, "%9.3f  %s\n", now_, text.c_str());
}

void Run::onHostLine(UserRun& from, const std::string& line) {
  proto::FromHost message;
  std::string error;
  if (!proto::decode(line, &message, &error)) {
    std::fprintf(stderr, "vesk_sim: %s's host wrote a line the coordinator cannot read (%s): %s\n",
                 from.user->name.c_str(), error.c_str(), line.c_str());
    return;
  }
  if (std::holds_alternative<proto::Ready>(message)) {
    from.ready = true;
  } else if (auto* send = std::get_if<proto::Send>(&message)) {
    if (from.owedSends > 0) --from.owedSends;
    // The voice server delivers a command to the sender's channel (mode 0,
    // everyone here) or to the clients it names.
    proto::Command command{from.user->clientId, send->text};
    for (UserRun& other : users_) {
      if (&other == &from) continue;
      bool named = std::find(send->targets.begin(), send->targets.end(), other.user->clientId) != send->targets.end();
      if (send->targetMode == 0 || named) toHost(other, command);
    }
  } else if (auto* capture = std::get_if<proto::Capture>(&message)) {
    from.capture = capture->open;
    setTalking(from);
  } else if (auto* state = std::get_if<proto::State>(&message)) {
    from.state = std::move(*state);
  } else if (auto* fault = std::get_if<proto::Error>(&message)) {
    std::fprintf(stderr, "vesk_sim: %.3f s: %s's host: %s\n", now_, from.user->name.c_str(), fault->text.c_str());
  }
}

void Run::onHostEnded(UserRun& user) {
  user.ended = true;
  std::string how = user.host->finish(1000);
  if (quitting_ || !death_.empty()) return;
  char when[32];
  std::snprintf(when, sizeof when, "%.3f", now_);
  std::string log = lastLines((std::filesystem::path(user.folder) / "vesk.log").string(), kLogLinesShown);
  std::string errors = lastLines((std::filesystem::path(user.folder) / "host-stderr.txt").string(), kLogLinesShown);
  death_ = user.user->name + "'s process ended (" + how + ") at " + when + " s; " +
           (log.empty() ? "its log is empty" : "the last lines of its log:" + log);
  if (!errors.empty()) death_ += "\n  its standard error:" + errors;
}

bool Run::pump(int timeoutMs) {
  std::vector<pollfd> fds;
  std::vector<UserRun*> owners;
  for (UserRun& u : users_) {
    if (!u.host || u.ended) continue;
    fds.push_back({u.host->output(), POLLIN, 0});
    owners.push_back(&u);
  }
  fds.push_back({inbox_.fd(), POLLIN, 0});
  fds.push_back({signalPipe[0], POLLIN, 0});
  int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0 && errno != EINTR) return false;
  // Hosts first: a command a plugin sent is in its pipe before the game
  // link answer that follows it in the plugin.
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    std::vector<std::string> lines;
    bool open = owners[i]->host->readLines(&lines);
    for (const std::string& line : lines) onHostLine(*owners[i], line);
    if (!open) onHostEnded(*owners[i]);
  }
  if (fds[owners.size()].revents & POLLIN) {
    for (auto& [user, text] : inbox_.take()) onGameText(users_[static_cast<std::size_t>(user)], text);
  }
  if (fds[owners.size() + 1].revents & POLLIN) {
    char drained[16];
    ssize_t ignored = read(signalPipe[0], drained, sizeof drained);
    (void)ignored;
  }
  return !failed();
}

bool Run::waitFor(const std::function<bool()>& done, int timeoutMs, const std::string& what) {
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      if (!what.empty()) {
        std::fprintf(stderr, "vesk_sim: %.3f s: waited %d ms for %s in vain\n", now_, timeoutMs, what.c_str());
      }
      return false;
    }
    if (!pump(static_cast<int>(left))) return false;
  }
  return !failed();
}

void Run::progress(double t, bool last) {
  static const bool terminal = isatty(2);
  auto wall = Clock::now();
  if (!last && wall - lastProgress_ < std::chrono::seconds(terminal ? 1 : 5)) return;
  if (last && wall - wallStart_ < std::chrono::seconds(1)) return;
  lastProgress_ = wall;
  double seconds = std::chrono::duration<double>(wall - wallStart_).count();
  std::fprintf(stderr, "%svesk_sim: %s %6.2f of %.2f s scenario time, %.1f s wall%s", terminal ? "\r" : "",
               scenario_.name.c_str(), t, scenario_.duration, seconds, terminal && !last ? "" : "\n");
  std::fflush(stderr);
}

std::string Run::usageTable(double wallSeconds) const {
  std::string out = "Processes (CPU time over the run's " + std::to_string(wallSeconds).substr(0, 5) + " s wall):\n";
  char line[256];
  std::snprintf(line, sizeof line, "  %-14s %10s %9s %12s\n", "process", "CPU ms", "ms/s", "peak RSS kB");
  out += line;
  double total = 0;
  for (const UserRun& u : users_) {
    double ms = u.cpuMsAtStart < 0 ? 0 : u.cpuMs - u.cpuMsAtStart;
    total += ms;
    std::snprintf(line, sizeof line, "  %-14s %10.1f %9.2f %12ld\n", u.user->name.c_str(), ms, ms / wallSeconds, u.maxRssKb);
    out += line;
  }
  long rss = 0;
  double coordinator = cpuMsOfThisProcess(&rss) - coordinatorCpuAtStart_;
  std::snprintf(line, sizeof line, "  %-14s %10.1f %9.2f\n", "(hosts, mean)", total / users_.size(),
                total / users_.size() / wallSeconds);
  out += line;
  std::snprintf(line, sizeof line, "  %-14s %10.1f %9.2f %12ld\n", "(coordinator)", coordinator, coordinator / wallSeconds, rss);
  out += line;
  // On one core the processes' CPU time is the time the run needs.
  double allSeconds = (total + coordinator) / 1000.0;
  std::snprintf(line, sizeof line, "  all processes: %.2f s CPU for %.2f s of scenario: %.1fx real time\n", allSeconds,
                now_, allSeconds > 0 ? now_ / allSeconds : 0.0);
  out += line;
  return out;
}

void Run::end() {
  if (ended_) return;
  ended_ = true;
  quitting_ = true;
  // Games first, so that no game link outlives its plugin's shutdown.
  for (UserRun& u : users_) {
    if (u.game) vesk_gc_close(u.game);
    u.game = nullptr;
  }
  for (UserRun& u : users_) toHost(u, proto::Quit{});
  auto until = Clock::now() + std::chrono::milliseconds(kQuitMs);
  for (UserRun& u : users_) {
    if (!u.host || u.ended) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    u.host->finish(static_cast<int>(std::max<long long>(left, 0)));
    u.ended = true;
  }
  for (UserRun& u : users_) {
    if (u.texts) std::fclose(u.texts);
    u.texts = nullptr;
    u.keys.reset();
    u.x.reset();
    u.runtime.reset();
  }
}

int Run::execute() {
  wallStart_ = Clock::now();
  lastProgress_ = wallStart_;
  checked_.assign(scenario_.expectations.size(), false);
  std::string error;
  std::error_code made;
  std::filesystem::create_directories(options_.outFolder, made);
  if (made || !timeline_.open(options_.outFolder, &error)) {
    std::fprintf(stderr, "vesk_sim: cannot write in %s\n", options_.outFolder.c_str());
    return kRunFailed;
  }
  long rss = 0;
  bool ran = startProcesses() && connectGames() && setUp() && listen();
  coordinatorCpuAtStart_ = cpuMsOfThisProcess(&rss);
  auto simulationStart = Clock::now();
  long long ticks = std::llround(std::floor(scenario_.duration / scenario_.tick + 1e-9));
  double t = 0;
  for (long long k = 0; ran && k <= ticks; ++k) {
    t = static_cast<double>(k) * scenario_.tick;
    if (options_.realtime) {
      std::this_thread::sleep_until(simulationStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
    }
    ran = step(t);
    progress(t, false);
  }
  double wallSeconds = std::chrono::duration<double>(Clock::now() - simulationStart).count();
  std::string usage = options_.usage ? usageTable(wallSeconds) : "";
  end();
  progress(t, true);

  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "Scenario %s: %zu users, %.2f of %.2f s in %.1f s wall\n", scenario_.name.c_str(),
                scenario_.users.size(), ran ? scenario_.duration : now_, scenario_.duration,
                std::chrono::duration<double>(Clock::now() - wallStart_).count());
  out += line;
  out += timeline_.summary();
  out += writeAudioOutputs();
  out += usage;
  std::size_t due = 0;
  for (std::size_t i = 0; i < checked_.size(); ++i) due += checked_[i];
  std::snprintf(line, sizeof line, "Expectations: %zu of %zu passed", due - failures_.size(), scenario_.expectations.size());
  out += line;
  if (due < scenario_.expectations.size()) out += " (" + std::to_string(scenario_.expectations.size() - due) + " not reached)";
  out += "\n";
  for (const std::string& failure : failures_) out += failure + "\n";
  std::printf("%s", out.c_str());
  std::printf("Outputs: %s\n", options_.outFolder.c_str());
  std::fflush(stdout);
  if (std::FILE* summary = std::fopen((std::filesystem::path(options_.outFolder) / "summary.txt").string().c_str(), "w")) {
    std::fputs(out.c_str(), summary);
    if (!death_.empty()) std::fprintf(summary, "%s\n", death_.c_str());
    std::fclose(summary);
  }

  if (!death_.empty()) {
    std::fprintf(stderr, "vesk_sim: %s\n", death_.c_str());
    return kRunFailed;
  }
  if (stopRequested) {
    std::fprintf(stderr, "vesk_sim: interrupted at %.3f s; the outputs so far are in %s\n", now_, options_.outFolder.c_str());
    return kRunInterrupted;
  }
  if (!ran) return kRunFailed;
  return failures_.empty() && due == scenario_.expectations.size() ? kRunPassed : kRunFailed;
}

}  // namespace

int runScenario(const Scenario& scenario, const RunOptions& options) {
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return kRunFailed;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a host that died is noticed on its output
  Run run(scenario, options);
  return run.execute();
}

}  // namespace vesk::multisim
