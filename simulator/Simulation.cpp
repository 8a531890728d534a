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
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "simulator/Report.h"
#include "simulator/Timeline.h"
#include "standins/keyboard/XServer.h"

namespace vesk::multisim {

namespace proto = vesk::hostproto;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds on what the coordinator waits for, in wall-clock milliseconds. A
// crowd's hosts share the machine's cores: the bounds of what every host
// does at once grow with their number.
constexpr int kStartMs = 20000;    // the hosts load the plugin and report ready
constexpr int kStartPerHostMs = 150;
constexpr int kConnectMs = 10000;  // the games connect to their plugins' game links
constexpr int kConnectPerHostMs = 20;
constexpr int kAnswerMs = 5000;    // the plugins' owed answers: states, game link answers, commands
constexpr int kAnswerPerHostMs = 50;
constexpr int kKeyMs = 3000;       // a speaking key to the capture it opens (the keyboard is read every 100 ms)
constexpr int kLooseKeyMs = 400;   // a key the scenario presses that may change nothing
constexpr int kQuitMs = 5000;      // the hosts shut their plugins down and exit
constexpr int kInterruptedQuitMs = 400;  // the same after a Ctrl-C, which must end the run within a second
constexpr int kVoiceReadMs = 400;  // a host reads one other user's voice
constexpr int kLogLinesShown = 5;  // of a dead user's log
// Input a host may leave unread before the run stops: far more than a tick
// brings, so a host that holds this much does not keep up.
constexpr std::size_t kMaxUnreadInput = 16u << 20;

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

// The last lines of a file, without the distance curve's "Amplitude: ..."
// lines: a plugin that hears a speaker writes one per mixed block, and
// they would push out the lines that explain how it ended.
std::string lastLines(const std::string& path, int count) {
  std::ifstream in(path);
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.find("] Amplitude: ") != std::string::npos) continue;
    lines.push_back(line);
    if (static_cast<int>(lines.size()) > count) lines.pop_front();
  }
  std::string text;
  for (const std::string& line : lines) text += "\n    " + line;
  return text;
}


// How a listener hears a speaker, as its host read it from its engine.
Heard classify(const proto::Speaker& speaker) {
  const std::string_view heard = speaker.heard;
  if (heard == "radio") return Heard::Radio;
  if (heard == "direct") return Heard::Direct;
  return Heard::None;
}

// A user whose keys the scenario presses: its host gets an X server of its own.
bool pressesKeys(const Scenario& scenario, int user) {
  return scenario.users[static_cast<std::size_t>(user)].pressesKeys() ||
         std::any_of(scenario.events.begin(), scenario.events.end(), [&](const Event& e) {
           return e.user == user && (e.kind == EventKind::KeyDown || e.kind == EventKind::KeyUp);
         });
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
  bool connected = false;  // the voice client is connected to the server
  bool ended = false;
  vesk_gc_client* game = nullptr;
  bool gameConnected = false;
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
  // What the scenario made of the user, for the reasons a listener does
  // not hear a speaker.
  bool alive = true;
  bool deaf = false;
  int transmitting = 0;             // the frequency the user speaks on over the radio; 0 = none
  std::vector<int> frequencies;     // the user's radios' frequencies, as its game set them
  std::vector<bool> receiving;      // by speaker: a reception that squawked on and not yet off
  double cpuMsAtStart = -1;
  double cpuMs = 0;
  long maxRssKb = 0;
};

// What the hosts read the voices from, and the plots drawn from each tick.
struct ListenerPlot {
  audio::ListenerPlotData data;
  // By speaker: its last point in data.heard and in data.radio (from the
  // first radio chain on it), or -1. Only changes are kept: a point per
  // tick and pair would grow with the square of the users.
  std::vector<long> lastHeard, lastRadio;
};

struct ExpectationResult {
  bool checked = false;
  bool passed = false;
  std::string outcome;  // what happened instead
};

