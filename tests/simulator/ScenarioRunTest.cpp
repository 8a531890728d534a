// vesk_sim run on small scenarios, as a user runs it: real host processes
// with the built plugin, real game links, X servers for the keys. Each
// scenario file states what each listener must hear and when; these tests
// check the run passes them, then look into the timeline and the games'
// texts for what the expectations do not say.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/simulator/SimRunTest.h"

namespace vesk::multisim {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string ended;  // "exit 0"
  std::string out;
  std::string err;
};

class ScenarioRunTest : public SimRunTest {
 protected:
  // Starts vesk_sim with the arguments; with a meanwhile action, runs it
  // with vesk_sim's process id once the timeline has afterLines lines.
  Outcome run(std::vector<std::string> arguments, int afterLines = 0,
              const std::function<void(int pid)>& meanwhile = nullptr) {
    auto child = startSim(std::move(arguments), "stderr.txt");
    if (!child) return {};
    Outcome outcome;
    if (meanwhile) {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (lines("out/timeline.csv") < afterLines && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      meanwhile(child->pid());
    }
    std::vector<std::string> lines;
    while (child->readLines(&lines)) {
    }
    for (const std::string& line : lines) outcome.out += line + "\n";
    outcome.ended = child->finish(120000);
    outcome.err = read("stderr.txt");
    return outcome;
  }

  Outcome runScenario(const char* file) {
    return run({std::string(VESK_SIM_SCENARIOS) + "/" + file, "--out", (folder_ / "out").string()});
  }

  std::string read(const std::string& name) const {
    std::ifstream in(folder_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  int lines(const std::string& name) const {
    std::ifstream in(folder_ / name);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  // The timeline's rows of one listener and speaker, as fields.
  std::vector<std::vector<std::string>> rows(const std::string& listener, const std::string& speaker) const {
    std::vector<std::vector<std::string>> result;
    std::ifstream in(folder_ / "out" / "timeline.csv");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
      if (line.back() == ',') fields.push_back("");
      if (fields.size() == 14 && fields[1] == listener && fields[2] == speaker) result.push_back(fields);
    }
    return result;
  }
};

// Columns of timeline.csv.
enum Column { Time, Listener, Speaker, Heard, Volume, X, Y, Z, Gain, Chain, Distortion, Noise, Squawks, Reason };

double number(const std::string& text) { return std::stod(text); }

TEST_F(ScenarioRunTest, RadioIsHeardOnItsFrequencyOnlyAndNotWhileTransmittingOnIt) {
  Outcome outcome = runScenario("radio.json");
  ASSERT_EQ(outcome.ended, "exit 0") << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("Expectations: 8 of 8 passed"), std::string::npos) << outcome.out;

  // Bob hears alice through the chain, levelled for the signal at 150 m
  // (0.85 of 1000 m), framed by both squawks.
  auto bob = rows("bob", "alice");
  ASSERT_FALSE(bob.empty());
  const std::vector<std::string>* firstRadio = nullptr;
  bool squawkOff = false;
  for (const auto& row : bob) {
    if (!firstRadio && row[Heard] == "radio") firstRadio = &row;
    squawkOff = squawkOff || (row[Heard] != "radio" && row[Squawks] == "off");
  }
  ASSERT_TRUE(firstRadio);
  EXPECT_EQ((*firstRadio)[Chain], "1");
  EXPECT_EQ((*firstRadio)[Squawks], "on");
  EXPECT_NEAR(number((*firstRadio)[Distortion]), 0.7584, 0.001);
  EXPECT_NEAR(number((*firstRadio)[Volume]), 0.68, 0.001);
  EXPECT_NEAR(number((*firstRadio)[Noise]), 0.3375, 0.001);
  EXPECT_NEAR(number((*firstRadio)[Gain]), 1.0, 0.001);  // the listener's own radio, at the origin
  EXPECT_TRUE(squawkOff);

  // Carol, on another frequency, never hears alice.
  for (const auto& row : rows("carol", "alice")) EXPECT_EQ(row[Heard], "none") << row[Time];

  std::string bobGame = read("out/bob/game.txt");
  for (const char* text : {"radioUpdate:2,3000,1,radio_A,1.000000,", "remoteStartSpeaking:2,1,", "remoteStopSpeaking:2,0,"}) {
    EXPECT_NE(bobGame.find(text), std::string::npos) << text << "\n" << bobGame;
  }
  EXPECT_NE(read("out/alice/game.txt").find("setTxInfo:3000,1,radio_A,"), std::string::npos);
  EXPECT_NE(read("out/bob/vesk.log").find("VESK"), std::string::npos);
}

TEST_F(ScenarioRunTest, DirectSpeechDeafnessAndDeathOfAHighIdSpeaker) {
  Outcome outcome = runScenario("direct.json");
  ASSERT_EQ(outcome.ended, "exit 0") << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("Expectations: 3 of 3 passed"), std::string::npos) << outcome.out;

  auto bob = rows("bob", "alice");  // alice's client id is 40000
  ASSERT_FALSE(bob.empty());
  const auto& direct = bob.front();
  EXPECT_EQ(direct[Heard], "direct");
  EXPECT_DOUBLE_EQ(std::hypot(number(direct[X]), number(direct[Y]), number(direct[Z])), 12.0);
  EXPECT_NEAR(number(direct[Gain]), 0.7, 1e-6);  // the step curve at 12 m
  EXPECT_NEAR(number(direct[Volume]), 1.0, 1e-6);
  EXPECT_EQ(direct[Chain], "0");

  // Alice dies at 5 s: bob's game sends her position no more once his
  // plugin may have heard of it (it would complain in its log).
  EXPECT_EQ(read("out/bob/vesk.log").find("ASSERT"), std::string::npos) << read("out/bob/vesk.log");

  // Deaf from 2.5 s: alice's radio comes as direct speech, without squawks.
  for (const auto& row : bob) {
    double t = number(row[Time]);
    if (t > 3.0 && t < 4.0) {
      EXPECT_EQ(row[Heard], "direct") << t;
      EXPECT_EQ(row[Squawks], "") << t;
    }
  }
}

// A listener who turns deaf while a radio speaker, moving every tick, is
// on the air hears him as direct speech from his next move: the chain and
// its hiss come off and the end squawk plays; hearing again, the radio
// comes back with its start squawk.
TEST_F(ScenarioRunTest, AListenerWhoTurnsDeafMidTransmissionHearsTheRadioSpeakerDirectly) {
  Outcome outcome = runScenario("deaf.json");
  ASSERT_EQ(outcome.ended, "exit 0") << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("Expectations: 4 of 4 passed"), std::string::npos) << outcome.out;

