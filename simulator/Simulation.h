#pragma once

// The run of one scenario: one host process per user (each loads the real
// plugin and the simulated engine), this process as their voice server and
// as every user's game. One thread runs everything through one event loop
// that polls every host's output, the games' texts and a Ctrl-C; the game
// client library's threads only hand texts over to it.
//
// Scenario time advances in ticks. At each tick the coordinator delivers the
// events due, waits (bounded) for what the plugins owe in answer (a capture
// that a key opens, the command that a talk spurt sends, the game link's
// answers), sends each game's positions, then has every host report its
// engine's state for the tick and records it. It never waits for the wall
// clock unless asked to (realtime).

#include <optional>
#include <string>

#include "simulator/Scenario.h"

namespace vesk::multisim {

struct RunOptions {
  std::string outFolder;
  std::string hostProgram;  // vesk_simhost
  std::string pluginFile;   // vesk_x64.so, for users of API 8
  std::string plugin26File; // vesk_linux_amd64.so, for users of API 26
  int api = 0;              // the plugin interface of users who name none; 0: the scenario's
  bool realtime = false;
  bool usage = false;       // print every process's CPU time and memory at the end
  bool audio = true;        // each listener's WAV and plot, from voices made for the users
};

// Exit codes of a run.
constexpr int kRunPassed = 0;
constexpr int kRunFailed = 1;  // an expectation failed or a user's process died
constexpr int kRunInterrupted = 130;

// The plugin interface of the user's voice client: the user's own, else the
// run's, else the scenario's.
int apiOf(const Scenario& scenario, const RunOptions& options, const User& user);

// Whether this machine can run the scenario: its processes, the open files
// the coordinator needs and the memory of the hosts. The line that says
// which limit it would pass, when it would.
std::optional<std::string> checkLimits(const Scenario& scenario, const RunOptions& options);

// Runs the scenario; the summary goes to standard output, faults and
// progress to standard error.
int runScenario(const Scenario& scenario, const RunOptions& options);

}  // namespace vesk::multisim
