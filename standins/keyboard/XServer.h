#pragma once

// A private X server for programs that press keys: Xvfb on a display number
// it picks itself, stopped with the object. Linux only. An Xlib connection
// to it must be closed before it goes: Xlib ends the process when its
// server disappears.

#include <memory>
#include <string>

namespace vesk::tools {

class XServer {
 public:
  // Null (with *error) when Xvfb does not start within 10 s.
  static std::unique_ptr<XServer> start(std::string* error);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }  // ":N"

 private:
  XServer() = default;
  int pid_ = -1;
  int numberFd_ = -1;
  std::string display_;
};

}  // namespace vesk::tools