  bool squawkOff = false, squawkOnAgain = false;
  for (const auto& row : rows("bob", "alice")) {
    double t = number(row[Time]);
    if (t >= 7.0 && t < 8.5) {
      EXPECT_EQ(row[Heard], "direct") << t;
      EXPECT_EQ(row[Chain], "0") << t;
      squawkOff = squawkOff || row[Squawks] == "off";
    }
    if (t >= 8.5 && t < 10.0 && row[Heard] == "radio") squawkOnAgain = squawkOnAgain || row[Squawks] == "on";
  }
  EXPECT_TRUE(squawkOff) << "no end squawk when the listener turned deaf";
  EXPECT_TRUE(squawkOnAgain) << "no start squawk when the listener hears again";
}

// Bob listens over the radio, goes deaf while alice transmits and stays
// deaf for her next transmission; carol is on another frequency, erin beyond
// the radio's range; dave mutes alice; frank stands by when alice, dead,
// speaks. Each "none" says why, and each squawk whose it is.
TEST_F(ScenarioRunTest, NotHearingHasAReasonAndEachSquawkItsOwner) {
  std::ofstream(folder_ / "reasons.json") << R"({
    "name": "reasons", "duration": 9.02, "tick": 0.05,
    "users": [
      {"name": "alice", "clientId": 2, "position": [0, 0, 0], "radios": [{"id": "radio_A", "frequency": 3000, "key": "F1"}]},
      {"name": "bob", "clientId": 3, "position": [0, 150, 0], "radios": [{"id": "radio_A", "frequency": 3000}]},
      {"name": "carol", "clientId": 4, "position": [300, 0, 0], "radios": [{"id": "radio_B", "frequency": 4000}]},
      {"name": "dave", "clientId": 5, "position": [10, 0, 0]},
      {"name": "erin", "clientId": 6, "position": [0, 2000, 0], "radios": [{"id": "radio_A", "frequency": 3000}]},
      {"name": "frank", "clientId": 7, "position": [5, 0, 0]}
    ],
    "events": [
      {"at": 1, "user": "alice", "speak": "radio_A", "until": 3},
      {"at": 2, "user": "bob", "deaf": true},
      {"at": 3.5, "user": "alice", "speak": "radio_A", "until": 4.5},
      {"at": 4.6, "user": "dave", "game": "setMuted", "parameters": ["2", "1"]},
      {"at": 5, "user": "alice", "speak": "direct", "until": 6},
      {"at": 7, "user": "alice", "alive": false},
      {"at": 8, "user": "alice", "speak": "direct", "until": 9.02},
      {"at": 9.02, "user": "dave", "game": "getClientID"}
    ],
    "expect": [
      {"at": 1.5, "listener": "bob", "speaker": "alice", "hears": "radio"},
      {"at": 5.5, "listener": "frank", "speaker": "alice", "hears": "direct"},
      {"at": 8.5, "listener": "frank", "speaker": "alice", "hears": "none"},
      {"at": 9.02, "user": "dave", "received": "handleGetClientID:5"}
    ]})";
  Outcome outcome = run({(folder_ / "reasons.json").string(), "--no-audio", "--out", (folder_ / "out").string()});
  ASSERT_EQ(outcome.ended, "exit 0") << outcome.out << outcome.err;
  // A duration that is not a whole number of ticks ends with a tick of its own.
  EXPECT_NE(outcome.out.find("9.02 of 9.02 s"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("Expectations: 4 of 4 passed\n"), std::string::npos) << outcome.out;

  // How the listener hears alice at t: the way, or why not (before the
  // first line, alice has not talked).
  auto reasonAt = [&](const std::string& listener, double t) {
    std::string reason = "not talking";
    for (const auto& row : rows(listener, "alice")) {
      if (number(row[Time]) <= t + 1e-6) reason = row[Heard] == "none" ? row[Reason] : row[Heard];
    }
    return reason;
  };
  struct Case {
    const char* listener;
    double at;
    const char* reason;
  } cases[] = {
      {"bob", 1.5, "radio"},         {"carol", 1.5, "other frequency"}, {"erin", 1.5, "out of range"},
      {"bob", 4.0, "deaf listener"}, {"dave", 3.2, "not talking"},      {"dave", 5.5, "muted"},
      {"carol", 5.5, "out of range"}, {"frank", 8.5, "dead"},
  };
  for (const Case& c : cases) EXPECT_EQ(reasonAt(c.listener, c.at), c.reason) << c.listener << " at " << c.at;

  // Bob never keys a radio: the squawks of alice's first reception are
  // hers, the end one too though bob went deaf meanwhile. Deaf from the
  // start of her second one, he hears no hiss.
  std::string squawks;
  for (const auto& row : rows("bob", "alice")) {
    squawks += row[Squawks].empty() ? "" : row[Squawks] + " ";
    if (number(row[Time]) >= 3.5 && number(row[Time]) < 4.5) {
      EXPECT_EQ(number(row[Noise]), 0.0) << row[Time];
    }
  }
  EXPECT_EQ(squawks, "on off ");
  EXPECT_TRUE(rows("bob", "(own radio)").empty());
  EXPECT_EQ(rows("alice", "(own radio)").size(), 4u);  // alice's own: on and off, twice
  EXPECT_NE(read("out/timeline.txt").find("none (muted)"), std::string::npos);
}

