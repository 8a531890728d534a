// vesk_moduleprobe: the interface version a plugin module answers.
//
//   vesk_moduleprobe MODULE
//
// Loads MODULE as the voice client does and prints the answer of its
// ts3plugin_apiVersion, the first thing the client asks, as the line
// "apiVersion N".
// The release check runs it on every module of the package (a Windows one
// under Wine, in a build of its own width).

#include <cstdio>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "tools/common/Usage.h"

namespace {

const vesk::tools::Usage kUsage("vesk_moduleprobe", "MODULE",
                                "Loads the plugin module MODULE and prints what its ts3plugin_apiVersion answers.\n"
                                "  --help  this help\n");

}  // namespace

int main(int argc, char** argv) {
  const std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  for (const vesk::tools::Argument& argument : arguments) {
    if (argument.option) kUsage.unknownOption(argument);
  }
  if (arguments.size() != 1) kUsage.fail("needs one MODULE, not " + std::to_string(arguments.size()) + " arguments");
  const std::string& path = arguments[0].text;
  vesk::platform::DynamicLibrary module;
  if (!module.open(path)) {
    std::fprintf(stderr, "vesk_moduleprobe: cannot load %s: %s\n", path.c_str(), module.error().c_str());
    return 1;
  }
  using ApiVersion = int (*)();
  auto apiVersion = reinterpret_cast<ApiVersion>(module.symbol("ts3plugin_apiVersion"));
  if (!apiVersion) {
    std::fprintf(stderr, "vesk_moduleprobe: %s does not export ts3plugin_apiVersion\n", path.c_str());
    return 1;
  }
  std::printf("apiVersion %d\n", apiVersion());
  // Before the module goes: a module never started may say so as it unloads.
  std::fflush(stdout);
  return 0;
}
