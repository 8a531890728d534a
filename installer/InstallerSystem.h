#pragma once

// The operating system as the installer uses it: registry values, file
// copies and the console. The Windows backend is the real one; the tests
// drive the installer with a fake.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::installer {

enum class Hive { LocalMachine, CurrentUser };

// Access masks that open a key for reading in one registry view; the values
// are the Windows ones (KEY_READ with KEY_WOW64_32KEY or KEY_WOW64_64KEY).
constexpr std::uint32_t kRead32BitView = 0x20219;
constexpr std::uint32_t kRead64BitView = 0x20119;

// Used by the installer's one thread; owned by main.
class IInstallerSystem {
 public:
  IInstallerSystem() = default;
  IInstallerSystem(const IInstallerSystem&) = delete;
  IInstallerSystem& operator=(const IInstallerSystem&) = delete;
  virtual ~IInstallerSystem() = default;

  // Opens key under hive with access, reads the key's default value into
  // buffer (at most size bytes) and closes the key. Returns the number of
  // bytes stored, or -1 when the key or its value cannot be read (a value
  // larger than size included). A stored text need not end with a zero.
  virtual int readDefaultValue(Hive hive, const char* key, std::uint32_t access, char* buffer, std::uint32_t size) = 0;

  // Copies the file source to destination, replacing an existing file.
  // On failure returns false with the system's error text in error.
  virtual bool copyFile(const std::string& source, const std::string& destination, std::string& error) = 0;

  // Writes text to standard output.
  virtual void print(std::string_view text) = 0;

  // Whether the system has a 64-bit registry view. 32-bit Windows has one
  // view, and answers a read of the 64-bit view from the 32-bit one.
  virtual bool has64BitView() = 0;
};

// The running system, from the backend that CMake compiles.
std::unique_ptr<IInstallerSystem> createInstallerSystem();

}  // namespace vesk::installer