// Today's voice client (API 26) has no engine: its hosts read how each
// speaker is heard from the voice frames the plugin returns. The scenarios
// hold the same expectations under it, and in a session where users of
// both interfaces talk to each other; the frames carry the gain and the
// place that the engine's channel gets.
TEST_F(ScenarioRunTest, UnderApi26AndInAMixedSessionTheScenariosHold) {
  const std::string tests = VESK_SIM_SCENARIOS, shipped = VESK_SHIPPED_SCENARIOS;
  nlohmann::json mixed;
  std::ifstream(tests + "/radio.json") >> mixed;
  for (std::size_t i = 1; i < mixed["users"].size(); i += 2) mixed["users"][i]["api"] = 26;  // bob and dave
  mixed["name"] = "mixed";
  std::ofstream(folder_ / "mixed.json") << mixed.dump();
  struct Case {
    std::string file;
    const char* api;
    const char* passed;
  } cases[] = {
      {tests + "/radio.json", "26", "8 of 8"},          {tests + "/deaf.json", "26", "4 of 4"},
      {shipped + "/patrol.json", "8", "11 of 11"},      {shipped + "/patrol.json", "26", "11 of 11"},
      {(folder_ / "mixed.json").string(), "8", "8 of 8"}, {tests + "/direct.json", "26", "3 of 3"},
  };
  for (const Case& c : cases) {
    Outcome outcome = run({c.file, "--api", c.api, "--no-audio", "--out", (folder_ / "out").string()});
    EXPECT_EQ(outcome.ended, "exit 0") << c.file << " under API " << c.api << "\n" << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(std::string("Expectations: ") + c.passed + " passed"), std::string::npos)
        << c.file << " under API " << c.api << "\n" << outcome.out;
    EXPECT_EQ(outcome.err.find("which it must not"), std::string::npos) << "a trapped slot:\n" << outcome.err;
  }

  // The last run, direct.json: bob hears alice 12 m to his left, at the
  // step curve's 0.7 and all of it on the left channel.
  auto bob = rows("bob", "alice");
  ASSERT_FALSE(bob.empty());
  EXPECT_EQ(bob.front()[Heard], "direct");
  EXPECT_NEAR(number(bob.front()[Gain]), 0.7, 0.002);
  EXPECT_EQ(bob.front()[X], "");  // the frames tell no position
  EXPECT_NE(read("out/timeline.txt").find("left 0.700 right 0.000"), std::string::npos) << read("out/timeline.txt");
}

