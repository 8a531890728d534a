// vesk_sim: the multi-user simulator. Runs a scenario (README, "Multi-user
// simulator"): one host process per user, each loading the real plugin and
// the simulated engine; this program plays the voice server between them
// and every user's game.
//
//   vesk_sim SCENARIO.json [--out DIR] [--realtime] [--usage] [--no-audio] [--plugin FILE]
//
// Exit codes: 0 every expectation held; 1 one failed, a user's process died
// or the run could not go on; 2 bad input (nothing was started); 130 Ctrl-C.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "simulator/Scenario.h"
#include "simulator/Simulation.h"

namespace {

constexpr int kBadInput = 2;

const char* kUsage =
    "usage: vesk_sim SCENARIO.json [--out DIR] [--realtime] [--usage] [--no-audio] [--plugin FILE]\n"
    "Runs the scenario with one host process per user, each loading the plugin\n"
    "and the simulated audio engine; this program is their voice server and\n"
    "their games. Writes DIR (default build/sim/<scenario name>): timeline.txt,\n"
    "timeline.csv, summary.txt and, per user, vesk.log and game.txt (the texts its\n"
    "game received); per listener <name>.wav (what it heard) and <name>.svg (a plot\n"
    "of it), with the users' voices in voices/. Prints the summary and the failed\n"
    "expectations last.\n"
    "  --out DIR      where the outputs go\n"
    "  --realtime     keep pace with the wall clock (default: as fast as the hosts answer)\n"
    "  --usage        print each process's CPU time (ms per wall second) and peak memory\n"
    "  --no-audio     no voices, WAV files or plots: the plugins' decisions only\n"
    "  --plugin FILE  the plugin to load (default: vesk_x64.so beside this program)\n"
    "Exit codes: 0 passed; 1 an expectation failed or a user's process died;\n"
    "2 bad input, nothing started; 130 interrupted.\n";

int badInput(const std::string& line) {
  std::fprintf(stderr, "vesk_sim: %s\n", line.c_str());
  return kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path programFolder = std::filesystem::absolute(argv[0]).parent_path();
  vesk::multisim::RunOptions options;
  options.hostProgram = (programFolder / "vesk_simhost").string();
  options.pluginFile = (programFolder / VESK_PLUGIN_FILE_NAME).string();
  std::string engineFile = (programFolder / "engine" / VESK_ENGINE_MODULE_FILE_NAME).string();
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    bool takesValue = argument == "--out" || argument == "--plugin";
    if (takesValue && i + 1 >= argc) return badInput(argument + " needs a value (see --help)");
    if (argument == "--out") {
      options.outFolder = argv[++i];
    } else if (argument == "--plugin") {
      options.pluginFile = std::filesystem::absolute(argv[++i]).string();
    } else if (argument == "--realtime") {
      options.realtime = true;
    } else if (argument == "--usage") {
      options.usage = true;
    } else if (argument == "--no-audio") {
      options.audio = false;
    } else if (argument.rfind("-", 0) == 0) {
      return badInput("unknown option " + argument + " (see --help)");
    } else {
      files.push_back(argument);
    }
  }
  if (files.size() != 1) return badInput("give one scenario file (see --help)");

  std::string error;
  auto scenario = vesk::multisim::loadScenario(files[0], &error);
  if (!scenario) return badInput(error);
  for (const auto& [what, path] : {std::pair<const char*, std::string>{"plugin", options.pluginFile},
                                   {"simulated engine module", engineFile},
                                   {"host program", options.hostProgram}}) {
    if (!std::filesystem::is_regular_file(path)) return badInput(std::string("the ") + what + " " + path + " is missing");
  }
  if (options.outFolder.empty()) options.outFolder = (std::filesystem::path("build") / "sim" / scenario->name).string();
  return vesk::multisim::runScenario(*scenario, options);
}
