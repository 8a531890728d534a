// Two vesk_simhost processes, each with its own folder and game link, driven
// through their protocol by the test as the coordinator would, relaying
// between them by hand.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vesk/gameclient.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/GameLinkIsolation.h"
#include "tests/support/TempDir.h"
#include "standins/voiceclient/HostProtocol.h"

namespace vesk::hostproto {
namespace {

using namespace std::chrono_literals;
// Bounds every wait in this file: reading a host's messages, waiting for a host to exit in the
// destructor, and the game's receive loop, so a silent host fails a test instead of hanging it.
constexpr auto kWait = 10s;

// One host process in a folder of its own, its game link in folder/run.
class HostProcess {
 public:
  // If either pipe call fails, no process starts and the descriptors stay -1: the destructor then
  // neither closes nor waits, and send fails its assertion because writing to -1 fails.
  HostProcess(const std::filesystem::path& folder, ClientId id, const std::string& nickname) : folder_(folder) {
    std::filesystem::create_directories(folder / "run");
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0) return;
    // In the child, stdin comes from input[0] and stdout goes to output[1], so the test writes
    // lines to the host and reads its replies; the parent keeps the other two ends.
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      close(input[1]);
      close(output[0]);
      // Relative paths of the host resolve inside its own folder, where the first test later reads
      // vesk.log; 127 marks a failed chdir or exec, and exitStatus then reports it.
      if (chdir(folder.c_str()) != 0) _exit(127);
      chmod("run", 0700);
      // The run folder is owner-only and becomes this host's XDG_RUNTIME_DIR, so each host's game
      // link sits in its own folder; Game points the test process at the same folder to reach it.
      setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
      unsetenv("DISPLAY");
      std::string idText = std::to_string(id);
      // The host gets the client id as decimal text, the nickname and a fixed identity string.
      execl(VESK_SIMHOST_FILE, VESK_SIMHOST_FILE, idText.c_str(), nickname.c_str(), "identity-of-a-user", nullptr);
      _exit(127);
    }
    // The parent closes the child's ends: once the host exits, reading out_ reaches end of file,
    // because no write end is left open in the parent.
    close(input[0]);
    close(output[1]);
    in_ = input[1];
    out_ = output[0];
  }