class Run {
 public:
  Run(const Scenario& scenario, const RunOptions& options)
      : scenario_(scenario), options_(options), model_(scenario), timeline_(scenario) {}
  ~Run() { endHosts(); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int execute();

 private:
  // The stages of a run, in order; each returns false when the run cannot go on.
  bool startHosts();
  bool connectGames();
  bool setUp();
  bool listen();
  bool runTicks();
  void endHosts();  // the hosts finish their WAV files and logs and end
  void drawPlots();
  void writeOutputs(const std::string& summary, ReportData::Outcome outcome, const std::string& verdict);
  std::vector<std::string> userNotes() const;

  bool step(double t, double until);
  void deliver(const Event& event, double t);
  void sendModel(double t);
  void record(double t);
  std::string whyNotHeard(const UserRun& listener, const UserRun& speaker, const proto::Speaker* channel, double t) const;
  void creditSquawks(UserRun& listener, std::vector<PairState>& pairs, const std::vector<const proto::Speaker*>& channels,
                     PairState& own);
  void plot(const UserRun& listener, double t, const std::vector<PairState>& pairs);
  void checkExpectations(double t);

  bool pump(int timeoutMs);
  // Waits until no user owes what owes says; false after timeoutMs, with a
  // line naming those who still owe it (what: what was awaited).
  bool waitForAll(const std::function<bool(const UserRun&)>& owes, int timeoutMs, const std::string& what);
  bool waitFor(const std::function<bool()>& done, int timeoutMs);
  // Every host reports its state at timeMs and mixes on to untilMs; false
  // when one has not answered within the time.
  bool tickHosts(std::int64_t timeMs, std::int64_t untilMs, int timeoutMs, const std::string& what);
  void onHostLine(UserRun& from, const std::string& line);
  void onHostEnded(UserRun& user);
  void onGameText(UserRun& user, const std::string& text);
  void setTalking(UserRun& user);
  void press(UserRun& user, int key, bool down, int waitMs);
  void sendGame(UserRun& user, const char* procedure, const std::vector<std::string>& parameters);
  bool fenceGames();
  bool toHost(UserRun& user, const proto::ToHost& message);
  void stop(const std::string& why);
  bool failed() const { return !death_.empty() || !fault_.empty() || stopRequested; }
  int scaled(int base, int perHost) const { return base + perHost * static_cast<int>(users_.size()); }
  // Progress on standard error once a stage has taken a second.
  void stage(const std::string& name);
  void progress(const std::string& detail);
  void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::string usageTable(double wallSeconds) const;

  const Scenario& scenario_;
  RunOptions options_;
  GameModel model_;
  Timeline timeline_;
  TextInbox inbox_;
  std::vector<UserRun> users_;
  std::size_t nextEvent_ = 0;
  std::vector<ExpectationResult> results_;
  std::vector<std::pair<int, bool>> aliveChanges_;
  std::string death_;  // why the run stopped: a user's process ended
  std::string fault_;  // why the run stopped otherwise: a host that does not keep up, a wait in vain
  double now_ = 0;
  double lastRecordedAt_ = 0;
  bool quitting_ = false;
  bool ended_ = false;
  Clock::time_point wallStart_;
  double coordinatorCpuAtStart_ = 0;
  std::optional<Clock::time_point> ticksBegun_;  // for the usage table
  std::string stage_;
  Clock::time_point stageStart_;
  Clock::time_point lastProgress_;
  bool statusOpen_ = false;  // a progress line without its line end on the terminal
  std::vector<ListenerPlot> plots_;
  std::vector<std::string> plotFiles_;  // by user, relative to the outputs; empty when not drawn
  std::vector<std::string> voiceSources_;  // by user: how its voice was made
};

void Run::say(const char* format, ...) {
  if (statusOpen_) std::fputc('\n', stderr);
  statusOpen_ = false;
  std::fputs("vesk_sim: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
}

void Run::stage(const std::string& name) {
  stage_ = name;
  stageStart_ = Clock::now();
  lastProgress_ = stageStart_;
}

void Run::progress(const std::string& detail) {
  static const bool terminal = isatty(2);
  auto wall = Clock::now();
  if (wall - stageStart_ < std::chrono::seconds(1)) return;  // a short stage says nothing
  if (lastProgress_ != stageStart_ && wall - lastProgress_ < std::chrono::seconds(terminal ? 1 : 5)) return;
  lastProgress_ = wall;
  double seconds = std::chrono::duration<double>(wall - wallStart_).count();
  std::fprintf(stderr, "%svesk_sim: %s: %s%s, %.1f s wall%s", terminal ? "\r" : "", scenario_.name.c_str(),
               stage_.c_str(), detail.c_str(), seconds, terminal ? "\033[K" : "\n");
  statusOpen_ = terminal;
  std::fflush(stderr);
}

void Run::stop(const std::string& why) {
  if (fault_.empty() && death_.empty()) fault_ = why;
}

bool Run::toHost(UserRun& user, const proto::ToHost& message) {
  if (!user.host || user.ended) return false;
  if (!user.host->writeLine(proto::encode(message))) return false;
  if (user.host->queuedInput() > kMaxUnreadInput) {
    char line[256];
    std::snprintf(line, sizeof line, "%.3f s: %s's host does not keep up: %zu MiB of its input are unread", now_,
                  user.user->name.c_str(), user.host->queuedInput() >> 20);
    stop(line);
  }
  return true;
}

bool Run::startHosts() {
  stage("starting " + std::to_string(scenario_.users.size()) + " hosts");
  std::string error;
  users_.resize(scenario_.users.size());
  for (std::size_t i = 0; i < users_.size(); ++i) {
    UserRun& u = users_[i];
    u.index = static_cast<int>(i);
    u.user = &scenario_.users[i];
    u.sink = {&inbox_, u.index};
    u.receiving.assign(users_.size(), false);
    for (const Radio& radio : u.user->radios) u.frequencies.push_back(radio.frequency);
  }
  for (UserRun& u : users_) {
    if (!pump(0)) return false;  // a Ctrl-C, and the output of the hosts started so far
    progress(" (" + std::to_string(u.index) + " started)");
    u.folder = (std::filesystem::path(options_.outFolder) / u.user->name).string();
    std::error_code made;
    std::filesystem::create_directories(u.folder, made);
    u.texts = std::fopen((std::filesystem::path(u.folder) / "game.txt").string().c_str(), "w");
    if (made || !u.texts) {
      stop("cannot write in " + u.folder);
      return false;
    }
    u.runtime = RuntimeFolder::make(u.user->name, &error);
    if (!u.runtime) {
      stop(error);
      return false;
    }
    ChildLaunch launch;
    launch.program = options_.hostProgram;
    const int api = apiOf(scenario_, options_, *u.user);
    launch.arguments = {"--api", std::to_string(api), "--plugin", api == 26 ? options_.plugin26File : options_.pluginFile,
                        "--", std::to_string(u.user->clientId), u.user->nickname, "sim-identity-" + u.user->name};
    launch.folder = u.folder;
    launch.errorFile = (std::filesystem::path(u.folder) / "host-stderr.txt").string();
    launch.environment = {{"XDG_RUNTIME_DIR", u.runtime->path()}};
    if (pressesKeys(scenario_, u.index)) {
      u.x = tools::XServer::start(&error);
      if (stopRequested) return false;
      if (u.x) {
        u.keys = tools::openKeyPresser(u.x->display().c_str());
        if (!u.keys) error = "cannot press keys on the X display " + u.x->display() + " (libX11, libXtst: scripts/install-deps.sh)";
      }
      if (!u.keys) {
        stop(u.user->name + " presses keys: " + error);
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
      stop(error);
      return false;
    }
  }
  return waitForAll([](const UserRun& u) { return !u.ready; }, scaled(kStartMs, kStartPerHostMs),
                    "every host to load the plugin");
}

bool Run::connectGames() {
  stage("connecting " + std::to_string(users_.size()) + " games");
  proto::Connect connect;
  for (const User& user : scenario_.users) connect.clients.push_back({user.clientId, user.nickname});
  for (UserRun& u : users_) {
    toHost(u, connect);
    u.connected = true;
  }
  for (UserRun& u : users_) {
    vesk_gc_options gameOptions;
    vesk_gc_options_init(&gameOptions);
    gameOptions.callback = onGameEvent;
    gameOptions.user = &u.sink;
    // The library takes its link's address from the environment when a
    // client is created; each user's game link lives in its own folder.
    setenv("XDG_RUNTIME_DIR", u.runtime->path().c_str(), 1);
    if (int code = vesk_gc_create(&u.game, &gameOptions); code != VESK_GC_OK) {
      stop(u.user->name + "'s game: " + vesk_gc_strerror(code));
      return false;
    }
  }
  // One attempt per game at a time, the hosts' output read in between: a
  // crowd's plugins open their game links while the others are tried.
  auto until = Clock::now() + std::chrono::milliseconds(scaled(kConnectMs, kConnectPerHostMs));
  for (;;) {
    std::size_t connected = 0;
    int lastCode = VESK_GC_OK;
    UserRun* waiting = nullptr;
    for (UserRun& u : users_) {
      if (!u.gameConnected) {
        lastCode = vesk_gc_connect(u.game, 0);
        u.gameConnected = lastCode == VESK_GC_OK;
        if (!u.gameConnected && !waiting) waiting = &u;
      }
      connected += u.gameConnected;
    }
    if (connected == users_.size()) return pump(0);
    progress(" (" + std::to_string(connected) + " connected)");
    if (Clock::now() >= until) {
      stop(waiting->user->name + "'s game cannot connect to " + vesk_gc_address(waiting->game) + ": " +
           vesk_gc_strerror(lastCode) + " (" + std::to_string(users_.size() - connected) + " of " +
           std::to_string(users_.size()) + " games not connected)");
      return false;
    }
    if (!pump(50)) return false;
  }
}

void Run::sendGame(UserRun& user, const char* procedure, const std::vector<std::string>& parameters) {
  std::vector<const char*> texts;
  for (const std::string& parameter : parameters) texts.push_back(parameter.c_str());
  int code = vesk_gc_send(user.game, procedure, texts.data(), texts.size());
  if (code != VESK_GC_OK) {
    say("%.3f s: %s's game: %s not sent: %s", now_, user.user->name.c_str(), procedure, vesk_gc_strerror(code));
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
  return waitForAll([](const UserRun& u) { return u.fences > 0; }, scaled(kAnswerMs, kAnswerPerHostMs),
                    "the games' answers");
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
  if (!waitForAll([](const UserRun& u) { return u.owedSends > 0; }, scaled(kAnswerMs, kAnswerPerHostMs),
                  "the alive updates")) {
    return false;
  }
  return fenceGames();
}

// Each user's voice is made once, here, and written to voices/; every
// host then mixes what its listener hears into <name>.wav.
bool Run::listen() {
  if (!options_.audio) return true;
  stage("making " + std::to_string(users_.size()) + " voices");
  const std::filesystem::path folder = std::filesystem::absolute(options_.outFolder);
  std::filesystem::create_directories(folder / "voices");
  std::vector<proto::Voice> voices;
  for (const UserRun& u : users_) {
    if (!pump(0)) return false;
    progress(" (" + std::to_string(u.index) + " made)");
    audio::Speech speech;
    std::string error;
    if (!audio::speakerVoice({u.user->says, u.user->voiceFile, u.index}, &speech, &error)) {
      stop(u.user->name + "'s voice: " + error);
      return false;
    }
    std::string file = (folder / "voices" / (u.user->name + ".wav")).string();
    audio::WavWriter writer;
    std::vector<float> stereo(speech.samples.size() * 2);
    for (std::size_t i = 0; i < speech.samples.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = speech.samples[i];
    if (!writer.open(file, &error) || !writer.write(stereo)) {
      stop("cannot write " + file + " " + error);
      return false;
    }
    voices.push_back({u.user->clientId, file});
    voiceSources_.push_back(speech.source);
  }
  plots_.resize(users_.size());
  for (UserRun& u : users_) {
    plots_[static_cast<std::size_t>(u.index)].data.listener = u.user->name;
    plots_[static_cast<std::size_t>(u.index)].lastHeard.assign(users_.size(), -1);
    plots_[static_cast<std::size_t>(u.index)].lastRadio.assign(users_.size(), -1);
    proto::Listen listen{(folder / (u.user->name + ".wav")).string(), {}};
    for (const proto::Voice& voice : voices) {
      if (voice.client != u.user->clientId) listen.voices.push_back(voice);
    }
    toHost(u, listen);
  }
  // Each host reads every other user's voice before it answers again: in a
  // crowd that outlasts the usual wait for an answer, so the first states
  // are awaited here, at a tick that changes nothing.
  return tickHosts(0, 0, kAnswerMs + kVoiceReadMs * static_cast<int>(users_.size()), "the hosts to read the voices");
}

bool Run::tickHosts(std::int64_t timeMs, std::int64_t untilMs, int timeoutMs, const std::string& what) {
  for (UserRun& u : users_) {
    u.state.reset();
    toHost(u, proto::Tick{timeMs, untilMs});
  }
  return waitForAll([](const UserRun& u) { return !u.state.has_value(); }, timeoutMs, what);
}

void Run::plot(const UserRun& listener, double t, const std::vector<PairState>& pairs) {
  ListenerPlot& plot = plots_[static_cast<std::size_t>(listener.index)];
  for (const UserRun& speaker : users_) {
    if (speaker.index == listener.index) continue;
    const auto s = static_cast<std::size_t>(speaker.index);
    const PairState& p = pairs[s];
    const float gain = p.heard == Heard::None ? 0.0f : static_cast<float>(p.volume * p.gain);
    const char* way = heardName(p.heard);
    const auto* last = plot.lastHeard[s] < 0 ? nullptr : &plot.data.heard[static_cast<std::size_t>(plot.lastHeard[s])];
    if (!last || last->way != way || last->gain != gain || last->talking != speaker.talking) {
      plot.lastHeard[s] = static_cast<long>(plot.data.heard.size());
      plot.data.heard.push_back({t, speaker.user->name, way, gain, speaker.talking});
    }
    // A chain whose levels stay in the plugin has no curve to draw.
    if (plot.lastRadio[s] < 0 && !(p.chain && !p.frames)) continue;
    const auto distortion = static_cast<float>(p.chain ? p.distortion : 0.0);
    const auto hiss = static_cast<float>(p.chain ? p.oscillatorVolume : 0.0);
    const auto* radio = plot.lastRadio[s] < 0 ? nullptr : &plot.data.radio[static_cast<std::size_t>(plot.lastRadio[s])];
    if (!radio || radio->distortion != distortion || radio->hiss != hiss) {
      plot.lastRadio[s] = static_cast<long>(plot.data.radio.size());
      plot.data.radio.push_back({t, speaker.user->name, distortion, hiss});
    }
  }
  for (const proto::Squawk& squawk : listener.state->squawks) {
    if (squawk.started) plot.data.squawks.push_back({t, squawk.sound == "SQUAWK_ON"});
  }
  plot.data.output.push_back({t, listener.state->level});
}

void Run::setTalking(UserRun& user) {
  bool talking = user.capture || user.direct;
  if (talking == user.talking) return;
  user.talking = talking;
  // The listeners' voice clients first: the channel exists before the
  // plugin hears of the talk spurt from the speaker's plugin.
  proto::Talk talk{user.user->clientId, talking};
  for (UserRun& other : users_) {
    if (&other != &user && other.connected) toHost(other, talk);
  }
  if (talking) ++user.owedSends;  // the speaker's plugin announces the spurt
  toHost(user, talk);
}

// Presses the key on the user's X server and waits up to waitMs for the
// plugin to open or close the capture in answer.
void Run::press(UserRun& user, int key, bool down, int waitMs) {
  if (!user.keys || !user.keys->pressKey(static_cast<std::uint8_t>(key), down)) {
    say("%.3f s: %s's key %s was not pressed", now_, user.user->name.c_str(), keyName(key).c_str());
    return;
  }
  bool before = user.capture;
  waitFor([&] { return user.capture != before; }, waitMs);
}

void Run::deliver(const Event& event, double t) {
  UserRun& u = users_[static_cast<std::size_t>(event.user)];
  const User& user = *u.user;
  switch (event.kind) {
    case EventKind::Game:
      if (event.procedure == "getClientID") ++u.asked;
      if (event.procedure == "toggleDeaf" && !event.parameters.empty()) u.deaf = event.parameters[0] == "1";
      if (event.procedure == "setCurrentFrequencies") {
        u.frequencies.clear();
        for (const std::string& frequency : event.parameters) u.frequencies.push_back(std::atoi(frequency.c_str()));
      }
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
      u.transmitting = start ? radio.frequency : 0;
      press(u, radio.key, start, kKeyMs);
      if (u.capture != start && !failed()) {
        say("%.3f s: %s's capture did not %s within %d ms of %s %s", t, user.name.c_str(), start ? "open" : "close",
            kKeyMs, start ? "pressing" : "releasing", keyName(radio.key).c_str());
      }
      break;
    }
    case EventKind::Alive:
      u.alive = event.flag;
      ++u.owedSends;  // the plugin tells the others
      sendGame(u, "aliveStatus", {event.flag ? "1" : "0"});
      aliveChanges_.push_back({event.user, event.flag});
      break;
    case EventKind::Deaf:
      u.deaf = event.flag;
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

bool Run::step(double t, double until) {
  now_ = t;
  constexpr double kSlack = 1e-6;
  while (nextEvent_ < scenario_.events.size() && scenario_.events[nextEvent_].at <= t + kSlack) {
    deliver(scenario_.events[nextEvent_++], t);
    if (failed()) return false;
  }
  if (!waitForAll([](const UserRun& u) { return u.owedSends > 0; }, scaled(kAnswerMs, kAnswerPerHostMs),
                  "the plugins' commands")) {
    return false;
  }
  // A user who died is sent no more positions from now on. The player
  // lists follow at the next tick, when every plugin has surely handled the
  // death: a plugin that lost the player from its list first would take
  // the death for that of a stranger.
  for (const auto& [user, alive] : aliveChanges_) {
    if (!alive) model_.stopPositions(user);
  }
  sendModel(t);
  if (!fenceGames()) return false;
  if (!tickHosts(std::llround(t * 1000.0), std::llround(until * 1000.0), scaled(kAnswerMs, kAnswerPerHostMs),
                 "the hosts' states")) {
    return false;
  }
  record(t);
  for (const auto& [user, alive] : aliveChanges_) model_.setAlive(user, alive);
  aliveChanges_.clear();
  checkExpectations(t);
  return true;
}

// Why a listener does not hear a speaker, from what the scenario made of
// both and what the listener's engine reports, the first reason that holds.
std::string Run::whyNotHeard(const UserRun& listener, const UserRun& speaker, const proto::Speaker* channel,
                             double t) const {
  if (!channel || !speaker.talking) return "not talking";
  if (!speaker.alive || !listener.alive) return "dead";  // the plugin mutes the dead too
  if (channel->muted) return "muted";
  if (listener.deaf) return "deaf listener";
  const Hearing hearing = model_.hearing(listener.index, speaker.index, t);
  const bool inVoiceRange = hearing.directVolume > 0 && channel->gain > 0;
  if (speaker.transmitting && !inVoiceRange) {
    const bool tuned = std::find(listener.frequencies.begin(), listener.frequencies.end(), speaker.transmitting) !=
                       listener.frequencies.end();
    if (!tuned) return "other frequency";
    if (listener.transmitting == speaker.transmitting) return "transmitting on it";
  }
  if (!inVoiceRange) return "out of range";
  return "silent";
}

// Credits each squawk that started at this tick. A start goes to a speaker
// whose radio reception began: heard over the radio from now on, or else
// begun talking now over a radio; an end to a speaker whose reception (so
// credited) is not heard over the radio any more, now or earlier (a deaf
// listener keeps the reception until the spurt ends). What none explains is
// the listener's own radio.
void Run::creditSquawks(UserRun& listener, std::vector<PairState>& pairs,
                        const std::vector<const proto::Speaker*>& channels, PairState& own) {
  for (const proto::Squawk& squawk : listener.state->squawks) {
    if (!squawk.started) continue;
    const bool on = squawk.sound == "SQUAWK_ON";
    int owner = -1, rank = 0;  // the best explanation so far, 1 weakest
    for (const UserRun& speaker : users_) {
      if (speaker.index == listener.index) continue;
      auto s = static_cast<std::size_t>(speaker.index);
      const PairState& before = timeline_.current(listener.index, speaker.index);
      bool was = before.heard == Heard::Radio, is = pairs[s].heard == Heard::Radio;
      bool began = before.reason == "not talking" && channels[s] && speaker.transmitting;
      int fit = 0;
      if (on && !listener.receiving[s]) fit = !was && is ? 2 : began ? 1 : 0;
      if (!on && listener.receiving[s] && !is) fit = was ? 2 : 1;
      if (fit > rank) owner = speaker.index, rank = fit;
    }
    PairState& p = owner < 0 ? own : pairs[static_cast<std::size_t>(owner)];
    if (owner >= 0) listener.receiving[static_cast<std::size_t>(owner)] = on;
    if (!p.squawks.empty()) p.squawks += ' ';
    p.squawks += on ? "on" : "off";
  }
}

void Run::record(double t) {
  const double dt = t - lastRecordedAt_;
  lastRecordedAt_ = t;
  for (UserRun& listener : users_) {
    std::vector<PairState> pairs(users_.size());
    std::vector<const proto::Speaker*> channels(users_.size(), nullptr);
    for (const proto::Speaker& speaker : listener.state->speakers) {
      int index = -1;
      for (const UserRun& other : users_) {
        if (other.user->clientId == speaker.client) index = other.index;
      }
      if (index < 0 || index == listener.index) continue;
      channels[static_cast<std::size_t>(index)] = &speaker;
      PairState& p = pairs[static_cast<std::size_t>(index)];
      p.heard = classify(speaker);
      p.volume = speaker.volume;
      p.position = {speaker.position.x, speaker.position.y, speaker.position.z};
      p.gain = speaker.gain;
      p.chain = speaker.effect;
      p.distortion = speaker.distortion;
      p.oscillatorVolume = speaker.oscillator;
      p.frames = speaker.frames;
      p.left = speaker.left;
      p.right = speaker.right;
    }
    for (const UserRun& speaker : users_) {
      auto s = static_cast<std::size_t>(speaker.index);
      if (speaker.index != listener.index && pairs[s].heard == Heard::None) {
        pairs[s].reason = whyNotHeard(listener, speaker, channels[s], t);
      }
    }
    PairState own;
    creditSquawks(listener, pairs, channels, own);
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
    ExpectationResult& result = results_[i];
    if (result.checked || e.at > t + kSlack) continue;
    result.checked = true;
    char line[1024];
    if (e.kind == ExpectationKind::Hears) {
      const PairState& now = timeline_.current(e.listener, e.speaker);
      result.passed = now.heard == e.heard;
      std::snprintf(line, sizeof line, "heard %s %s%s%s", scenario_.users[static_cast<std::size_t>(e.speaker)].name.c_str(),
                    heardPhrase(now.heard), now.reason.empty() ? "" : " ", now.reason.empty() ? "" : ("(" + now.reason + ")").c_str());
    } else {
      const UserRun& u = users_[static_cast<std::size_t>(e.listener)];
      result.passed = std::any_of(u.received.begin(), u.received.end(),
                                  [&](const auto& text) { return text.second.rfind(e.text, 0) == 0; });
      std::snprintf(line, sizeof line, "%zu texts received, none beginning so (see %s/game.txt)", u.received.size(),
                    scenario_.users[static_cast<std::size_t>(e.listener)].name.c_str());
    }
    if (!result.passed) result.outcome = line;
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
  if (user.texts) std::fprintf(user.texts, "%9.3f  %s\n", now_, text.c_str());
}

void Run::onHostLine(UserRun& from, const std::string& line) {
  proto::FromHost message;
  std::string error;
  if (!proto::decode(line, &message, &error)) {
    say("%s's host wrote a line the coordinator cannot read (%s): %s", from.user->name.c_str(), error.c_str(),
        line.c_str());
    return;
  }
  if (std::holds_alternative<proto::Ready>(message)) {
    from.ready = true;
  } else if (auto* send = std::get_if<proto::Send>(&message)) {
    if (from.owedSends > 0) --from.owedSends;
    // The voice server carries commands between connected clients only; it
    // delivers one to the sender's channel (mode 0, everyone here) or to
    // the clients it names.
    if (!from.connected) return;
    proto::Command command{from.user->clientId, send->text};
    for (UserRun& other : users_) {
      if (&other == &from || !other.connected) continue;
      bool named = std::find(send->targets.begin(), send->targets.end(), other.user->clientId) != send->targets.end();
      if (send->targetMode == 0 || named) toHost(other, command);
    }
  } else if (auto* capture = std::get_if<proto::Capture>(&message)) {
    from.capture = capture->open;
    setTalking(from);
  } else if (auto* state = std::get_if<proto::State>(&message)) {
    from.state = std::move(*state);
  } else if (auto* fault = std::get_if<proto::Error>(&message)) {
    say("%.3f s: %s's host: %s", now_, from.user->name.c_str(), fault->text.c_str());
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
  // Hosts whose input has a queue take more when their pipe has room.
  std::vector<UserRun*> writers;
  for (UserRun* u : owners) {
    if (u->host->queuedInput() == 0) continue;
    fds.push_back({u->host->input(), POLLOUT, 0});
    writers.push_back(u);
  }
  const std::size_t inbox = fds.size();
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
  for (std::size_t i = 0; i < writers.size(); ++i) {
    if (fds[owners.size() + i].revents && !writers[i]->ended) writers[i]->host->flushInput();
  }
  if (fds[inbox].revents & POLLIN) {
    for (auto& [user, text] : inbox_.take()) onGameText(users_[static_cast<std::size_t>(user)], text);
  }
  if (fds[inbox + 1].revents & POLLIN) {
    char drained[16];
    ssize_t ignored = read(signalPipe[0], drained, sizeof drained);
    (void)ignored;
  }
  return !failed();
}

bool Run::waitFor(const std::function<bool()>& done, int timeoutMs) {
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    if (!pump(static_cast<int>(std::min<long long>(left, 250)))) return false;
    if (stage_ != "running") progress("");
  }
  return !failed();
}

bool Run::waitForAll(const std::function<bool(const UserRun&)>& owes, int timeoutMs, const std::string& what) {
  auto none = [&] { return std::none_of(users_.begin(), users_.end(), owes); };
  if (waitFor(none, timeoutMs) || failed()) return !failed();
  // Name those that did not answer, and what they leave unread.
  std::string names;
  std::size_t count = 0;
  for (const UserRun& u : users_) {
    if (!owes(u)) continue;
    if (++count <= 5) {
      names += (names.empty() ? "" : ", ") + u.user->name;
      if (u.host && u.host->queuedInput() > 0) names += " (" + std::to_string(u.host->queuedInput()) + " bytes unread)";
    }
  }
  if (count > 5) names += " and " + std::to_string(count - 5) + " more";
  char line[256];
  std::snprintf(line, sizeof line, "%.3f s: waited %d ms for %s in vain; not answered: ", now_, timeoutMs, what.c_str());
  stop(line + names);
  return false;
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

void Run::endHosts() {
  if (ended_) return;
  ended_ = true;
  quitting_ = true;
  if (!users_.empty()) stage("ending " + std::to_string(users_.size()) + " hosts");
  // Games first, so that no game link outlives its plugin's shutdown.
  for (UserRun& u : users_) {
    if (u.game) vesk_gc_close(u.game);
    u.game = nullptr;
  }
  for (UserRun& u : users_) {
    toHost(u, proto::Quit{});
    if (u.host && !u.ended) u.host->flushInput();
  }
  // Each host shuts its plugin down (its log complete) and ends; their
  // output is read meanwhile, so that none waits to write it. A Ctrl-C
  // cuts the time short.
  auto begun = Clock::now();
  auto running = [](const UserRun& u) { return u.host && !u.ended; };
  while (std::any_of(users_.begin(), users_.end(), running)) {
    const int grace = stopRequested ? kInterruptedQuitMs : kQuitMs;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(begun + std::chrono::milliseconds(grace) - Clock::now()).count();
    if (left <= 0) break;
    pump(static_cast<int>(std::min<long long>(left, 100)));
    progress("");
  }
  for (UserRun& u : users_) {
    if (running(u)) u.host->kill();
  }
  for (UserRun& u : users_) {
    if (running(u)) u.host->finish(0);
    u.ended = true;
    if (u.texts) std::fclose(u.texts);
    u.texts = nullptr;
    u.keys.reset();
  }
  for (UserRun& u : users_) u.x.reset();
  for (UserRun& u : users_) u.runtime.reset();
}

// Draws each listener's plot, a gnuplot per core at a time.
void Run::drawPlots() {
  if (plots_.empty()) return;
  stage("plotting " + std::to_string(plots_.size()) + " listeners");
  plotFiles_.assign(users_.size(), "");
  const std::filesystem::path folder(options_.outFolder);
  const std::size_t parallel = std::max(1u, std::thread::hardware_concurrency());
  struct Drawing {
    std::size_t listener;
    std::unique_ptr<Child> gnuplot;
  };
  std::vector<Drawing> drawing;
  std::size_t next = 0, done = 0;
  while (done < plots_.size()) {
    while (!stopRequested && next < plots_.size() && drawing.size() < parallel) {
      ListenerPlot& plot = plots_[next];
      plot.data.seconds = now_;
      std::string error;
      auto gnuplot = audio::startListenerPlot((folder / (plot.data.listener + ".svg")).string(), plot.data, &error);
      if (gnuplot) {
        drawing.push_back({next, std::move(gnuplot)});
      } else {
        say("%s", error.c_str());
        ++done;
      }
      ++next;
    }
    if (stopRequested) break;
    pump(20);
    progress(" (" + std::to_string(done) + " drawn)");
    for (auto it = drawing.begin(); it != drawing.end();) {
      std::string ended = it->gnuplot->poll();
      if (ended.empty()) {
        ++it;
        continue;
      }
      if (ended == "exit 0") {
        plotFiles_[it->listener] = plots_[it->listener].data.listener + ".svg";
      } else {
        say("gnuplot failed to draw %s's plot (%s; its complaint is above)", plots_[it->listener].data.listener.c_str(),
            ended.c_str());
      }
      ++done;
      it = drawing.erase(it);
    }
  }
  // Interrupted: the plots being drawn are not finished, nor kept.
  for (Drawing& d : drawing) {
    d.gnuplot->kill();
    d.gnuplot->finish(0);
    std::error_code ignored;
    std::filesystem::remove(folder / (plots_[d.listener].data.listener + ".svg"), ignored);
  }
}

// Which plugin interface the users ran and how their voices were made, a
// line each at any size.
std::vector<std::string> Run::userNotes() const {
  std::vector<std::string> names, apis;
  for (const UserRun& u : users_) {
    names.push_back(u.user->name);
    apis.push_back("API " + std::to_string(apiOf(scenario_, options_, *u.user)));
  }
  std::vector<std::string> notes = {groupedLine("Plugin interfaces", names, apis)};
  if (!voiceSources_.empty()) notes.push_back(groupedLine("Voices", names, voiceSources_));
  return notes;
}

void Run::writeOutputs(const std::string& summary, ReportData::Outcome outcome, const std::string& verdict) {
  const std::filesystem::path folder(options_.outFolder);
  if (std::FILE* file = std::fopen((folder / "summary.txt").string().c_str(), "w")) {
    std::fputs(summary.c_str(), file);
    std::fclose(file);
  }
  ReportData report;
  report.scenario = &scenario_;
  report.timeline = &timeline_;
  report.seconds = now_;
  report.headline = summary.substr(0, summary.find('\n'));
  report.outcome = outcome;
  report.verdict = verdict;
  if (!death_.empty()) report.notes.push_back(death_);
  for (const std::string& note : userNotes()) report.notes.push_back(note);
  for (const UserRun& u : users_) report.apis.push_back(apiOf(scenario_, options_, *u.user));
  report.voices = voiceSources_;
  for (std::size_t i = 0; i < scenario_.expectations.size(); ++i) {
    const ExpectationResult& r = results_[i];
    ReportExpectation e;
    e.expectation = &scenario_.expectations[i];
    e.status = !r.checked ? ReportExpectation::Status::NotReached
                          : r.passed ? ReportExpectation::Status::Passed : ReportExpectation::Status::Failed;
    e.outcome = r.checked ? r.outcome : "the run stopped at " + std::to_string(now_).substr(0, 6) + " s";
    report.expectations.push_back(e);
  }
  if (!plots_.empty()) {
    for (const UserRun& u : users_) report.wavFiles.push_back(u.user->name + ".wav");
    report.plotFiles = plotFiles_;
  }
  std::string error;
  if (!writeReport((folder / "report.html").string(), report, &error)) say("%s", error.c_str());
}

int Run::execute() {
  wallStart_ = Clock::now();
  results_.assign(scenario_.expectations.size(), {});
  std::string error;
  std::error_code made;
  std::filesystem::create_directories(options_.outFolder, made);
  if (made || !timeline_.open(options_.outFolder, &error)) {
    say("cannot write in %s", options_.outFolder.c_str());
    return kRunFailed;
  }
  long rss = 0;
  bool ran = startHosts() && connectGames() && setUp() && listen();
  coordinatorCpuAtStart_ = cpuMsOfThisProcess(&rss);
  if (ran) ran = runTicks();
  std::string usage;
  if (options_.usage && ticksBegun_) {
    usage = usageTable(std::chrono::duration<double>(Clock::now() - *ticksBegun_).count());
  }
  endHosts();
  drawPlots();

  // The expectations, the failed ones last, then those the run did not reach.
  std::size_t passed = 0, reached = 0;
  std::string failures, unreached;
  for (std::size_t i = 0; i < results_.size(); ++i) {
    const Expectation& e = scenario_.expectations[i];
    const ExpectationResult& r = results_[i];
    reached += r.checked;
    passed += r.checked && r.passed;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", e.at);
    if (r.checked && !r.passed) {
      failures += "FAIL " + e.where + ": " + describeExpectation(scenario_, e) + ", but " + r.outcome + "\n";
    } else if (!r.checked) {
      unreached += "NOT REACHED " + e.where + ": " + describeExpectation(scenario_, e) + "\n";
    }
  }
  const bool stopped = !death_.empty() || !fault_.empty() || stopRequested;
  int exitCode = stopRequested ? kRunInterrupted : stopped || !ran || passed < results_.size() ? kRunFailed : kRunPassed;

  // How the run ended, in one line that the summary, the page and the
  // terminal share.
  char line[512];
  ReportData::Outcome outcome = ReportData::Outcome::Passed;
  std::string verdict = "Passed";
  if (stopRequested) {
    outcome = ReportData::Outcome::Interrupted;
    std::snprintf(line, sizeof line,
                  "Interrupted (Ctrl-C or SIGTERM) at %.2f of %.2f s: what follows is what the run saw until then", now_,
                  scenario_.duration);
    verdict = line;
  } else if (!death_.empty() || !fault_.empty()) {
    outcome = ReportData::Outcome::Stopped;
    const std::string& why = death_.empty() ? fault_ : death_;
    std::snprintf(line, sizeof line, "Stopped at %.2f of %.2f s: ", now_, scenario_.duration);
    verdict = line + why.substr(0, why.find('\n'));
  } else if (exitCode != kRunPassed) {
    outcome = ReportData::Outcome::Failed;
    verdict = "Failed";
  }

  std::string out;
  std::snprintf(line, sizeof line, "Scenario %s: %zu users, %.2f of %.2f s in %.1f s wall\n", scenario_.name.c_str(),
                scenario_.users.size(), now_, scenario_.duration,
                std::chrono::duration<double>(Clock::now() - wallStart_).count());
  out += line;
  if (outcome != ReportData::Outcome::Passed) out += verdict + "\n";
  out += timeline_.summary();
  if (!plots_.empty()) {
    out += "Heard (44.1 kHz stereo WAV and a plot per listener):\n";
    const std::filesystem::path folder(options_.outFolder);
    for (const UserRun& u : users_) {
      const std::string& svg = plotFiles_.empty() ? "" : plotFiles_[static_cast<std::size_t>(u.index)];
      out += "  " + u.user->name + ": " + (folder / (u.user->name + ".wav")).string() + "  " +
             (svg.empty() ? "(no plot)" : (folder / svg).string()) + "\n";
    }
  }
  for (const std::string& note : userNotes()) out += note + "\n";
  out += usage;
  std::snprintf(line, sizeof line, "Expectations: %zu of %zu passed", passed, results_.size());
  out += line;
  if (reached < results_.size()) out += " (" + std::to_string(results_.size() - reached) + " not reached)";
  out += "\n" + failures + unreached;
  if (!death_.empty()) out += death_ + "\n";
  if (!fault_.empty()) out += fault_ + "\n";
  writeOutputs(out, outcome, verdict);
  if (statusOpen_) std::fputc('\n', stderr);
  statusOpen_ = false;
  std::printf("%s", out.c_str());
  std::printf("Outputs: %s\n", options_.outFolder.c_str());
  std::printf("Report: %s\n", (std::filesystem::path(options_.outFolder) / "report.html").string().c_str());
  std::fflush(stdout);

  if (!death_.empty()) say("%s", death_.c_str());
  if (!fault_.empty()) say("%s", fault_.c_str());
  if (stopRequested) say("interrupted at %.3f s; the outputs so far are in %s", now_, options_.outFolder.c_str());
  return exitCode;
}

bool Run::runTicks() {
  stage("running");
  // The ticks: every whole tick, then the end when the duration is not one.
  std::vector<double> times;
  const auto whole = static_cast<long long>(std::floor(scenario_.duration / scenario_.tick + 1e-9));
  for (long long k = 0; k <= whole; ++k) times.push_back(static_cast<double>(k) * scenario_.tick);
  if (scenario_.duration - times.back() > 1e-9) times.push_back(scenario_.duration);
  const auto start = Clock::now();
  ticksBegun_ = start;
  char detail[96];
  for (std::size_t k = 0; k < times.size(); ++k) {
    const double t = times[k];
    if (options_.realtime) {
      auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
      waitFor([&] { return Clock::now() >= due; }, static_cast<int>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count() + 1));
      if (failed()) return false;
    }
    if (!step(t, k + 1 < times.size() ? times[k + 1] : t)) return false;
    std::snprintf(detail, sizeof detail, " %6.2f of %.2f s scenario time", t, scenario_.duration);
    progress(detail);
  }
  return true;
}

}  // namespace

namespace {

// What a run costs this machine, as measured (docs/simulator.md, "Scale"): a host has
// 9 threads, and about 8 MiB of memory of its own in a crowd; the
// coordinator a game client thread and about 5 descriptors per user, 2
// more per X server, and some 300 bytes per listener and speaker.
constexpr std::size_t kThreadsPerHost = 10;
constexpr std::size_t kBytesPerHost = std::size_t{8} << 20;
constexpr std::size_t kBytesPerPair = 300;
constexpr std::size_t kFilesPerUser = 5;
constexpr std::size_t kFilesPerXServer = 2;

std::string gibibytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1u << 30));
  return text;
}

// A number from a file of the kernel's ("/proc/sys/kernel/threads-max"),
// or fallback.
double kernelNumber(const char* path, const char* key, double fallback) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (key[0] == '\0') return std::atof(line.c_str());
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key));
  }
  return fallback;
}

