// vesk_squawkgen: writes the plugin's two squawk sounds.
//
//   vesk_squawkgen FOLDER
//
// Writes FOLDER/squawk_on.wav and FOLDER/squawk_off.wav. The plugin embeds
// the copies kept in plugin/voice/sounds; a test checks them against this.

#include <cstdio>
#include <fstream>
#include <string>

#include "tools/squawkgen/SquawkGenerator.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk_squawkgen FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  for (bool keyOn : {true, false}) {
    std::string path = folder + (keyOn ? "/squawk_on.wav" : "/squawk_off.wav");
    std::ofstream out(path, std::ios::binary);
    std::string bytes = vesk::tools::makeSquawk(keyOn ? vesk::tools::kSquawkOnBytes : vesk::tools::kSquawkOffBytes, keyOn);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      std::fprintf(stderr, "vesk_squawkgen: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  }
  return 0;
}