TEST_F(ScenarioRunTest, BadInputIsOneLineAndStartsNothing) {
  fs::path scenario = fs::path(VESK_SIM_SCENARIOS) / "radio.json";
  std::ofstream(folder_ / "unknown.json") << R"({"users": [{"name": "a", "clientId": 2}],
    "events": [{"at": 1, "user": "b", "deaf": true}]})";
  const std::string usage =
      " (usage: vesk_sim [--out DIR] [--realtime] [--usage] [--no-audio] [--api 8|26] [--plugin FILE] [--plugin26 FILE] [--] SCENARIO.json)\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"unknown.json", "--out", "out"}, "vesk_sim: unknown.json: /events/0/user: unknown user \"b\"\n"},
      {{"missing.json"}, "vesk_sim: missing.json: cannot be read\n"},
      {{"."}, "vesk_sim: .: is a folder; give the scenario's JSON file (scenarios/ has some)\n"},
      {{scenario.string(), "--plugin", "/nonexistent/vesk_x64.so", "--out", "out"},
       "vesk_sim: the plugin /nonexistent/vesk_x64.so is missing\n"},
      {{scenario.string(), "--fast"}, "vesk_sim: unknown option --fast" + usage},
      {{}, "vesk_sim: needs one SCENARIO.json, got 0" + usage},
      {{scenario.string(), "--out"}, "vesk_sim: --out needs a value" + usage},
      // After "--" a name that starts with "-" is the scenario's.
      {{"--", "-x.json"}, "vesk_sim: -x.json: cannot be read\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.ended, "exit 2") << c.line;
    EXPECT_EQ(outcome.err, c.line);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_FALSE(fs::exists(folder_ / "out"));

  Outcome help = run({"--help"});
  EXPECT_EQ(help.ended, "exit 0");
  EXPECT_EQ(help.out.rfind("usage: vesk_sim [--out DIR]", 0), 0u) << help.out;
}

// The processes vesk_sim started: its hosts (by name) and X servers.
std::vector<int> childrenOf(int pid, const char* name = nullptr) {
  std::vector<int> found;
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (int child; children >> child;) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string command;
    std::getline(comm, command);
    if (!name || command == name) found.push_back(child);
  }
  return found;
}

bool gone(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
  return !status.is_open() || text.find("State:\tZ") != std::string::npos;
}

TEST_F(ScenarioRunTest, AUserWhoseProcessDiesStopsTheRun) {
  std::vector<int> started;
  int killed = -1;
  Outcome outcome = run({std::string(VESK_SIM_SCENARIOS) + "/radio.json", "--realtime", "--out", (folder_ / "out").string()},
                        /*afterLines=*/2, [&](int pid) {
                          started = childrenOf(pid);
                          std::vector<int> hosts = childrenOf(pid, "vesk_simhost");
                          ASSERT_EQ(hosts.size(), 3u);
                          killed = hosts[1];
                          kill(killed, SIGKILL);
                        });
  EXPECT_EQ(outcome.ended, "exit 1") << outcome.err;
  // Hosts start in the users' order: the second is bob's.
  EXPECT_NE(outcome.err.find("vesk_sim: bob's process ended (signal 9 (Killed)) at "), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("the last lines of its log:\n    VESK ["), std::string::npos) << outcome.err;
  EXPECT_GE(started.size(), 5u);  // three hosts, two X servers
  for (int pid : started) EXPECT_TRUE(gone(pid)) << pid;
  EXPECT_GE(lines("out/timeline.csv"), 2);
  EXPECT_TRUE(fs::exists(folder_ / "out" / "summary.txt"));
}