// Every host keeps the voices of the other users in memory: about as long
// as the line takes to say, at 44 100 floats a second; a recording as its
// file, converted to floats at that rate.
double voiceBytes(const Scenario& scenario, const User& user) {
  if (!user.voiceFile.empty()) {
    std::error_code unknown;
    auto size = std::filesystem::file_size(std::filesystem::path(scenario.file).parent_path() / user.voiceFile, unknown);
    return unknown ? 1e6 : 4.0 * static_cast<double>(size);
  }
  const double seconds = 1.0 + static_cast<double>(user.says.size()) / 10.0;
  return seconds * 44100.0 * sizeof(float);
}

}  // namespace

int apiOf(const Scenario& scenario, const RunOptions& options, const User& user) {
  if (user.api != 0) return user.api;
  return options.api != 0 ? options.api : scenario.api;
}

std::optional<std::string> checkLimits(const Scenario& scenario, const RunOptions& options) {
  const auto users = static_cast<double>(scenario.users.size());
  double servers = 0;
  for (std::size_t i = 0; i < scenario.users.size(); ++i) servers += pressesKeys(scenario, static_cast<int>(i));
  const std::string who = std::to_string(scenario.users.size()) + " users";

  // Open files: the soft limit goes up to the hard one first.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  const double needFiles = 64 + users * kFilesPerUser + servers * kFilesPerXServer;
  if (files.rlim_cur != RLIM_INFINITY && needFiles > static_cast<double>(files.rlim_cur)) {
    return who + " need about " + std::to_string(static_cast<long>(needFiles)) + " open files; this process may open " +
           std::to_string(static_cast<long>(files.rlim_cur)) + " (ulimit -n)";
  }

  // Threads: the hosts', the games' in this process, the X servers. The
  // kernel counts every thread on the machine against threads-max and
  // pid_max; /proc/loadavg has how many there are.
  const double needThreads = users * (kThreadsPerHost + 1) + servers + 16;
  std::ifstream loadavg("/proc/loadavg");
  double load[3] = {};
  std::string running;
  loadavg >> load[0] >> load[1] >> load[2] >> running;
  const double existing = std::atof(running.substr(running.find('/') + 1).c_str());
  const double threadsMax = std::min(kernelNumber("/proc/sys/kernel/threads-max", "", 1e9),
                                     kernelNumber("/proc/sys/kernel/pid_max", "", 1e9));
  double allowed = threadsMax - existing;
  rlimit processes{};
  getrlimit(RLIMIT_NPROC, &processes);
  if (geteuid() != 0 && processes.rlim_cur != RLIM_INFINITY) {
    allowed = std::min(allowed, static_cast<double>(processes.rlim_cur) - existing);
  }
  if (needThreads > allowed) {
    return who + " need about " + std::to_string(static_cast<long>(needThreads)) +
           " threads (processes); this machine allows " + std::to_string(static_cast<long>(std::max(allowed, 0.0))) +
           " more (ulimit -u, /proc/sys/kernel/threads-max, /proc/sys/kernel/pid_max)";
  }

  // Memory: the hosts, the coordinator's record of every pair, and with
  // audio every host's copy of the other users' voices.
  double needBytes = users * kBytesPerHost + users * users * kBytesPerPair;
  double voices = 0;
  if (options.audio) {
    for (const User& user : scenario.users) voices += voiceBytes(scenario, user);
    needBytes += voices * (users - 1);
  }
  const double available = kernelNumber("/proc/meminfo", "MemAvailable:", 1e15 / 1024) * 1024;
  if (needBytes > available) {
    std::string line = who + " need about " + gibibytes(needBytes) + " of memory";
    if (options.audio) line += " (each host holds every other user's voice; --no-audio needs " +
                               gibibytes(needBytes - voices * (users - 1)) + ")";
    return line + "; this machine has " + gibibytes(available) + " available";
  }
  return std::nullopt;
}

int runScenario(const Scenario& scenario, const RunOptions& options) {
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return kRunFailed;
  // No SA_RESTART: a wait in a system call ends at the signal.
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
