// The installer's registry rules with a fake registry that the input
// fills: for each hive and registry view, whether the key can be read and
// the raw bytes of its default value (a text with or without its zero, or
// anything else a program wrote there); then the folder argument, or none.
// Whether the system has a 64-bit view, and whether copies fail or succeed,
// as the input says.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "installer/Installer.h"

namespace {

using namespace vesk::installer;

class FuzzedSystem final : public IInstallerSystem {
 public:
  explicit FuzzedSystem(FuzzedDataProvider& input) : input_(input) {
    for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
      for (std::uint32_t view : {kRead32BitView, kRead64BitView}) {
        if (input_.ConsumeBool()) values_[{hive, view}] = input_.ConsumeRandomLengthString(300);
      }
    }
  }

  // As the system's: a value larger than the buffer is not read at all.
  int readDefaultValue(Hive hive, const char* key, std::uint32_t access, char* buffer, std::uint32_t size) override {
    if (std::strcmp(key, "SOFTWARE\\TeamSpeak 3 Client") != 0) std::abort();
    auto value = values_.find({hive, access});
    if (value == values_.end() || value->second.size() > size) return -1;
    std::memcpy(buffer, value->second.data(), value->second.size());
    return static_cast<int>(value->second.size());
  }

  bool copyFile(const std::string&, const std::string& destination, std::string& error) override {
    // Only an installation folder of more than five characters receives a file.
    const bool plugin32 = destination.ends_with("\\plugins\\vesk.dll");
    const bool plugin64 = destination.ends_with("\\plugins\\vesk_x64.dll");
    if (!plugin32 && !plugin64) std::abort();
    if (destination.size() - std::strlen(plugin32 ? "\\plugins\\vesk.dll" : "\\plugins\\vesk_x64.dll") <= 5) {
      std::abort();
    }
    if (input_.ConsumeBool()) return true;
    error = input_.ConsumeRandomLengthString(64);
    return false;
  }

  void print(std::string_view) override {}

  // Taken from the input when asked, after what earlier inputs already
  // meant: a spent input means a 64-bit system.
  bool has64BitView() override { return !input_.ConsumeBool(); }

 private:
  FuzzedDataProvider& input_;
  std::map<std::pair<Hive, std::uint32_t>, std::string> values_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  FuzzedSystem system(input);
  const bool withFolder = input.ConsumeBool();
  const std::string folder = input.ConsumeRandomLengthString(400);
  const int code = runInstaller(withFolder ? folder.c_str() : nullptr, system);
  if (code != kExitDone && code != kExitFailed && code != kExitUsage) std::abort();
  return 0;
}