TEST_F(ScenarioRunTest, AHostThatStopsAnsweringIsNamedAndTheRunEnds) {
  int stopped = -1;
  Outcome outcome = run({std::string(VESK_SIM_SCENARIOS) + "/radio.json", "--realtime", "--out", (folder_ / "out").string()},
                        /*afterLines=*/2, [&](int pid) {
                          std::vector<int> hosts = childrenOf(pid, "vesk_simhost");
                          ASSERT_EQ(hosts.size(), 3u);
                          stopped = hosts[2];
                          kill(stopped, SIGSTOP);  // alive, but it reads and answers nothing
                        });
  if (stopped > 0) kill(stopped, SIGCONT);
  EXPECT_EQ(outcome.ended, "exit 1") << outcome.err;
  EXPECT_NE(outcome.err.find("in vain; not answered: carol"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.out.find("NOT REACHED /expect/"), std::string::npos) << "the expectations after the stop are named\n"
                                                                          << outcome.out;
  EXPECT_TRUE(gone(stopped));
}

// A crowd as large as the tests can afford here: every host starts, every
// game connects, the run ends, and nothing but progress goes to standard
// error.
TEST_F(ScenarioRunTest, ALargeCrowdRunsToItsEnd) {
  constexpr int kUsers = 128;
  std::string users;
  for (int i = 0; i < kUsers; ++i) {
    users += (i ? "," : "") + std::string(R"({"name": "u)") + std::to_string(i) + R"(", "clientId": )" +
             std::to_string(100 + i) + R"(, "position": [)" + std::to_string(i % 8 * 20) + ", " +
             std::to_string(i / 8 * 20) + R"(, 0], "radios": [{"id": "radio_0", "frequency": 3000}]})";
  }
  std::ofstream(folder_ / "large.json") << R"({"name": "large", "duration": 1, "users": [)" << users << R"(],
    "events": [{"at": 0.2, "user": "u0", "speak": "direct", "until": 0.8}],
    "expect": [{"at": 0.5, "listener": "u1", "speaker": "u0", "hears": "direct"}]})";
  Outcome outcome = run({(folder_ / "large.json").string(), "--no-audio", "--out", (folder_ / "out").string()});
  EXPECT_EQ(outcome.ended, "exit 0") << outcome.err;
  EXPECT_NE(outcome.out.find("Expectations: 1 of 1 passed"), std::string::npos) << outcome.out;
  std::stringstream errors(outcome.err);
  for (std::string line; std::getline(errors, line);) {
    EXPECT_EQ(line.rfind("vesk_sim: large: ", 0), 0u) << "only progress: " << line;
  }
  EXPECT_TRUE(fs::exists(folder_ / "out" / "report.html"));
}

TEST_F(ScenarioRunTest, CtrlCEndsTheRunAndKeepsTheOutputs) {
  std::vector<int> started;
  Outcome outcome = run({std::string(VESK_SIM_SCENARIOS) + "/radio.json", "--realtime", "--out", (folder_ / "out").string()},
                        /*afterLines=*/2, [&](int pid) {
                          started = childrenOf(pid);
                          kill(pid, SIGINT);
                        });
  EXPECT_EQ(outcome.ended, "exit 130") << outcome.err;
  EXPECT_NE(outcome.err.find("vesk_sim: interrupted at"), std::string::npos) << outcome.err;
  EXPECT_GE(lines("out/timeline.csv"), 2);
  EXPECT_TRUE(fs::exists(folder_ / "out" / "summary.txt"));
  EXPECT_GE(started.size(), 5u);
  for (int pid : started) EXPECT_TRUE(gone(pid)) << pid;
}

