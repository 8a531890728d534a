#include "standins/keyboard/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vesk::tools {

std::unique_ptr<XServer> XServer::start(std::string* error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  std::string fd = std::to_string(ends[1]);
  int pid = fork();
  if (pid < 0) {
    *error = std::string("cannot start Xvfb: ") + std::strerror(errno);
    close(ends[0]);
    close(ends[1]);
    return nullptr;
  }
  if (pid == 0) {
    setpgid(0, 0);  // a Ctrl-C meant for the caller does not reach it
    fcntl(ends[1], F_SETFD, 0);  // the one descriptor Xvfb writes its display to
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  std::unique_ptr<XServer> server(new XServer);
  server->pid_ = pid;
  // Xvfb writes its display number and a line end once it accepts clients.
  // The pipe stays open until it is stopped: a write to a closed pipe is
  // fatal to it.
  server->numberFd_ = ends[0];
  std::string number;
  pollfd ready{ends[0], POLLIN, 0};
  char c = 0;
  while (poll(&ready, 1, 10000) == 1 && read(ends[0], &c, 1) == 1 && c != '\n') number += c;
  if (c != '\n' || number.empty()) {
    *error = "Xvfb did not start (is it installed? scripts/install-deps.sh)";
    return nullptr;
  }
  server->display_ = ":" + number;
  return server;
}

XServer::~XServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // A server that does not end within 2 s is killed.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (numberFd_ >= 0) close(numberFd_);
}

}  // namespace vesk::tools
