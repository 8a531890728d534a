// vesk_sim: the multi-user simulator. Runs a scenario (docs/simulator.md):
// one host process per user, each loading the real plugin
// (API 8: with the simulated engine; API 26: as today's voice client, which
// has none); this program plays the voice server between them and every
// user's game.
//
//   vesk_sim [--out DIR] [--realtime] [--usage] [--no-audio] [--api 8|26] [--plugin FILE]
//            [--plugin26 FILE] [--] SCENARIO.json
//
// Exit codes: 0 every expectation held; 1 one failed, a user's process died
// or the run could not go on; 2 bad input or a limit of this machine
// (nothing was started); 130 Ctrl-C or SIGTERM.

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "simulator/Scenario.h"
#include "simulator/Simulation.h"
#include "tools/common/Usage.h"

namespace {

// This exit code is separate from the run's own codes (0, 1, 130) and means nothing was started.
constexpr int kBadInput = 2;

// The default plugin file names come from compile-time string macros pasted into the help text.
const vesk::tools::Usage kUsage(
    "vesk_sim", "[--out DIR] [--realtime] [--usage] [--no-audio] [--api 8|26] [--plugin FILE] [--plugin26 FILE] [--] SCENARIO.json",
    "Runs the scenario with one host process per user, each loading the plugin\n"
    "(and for API 8 the simulated audio engine); this program is their voice server and\n"
    "their games. Writes DIR (default build/sim/<scenario name>): report.html (the\n"
    "page of the run), timeline.txt, timeline.csv, summary.txt and, per user,\n"
    "vesk.log and game.txt (the texts its game received); per listener <name>.wav\n"
    "(what it heard) and <name>.svg (a plot of it), with the users' voices in\n"
    "voices/. Prints the summary, the failed expectations and the page's path last.\n"
    "  --out DIR      where the outputs go\n"
    "  --realtime     keep pace with the wall clock (default: as fast as the hosts answer)\n"
    "  --usage        print each process's CPU time (ms per wall second) and peak memory\n"
    "  --no-audio     no voices, WAV files or plots: the plugins' decisions only\n"
    "  --api 8|26     the plugin interface of users who name none, over the scenario's \"api\"\n"
    "                 (default: the scenario's, else 8); 26 is today's voice client, without engine\n"
    "  --plugin FILE  the plugin to load for API 8 (default: " VESK_PLUGIN_FILE_NAME " beside this program)\n"
    "  --plugin26 FILE  the plugin to load for API 26 (default: " VESK_PLUGIN26_FILE_NAME " beside it)\n"
    "Exit codes: 0 passed; 1 an expectation failed, a user's process died or the\n"
    "run could not go on; 2 bad input or too big for this machine, nothing started;\n"
    "130 interrupted (Ctrl-C, SIGTERM).\n");

// Used for every failure found before the run begins, so each of them ends with exit code 2.
int badInput(const std::string& line) {
  std::fprintf(stderr, "vesk_sim: %s\n", line.c_str());
  return kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is resolved against the current directory, and the default host program, plugins and
  // engine module are all looked up in that folder.
  const std::filesystem::path programFolder = std::filesystem::absolute(argv[0]).parent_path();
  vesk::multisim::RunOptions options;
  options.hostProgram = (programFolder / "vesk_simhost").string();
  options.pluginFile = (programFolder / VESK_PLUGIN_FILE_NAME).string();
  options.plugin26File = (programFolder / VESK_PLUGIN26_FILE_NAME).string();
  // The engine module path is not part of RunOptions; here it is only checked for existence when
  // some user needs API 8.
  std::string engineFile = (programFolder / "engine" / VESK_ENGINE_MODULE_FILE_NAME).string();
  const std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  std::vector<std::string> files;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const vesk::tools::Argument& argument = arguments[i];
    // Whether an option needs a value is checked before arguments[++i] is read, so a trailing
    // "--out" is reported instead of reading past the end.
    const bool takesValue =
        argument.text == "--out" || argument.text == "--plugin" || argument.text == "--plugin26" || argument.text == "--api";
    if (!argument.option) {
      files.push_back(argument.text);
    } else if (takesValue && i + 1 >= arguments.size()) {
      kUsage.fail(argument.text + " needs a value");
    } else if (argument.text == "--out") {
      options.outFolder = arguments[++i].text;
    } else if (argument.text == "--plugin") {
      // Plugin paths are made absolute against the current directory, while --out is kept as
      // given.
      options.pluginFile = std::filesystem::absolute(arguments[++i].text).string();
    } else if (argument.text == "--plugin26") {
      options.plugin26File = std::filesystem::absolute(arguments[++i].text).string();
    } else if (argument.text == "--api") {
      const std::string api = arguments[++i].text;
      // Only the exact texts "8" and "26" get past this check, so std::stoi then gets one of those
      // two.
      if (api != "8" && api != "26") kUsage.fail("--api must be 8 or 26, not \"" + api + "\"");
      options.api = std::stoi(api);
    } else if (argument.text == "--realtime") {
      options.realtime = true;
    } else if (argument.text == "--usage") {
      options.usage = true;
    } else if (argument.text == "--no-audio") {
      options.audio = false;
    } else {
      kUsage.unknownOption(argument);
    }
  }
  // Any number of positional arguments other than one is refused, including none.
  if (files.size() != 1) kUsage.fail("needs one SCENARIO.json, got " + std::to_string(files.size()));

  std::string error;
  auto scenario = vesk::multisim::loadScenario(files[0], &error);
  if (!scenario) return badInput(error);
  bool api8 = false, api26 = false;
  // The ternary picks which flag to set, so after the loop api8 and api26 tell whether any user
  // needs each plugin interface, counting the --api override through apiOf().
  for (const vesk::multisim::User& user : scenario->users) {
    (vesk::multisim::apiOf(*scenario, options, user) == 26 ? api26 : api8) = true;
  }
  std::vector<std::pair<std::string, std::string>> needed = {{"host program", options.hostProgram}};
  // API 8 users need both the plugin and the simulated engine module, API 26 users only their own
  // plugin, and the host program is always required.
  if (api8) needed.insert(needed.end(), {{"plugin", options.pluginFile}, {"simulated engine module", engineFile}});
  if (api26) needed.push_back({"API 26 plugin", options.plugin26File});
  for (const auto& [what, path] : needed) {
    // Every needed file is checked before anything is started, so a missing one ends with exit
    // code 2 and no process running.
    if (!std::filesystem::is_regular_file(path)) return badInput("the " + what + " " + path + " is missing");
  }
  // checkLimits() returns a message only when the machine falls short, and that message becomes
  // the bad-input line.
  if (auto refused = vesk::multisim::checkLimits(*scenario, options)) return badInput(*refused);
  // The default folder depends on the scenario's name, so it can only be set after loading, and it
  // is relative to the current directory.
  if (options.outFolder.empty()) options.outFolder = (std::filesystem::path("build") / "sim" / scenario->name).string();
  // The run's own exit code (passed, failed or interrupted) becomes the program's exit code.
  return vesk::multisim::runScenario(*scenario, options);
}
