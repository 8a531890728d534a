// The identity reader on any settings file: the input is written to the
// real file in the fake voice client's configuration folder and read back
// as at start-up.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bindings/api8/HostFunctionTable.h"
#include "plugin/players/ServerProcedures.h"
#include "standins/voiceclient/FakeHost.h"

namespace {

struct SettingsFolder {
  SettingsFolder() {
    // In memory where the system offers it: the disk's file system flushes
    // a file rewritten in place at every close, which would take most of
    // the time.
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/vesk-fuzz-XXXXXX");
    char* folder = mkdtemp(pattern.data());
    if (!folder) std::abort();
    path = std::string(folder) + "/";
    fakeHost.setPaths("", "", path, "");
    vesk::host = fakeHost.table();
  }
  ~SettingsFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
  vesk::sim::FakeHost fakeHost;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SettingsFolder settings;  // one folder for the whole run
  const std::string file = settings.path + "ts3clientui_qt.secrets.conf";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  vesk::readIdentity();
  vesk::releaseIdentity();
  settings.fakeHost.clearCalls();
  return 0;
}
