#pragma once

#include <string>

namespace vesk::platform {

// A shared library loaded at run time (dlopen / LoadLibraryA). Used by the
// host simulator and the tests that load the built plugin, and by the
// plugin's Linux keyboard reader for libX11.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { close(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Where the library's symbols are visible: to symbol() only, or (on
  // POSIX) to every later lookup of the process, as a library the host
  // program linked would be. Windows makes no such difference.
  enum class Symbols { Local, Global };

  // False on failure; error() then says why.
  bool open(const std::string& path, Symbols symbols = Symbols::Local);
  void close();
  bool isOpen() const { return handle_ != nullptr; }

  // The address of an exported symbol, or null.
  void* symbol(const char* name) const;
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace vesk::platform