  // Closing in_ first ends the host's input so it can exit on its own within kWait; only a host
  // still running then is killed and reaped, so no zombie is left behind.
  ~HostProcess() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0 && !exited(kWait)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Sends one encoded message per line; a short write fails the assertion, which returns from this
  // helper only, not from the calling test.
  void send(const ToHost& message) {
    std::string line = encode(message) + "\n";
    ASSERT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  void sendLine(const std::string& line) {
    std::string whole = line + "\n";
    ASSERT_EQ(write(in_, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
  }

  // The next message that matches, skipping others; false after kWait.
  template <typename Message>
  bool next(Message* found, const std::function<bool(const Message&)>& wanted = nullptr) {
    // Buffered lines are searched before any new read, so a match that arrived in the same read as
    // an earlier one is not lost; other message types and messages rejected by wanted are consumed
    // and dropped.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      std::string line;
      while (takeLine(&line)) {
        FromHost message;
        std::string error;
        if (!decode(line, &message, &error)) {
          ADD_FAILURE() << "unreadable line: " << line << ": " << error;
          continue;
        }
        if (auto* typed = std::get_if<Message>(&message); typed && (!wanted || wanted(*typed))) {
          *found = *typed;
          return true;
        }
      }
      // The poll waits only for what is left of the deadline, in whole milliseconds; a timeout,
      // poll error, read error or end of file (the host closed its output) all end the search with
      // false.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd readable{out_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
      char bytes[4096];
      ssize_t count = read(out_, bytes, sizeof bytes);
      if (count <= 0) return false;
      // A partial line stays in pending_ until its newline arrives.
      pending_.append(bytes, static_cast<std::size_t>(count));
    }
  }

  // Waits for the State stamped with this tick's time and skips older ones: tick(100) ignores a
  // late State for 50. On a timeout it records a failure and returns a default State.
  State tick(std::int64_t timeMs) {
    send(Tick{timeMs});
    State state;
    EXPECT_TRUE(next<State>(&state, [&](const State& s) { return s.timeMs == timeMs; })) << "no state for " << timeMs;
    return state;
  }

  // The exit status once the process has ended within the timeout, -1 if not.
  int exitStatus(std::chrono::milliseconds timeout) { return exited(timeout) ? status_ : -1; }

  const std::filesystem::path& folder() const { return folder_; }

 private:
  // Takes the text before the first newline and erases it together with the newline: "a\nb" yields
  // "a" and leaves "b".
  bool takeLine(std::string* line) {
    auto end = pending_.find('\n');
    if (end == std::string::npos) return false;
    *line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return true;
  }

  // Checks waitpid without blocking every 10 ms until the child is reaped or the timeout passes.
  // Reaping sets pid_ to -1, so later calls return true at once and the destructor kills nothing.
  // status_ is the exit code, or 128 plus the signal number, e.g. 137 after SIGKILL.
  bool exited(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(10000);
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string pending_;
};

// The game of one user, on that user's game link.
class Game {
 public:
  // The test process's game link must point at this host's run folder before the client is
  // created, so the client reaches the plugin of that host.
  explicit Game(const std::filesystem::path& runFolder) {
    test::isolateGameLink(runFolder);
    EXPECT_EQ(vesk_gc_create(&client_, nullptr), VESK_GC_OK);
    EXPECT_EQ(vesk_gc_connect(client_, 5000), VESK_GC_OK);
  }
  ~Game() { vesk_gc_close(client_); }

  void send(const char* procedure, const std::vector<const char*>& parameters) {
    EXPECT_EQ(vesk_gc_send(client_, procedure, parameters.data(), parameters.size()), VESK_GC_OK) << procedure;
  }

  // The next text from the plugin that starts with prefix, or "" after kWait.
  std::string receive(const std::string& prefix) {
    // Failed receives and events that are not text are skipped until the deadline; text with
    // another prefix is dropped, so anything that arrives while waiting for a different prefix is
    // lost.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      vesk_gc_event event;
      if (vesk_gc_receive(client_, &event, 100) != VESK_GC_OK || event.type != VESK_GC_EVENT_TEXT) continue;
      std::string text = event.text.whole;
      if (text.rfind(prefix, 0) == 0) return text;
    }
    return "";
  }

  // Every message sent so far has been handled: the plugin handles them in
  // order and answers this one last.
  void settle() {
    send("getPluginVersion", {});
    EXPECT_NE(receive("handleGetPluginVersion"), "");
  }

 private:
  vesk_gc_client* client_ = nullptr;
};

class SimHostProcessTest : public ::testing::Test {
 protected:
  static constexpr ClientId kSpeaker = 40000;  // written as a negative id in the plugins' commands
  static constexpr ClientId kListener = 12;

  // Both hosts get the same two-client roster; each then answers Ready, checked by id for the
  // speaker and by nickname for the listener.
  void connectBoth() {
    Connect connect{{{kSpeaker, "Speaker"}, {kListener, "Listener"}}, false};
    speaker_.send(connect);
    listener_.send(connect);
    Ready ready;
    ASSERT_TRUE(speaker_.next(&ready));
    EXPECT_EQ(ready.clientId, kSpeaker);
    ASSERT_TRUE(listener_.next(&ready));
    EXPECT_EQ(ready.nickname, "Listener");
  }

  test::TempDir dir_;
  // Members are built in declaration order: dir_ exists before the hosts start in their
  // subfolders, and the hosts are destroyed, with their processes ended, before dir_.
  HostProcess speaker_{dir_.path() / "speaker", kSpeaker, "Speaker"};
  HostProcess listener_{dir_.path() / "listener", kListener, "Listener"};
};

TEST_F(SimHostProcessTest, SpeakerIsHeardDirectlyThroughTheListenersEngine) {
  connectBoth();
  // The listener's game knows the speaker, 12 units away, at full direct volume.
  Game game(listener_.folder() / "run");
  // The game declares itself alive, lists the speaker and places it; settle ensures the plugin has
  // handled all three before anyone talks.
  game.send("aliveStatus", {"1"});
  game.send("setPlayerList", {"40000"});
  game.send("update3DPositions", {"40000", "0", "12.000000", "0.000000", "0.000000", "1.000000", "0"});
  game.settle();

  // The speaker's voice client reports its own user talking: its plugin tells
  // the others, and the relay carries both the voice and the command.
  speaker_.send(Talk{kSpeaker, true});
  Send sent;
  // Of the speaker's sends, only the talking update is taken; the listener's host learns of the
  // talk separately, because this test does the relaying.
  ASSERT_TRUE(speaker_.next<Send>(&sent, [](const Send& s) { return s.text.rfind("tsTalkingUpdate:", 0) == 0; }));
  EXPECT_EQ(sent.targetMode, 0);
  listener_.send(Talk{kSpeaker, true});
  State before = listener_.tick(50);
  ASSERT_EQ(before.speakers.size(), 1u);
  EXPECT_EQ(before.speakers[0].heard, "none") << "a known speaker's channel is silent until the talking update";

  listener_.send(Command{kSpeaker, sent.text});
  // substr(16) removes the 16 characters of "tsTalkingUpdate:", so the game receives the same
  // arguments under the name remoteStartSpeaking.
  EXPECT_EQ(game.receive("remoteStartSpeaking"), "remoteStartSpeaking:" + sent.text.substr(16));
  State heard = listener_.tick(100);
  ASSERT_EQ(heard.speakers.size(), 1u);
  const Speaker& speaker = heard.speakers[0];
  EXPECT_EQ(speaker.client, kSpeaker);
  EXPECT_EQ(speaker.heard, "direct");
  EXPECT_FLOAT_EQ(speaker.volume, 1.0f);
  EXPECT_EQ(speaker.position, (Vec3{12.0f, 0.0f, 0.0f}));
  EXPECT_FLOAT_EQ(speaker.gain, 0.7f);
  EXPECT_FALSE(speaker.effect);
  EXPECT_GT(heard.usage.cpuMs, 0.0);

  // Silence: the plugin lets the channel go and the engine ends it.
  listener_.send(Talk{kSpeaker, false});
  EXPECT_EQ(game.receive("remoteStopSpeaking"), "remoteStopSpeaking:40000,0,");
  EXPECT_TRUE(listener_.tick(150).speakers.empty());

  // Quit must end the host with status 0 within kWait, and the log in its own folder must record
  // the shutdown.
  listener_.send(Quit{});
  EXPECT_EQ(listener_.exitStatus(kWait), 0);
  std::ifstream log(listener_.folder() / "vesk.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("Shutdown Complete"), std::string::npos);
}

TEST_F(SimHostProcessTest, RadioSpeakerCarriesTheEffectChainAndItsSquawks) {
  connectBoth();
  Game game(listener_.folder() / "run");
  game.send("aliveStatus", {"1"});
  game.send("setPlayerList", {"40000"});
  game.send("setCurrentFrequencies", {"3000"});
  game.send("update3DPositions", {"40000", "1", "2.000000", "0.000000", "0.000000", "0.500000", "1.000000", "0"});
  game.settle();

  // What the speaker's plugin sends when it keys its radio on 3000.
  listener_.send(Talk{kSpeaker, true});
  // -25536 is kSpeaker (40000) less 65536, the negative form the speaker's id takes in these
  // commands.
  listener_.send(Command{kSpeaker, "tsRadioUpdate:-25536,3000,1,radio_1,1.000000,"});
  listener_.send(Command{kSpeaker, "tsTalkingUpdate:-25536,1,"});
  State heard = listener_.tick(50);
  ASSERT_EQ(heard.speakers.size(), 1u);
  const Speaker& speaker = heard.speakers[0];
  EXPECT_EQ(speaker.heard, "radio");
  EXPECT_EQ(speaker.position, (Vec3{2.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(speaker.effect);
  // Signal 0.5 at radio volume 1: the chain's levels.
  EXPECT_FLOAT_EQ(speaker.volume, 0.4f);
  EXPECT_FLOAT_EQ(speaker.distortion, 0.84375f);
  EXPECT_FLOAT_EQ(speaker.oscillator, 0.425f);
  ASSERT_EQ(heard.squawks.size(), 1u);
  EXPECT_EQ(heard.squawks[0].sound, "SQUAWK_ON");
  EXPECT_TRUE(heard.squawks[0].started);
  EXPECT_EQ(heard.squawks[0].position, (Vec3{2.0f, 0.0f, 0.0f}));
  // On the next tick the start squawk is still reported, but no longer as started.
  EXPECT_FALSE(listener_.tick(100).squawks.at(0).started) << "started once, reported once";

  listener_.send(Talk{kSpeaker, false});
  State after = listener_.tick(150);
  EXPECT_TRUE(after.speakers.empty());
  ASSERT_EQ(after.squawks.size(), 1u) << "the end squawk cuts the start squawk";
  EXPECT_EQ(after.squawks[0].sound, "SQUAWK_OFF");
  EXPECT_TRUE(after.squawks[0].started);
}

// No Connect is sent here, so talk and disconnect arrive while disconnected; each bad line must
// get its own Error, and the final tick shows the host is still running.
TEST_F(SimHostProcessTest, ReportsWhatItCannotDoAndGoesOn) {
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "cannot read \"not json\": not a JSON object"},
      {R"({"type":"talk","client":3,"on":true})", "talk while disconnected"},
      {R"({"type":"disconnect"})", "disconnect while disconnected"},
  };
  Ready ready;
  ASSERT_TRUE(listener_.next(&ready));
  for (const auto& [line, answer] : cases) {
    listener_.sendLine(line);
    Error error;
    ASSERT_TRUE(listener_.next(&error)) << line;
    EXPECT_EQ(error.text, answer);
  }
  EXPECT_EQ(listener_.tick(10).timeMs, 10);
}

}  // namespace
}  // namespace vesk::hostproto
