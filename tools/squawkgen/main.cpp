// vesk_squawkgen: writes the plugin's two squawk sounds.
//
//   vesk_squawkgen FOLDER
//
// Writes FOLDER/squawk_on.wav and FOLDER/squawk_off.wav. The plugin embeds
// the copies kept in plugin/voice/sounds; a test checks them against this.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/common/Usage.h"
#include "tools/squawkgen/SquawkGenerator.h"

namespace {

const vesk::tools::Usage kUsage("vesk_squawkgen", "FOLDER",
                                "Writes the plugin's squawk sounds, FOLDER/squawk_on.wav and FOLDER/squawk_off.wav.\n"
                                "  --help  this help\n");

}  // namespace

int main(int argc, char** argv) {
  const std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  for (const vesk::tools::Argument& argument : arguments) {
    if (argument.option) kUsage.unknownOption(argument);
  }
  // Exactly one plain argument, the folder, is accepted.
  if (arguments.size() != 1) kUsage.fail("needs one FOLDER, not " + std::to_string(arguments.size()) + " arguments");
  const std::string folder = arguments[0].text;
  // On: (20198 - 44) / 2 = 10077 samples; off: (21072 - 44) / 2 = 10514.
  for (bool keyOn : {true, false}) {
    std::string path = folder + (keyOn ? "/squawk_on.wav" : "/squawk_off.wav");
    // Binary, so sample bytes that look like newlines are not translated; a file that fails to
    // open also fails the write below.
    std::ofstream out(path, std::ios::binary);
    std::string bytes = vesk::tools::makeSquawk(keyOn ? vesk::tools::kSquawkOnBytes : vesk::tools::kSquawkOffBytes, keyOn);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      std::fprintf(stderr, "vesk_squawkgen: cannot write %s\n", path.c_str());
      // Stops at the first failure, so squawk_on.wav can be left without squawk_off.wav.
      return 1;
    }
    // The size equals the one asked for: 44 header bytes plus 2 per sample, 44 + 2 * 10077 =
    // 20198.
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  }
  return 0;
}
