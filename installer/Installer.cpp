#include "installer/Installer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace vesk::installer {

namespace {

constexpr const char* kClientKey = "SOFTWARE\\TeamSpeak 3 Client";
constexpr std::uint32_t kValueBufferSize = 260;

// A path of this many characters or fewer is no installation folder. Only a
// shorter one is looked up again in the user's hive and only a longer one
// receives the plugin, so a path of exactly this length gets neither.
constexpr std::size_t kPathLimit = 5;

// The key's default value under hive, or none when it cannot be read.
std::optional<std::string> readInstallPath(IInstallerSystem& system, Hive hive, std::uint32_t access) {
  char buffer[kValueBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  int stored = system.readDefaultValue(hive, kClientKey, access, buffer, sizeof buffer);
  if (stored < 0) return std::nullopt;
  // The registry keeps a text as it was written, without a zero at its end
  // when the writer left it out: only the bytes stored belong to it.
  std::size_t length = std::min(static_cast<std::size_t>(stored), sizeof buffer);
  return std::string(buffer, std::find(buffer, buffer + length, '\0'));
}

// The installation folder in one registry view: the machine's entry, or the
// user's when the machine has no usable one.
std::string findInstallation(IInstallerSystem& system, std::uint32_t access) {
  std::string path = readInstallPath(system, Hive::LocalMachine, access).value_or("");
  if (path.size() < kPathLimit) {
    if (std::optional<std::string> user = readInstallPath(system, Hive::CurrentUser, access)) path = *user;
  }
  return path;
}

}  // namespace

int runInstaller(const char* folder, IInstallerSystem& system) {
  if (folder == nullptr) {
    system.print(
        "Usage: vesk_copy FOLDER   copies vesk.dll and vesk_x64.dll from FOLDER\\@vesk\\plugin\\ into the "
        "TeamSpeak 3 Client\n");
    return kExitUsage;
  }
  const std::string installation32 = findInstallation(system, kRead32BitView);
  // Without a 64-bit view there is no 64-bit client: reading that view would
  // find the 32-bit one and put the 64-bit plugin into its folder.
  const std::string installation64 = system.has64BitView() ? findInstallation(system, kRead64BitView) : "";
  system.print("32-Bit: [" + installation32 + "]\n64-Bit: [" + installation64 + "]\n");

  // The argument is taken as given: no separator is added or removed.
  const std::string source = std::string(folder) + "\\@vesk\\plugin\\";
  system.print("Copying from...[" + source + "]\n");

  struct Target {
    const std::string& installation;
    const char* file;
  };
  int result = kExitDone;
  bool found = false;
  for (const Target& target : {Target{installation32, "vesk.dll"}, Target{installation64, "vesk_x64.dll"}}) {
    if (target.installation.size() <= kPathLimit) continue;
    found = true;
    const std::string destination = target.installation + "\\plugins\\" + target.file;
    std::string error;
    if (!system.copyFile(source + target.file, destination, error)) {
      system.print("Could not copy to [" + destination + "]: " + error + "\n");
      result = kExitFailed;
    }
  }
  if (!found) {
    system.print("No TeamSpeak 3 Client installation found.\n");
    result = kExitFailed;
  }
  system.print("Copying complete.\nPress any key to exit.\n");
  return result;
}

}  // namespace vesk::installer
