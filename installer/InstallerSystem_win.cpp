#include <windows.h>

#include <cstdio>
#include <string>

#include "installer/InstallerSystem.h"

namespace vesk::installer {

namespace {

// The system's message for an error code, without its closing line break,
// followed by the code itself.
std::string errorText(DWORD code) {
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : std::string();
  LocalFree(text);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  if (!message.empty()) message += ' ';
  return message + "(error " + std::to_string(code) + ")";
}

class WindowsInstallerSystem : public IInstallerSystem {
 public:
  int readDefaultValue(Hive hive, const char* key, std::uint32_t access, char* buffer, std::uint32_t size) override {
    HKEY root = hive == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key, 0, access, &opened) != ERROR_SUCCESS) return -1;
    DWORD stored = size;
    LSTATUS status = RegQueryValueExA(opened, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &stored);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS ? static_cast<int>(stored) : -1;
  }

  bool copyFile(const std::string& source, const std::string& destination, std::string& error) override {
    if (CopyFileA(source.c_str(), destination.c_str(), FALSE)) return true;
    error = errorText(GetLastError());
    return false;
  }

  void print(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  // Only Windows on a 32-bit x86 processor lacks the 64-bit view; this
  // program itself is 32-bit wherever it runs, so the processor is the
  // system's, not the process's.
  bool has64BitView() override {
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    return system.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
  }
};

}  // namespace

std::unique_ptr<IInstallerSystem> createInstallerSystem() { return std::make_unique<WindowsInstallerSystem>(); }

}  // namespace vesk::installer