// The processes whose environment holds the mark: vesk_sim and all it
// started (they inherit it), zombies aside.
std::vector<int> marked(const std::string& mark) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || gone(std::stoi(name))) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (text.find("VESK_TEST_MARK=" + mark + '\0') != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// A Ctrl-C (SIGINT) or SIGTERM while vesk_sim waits in each of its stages,
// each made to last: a plugin that never finishes its init, one that opens
// no game link, a run in real time, a plugin that never finishes its
// shutdown, a gnuplot that never finishes. Each time the run ends at once
// with 130, and every process it started ends, its X server too, and its
// runtime folders go.
TEST_F(ScenarioRunTest, CtrlCAndSigtermEndEveryStageAtOnce) {
  fs::create_directories(folder_ / "bin");
  std::ofstream(folder_ / "bin" / "gnuplot") << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(folder_ / "bin" / "gnuplot", fs::perms::owner_all);
  std::ofstream(folder_ / "stall.json") << R"({"name": "stall", "duration": 0.5,
    "users": [{"name": "alice", "clientId": 2, "radios": [{"id": "radio_A", "frequency": 3000, "key": "F1"}]},
              {"name": "bob", "clientId": 3, "position": [0, 10, 0]}]})";
  std::ofstream(folder_ / "long.json") << R"({"name": "stall", "duration": 60,
    "users": [{"name": "alice", "clientId": 2, "radios": [{"id": "radio_A", "frequency": 3000, "key": "F1"}]},
              {"name": "bob", "clientId": 3, "position": [0, 10, 0]}]})";
  struct Case {
    const char* stage;    // as the progress line names it
    const char* stallAt;  // where the stall plugin stalls; empty: the real plugin
    int signal;
    std::vector<std::string> options;
    std::size_t processes;  // at least: vesk_sim, two hosts and an X server; then vesk_sim and two gnuplots
  } cases[] = {
      {"starting 2 hosts", "init", SIGINT, {"--no-audio"}, 4},
      {"connecting 2 games", "link", SIGTERM, {"--no-audio"}, 4},
      {"running", "", SIGINT, {"--no-audio", "--realtime"}, 4},
      {"ending 2 hosts", "shutdown", SIGTERM, {"--no-audio"}, 4},
      {"plotting 2 listeners", "", SIGINT, {}, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    const std::string mark = std::to_string(getpid()) + "-" + std::to_string(++n);
    const std::string out = (folder_ / ("out" + std::to_string(n))).string();
    std::vector<std::string> arguments = {(folder_ / (c.stage == std::string("running") ? "long.json" : "stall.json")).string(),
                                          "--out", out};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    if (*c.stallAt) arguments.insert(arguments.end(), {"--plugin", VESK_STALL_PLUGIN_FILE});
    const std::string errors = "stderr" + std::to_string(n) + ".txt";
    auto sim = startSim(arguments, errors,
                        {{"VESK_TEST_MARK", mark},
                         {"VESK_STALL_AT", c.stallAt},
                         {"VESK_STALL_PLUGIN", VESK_PLUGIN_FILE},
                         {"PATH", (folder_ / "bin").string() + ":" + std::getenv("PATH")}});
    ASSERT_TRUE(sim);
    const std::string line = std::string("vesk_sim: stall: ") + c.stage;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read(errors).find(line) == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(read(errors).find(line), std::string::npos) << read(errors);
    std::vector<int> started = marked(mark);
    EXPECT_GE(started.size(), c.processes);

    kill(sim->pid(), c.signal);
    auto signalled = std::chrono::steady_clock::now();
    std::string ended;
    while ((ended = sim->poll()).empty() && std::chrono::steady_clock::now() - signalled < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(ended, "exit 130") << read(errors);
    // Asked within a second; the bound leaves room for a loaded machine.
    EXPECT_LT(seconds, 3.0) << "ended " << seconds << " s after the signal";
    std::cout << c.stage << ": ended " << seconds << " s after the signal\n";
    EXPECT_NE(read(errors).find("vesk_sim: interrupted at"), std::string::npos) << read(errors);
    EXPECT_EQ(marked(mark), std::vector<int>()) << "still running";
    for (int pid : started) EXPECT_TRUE(gone(pid)) << pid;
    for (const auto& entry : fs::directory_iterator("/tmp")) {
      EXPECT_NE(entry.path().filename().string().rfind("vesk-sim-" + std::to_string(sim->pid()) + "-", 0), 0u)
          << entry.path() << " is left";
    }
    EXPECT_TRUE(fs::exists(fs::path(out) / "summary.txt"));
  }
}

}  // namespace
}  // namespace vesk::multisim
