#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "simulator/Process.h"

extern char** environ;

namespace vesk::multisim {

namespace {

// The environment for the child, built before fork: the child may only
// make async-signal-safe calls.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& changes,
                                          const std::vector<std::string>& unset) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool replaced = std::find(unset.begin(), unset.end(), name) != unset.end();
    for (const auto& change : changes) replaced = replaced || change.first == name;
    if (!replaced) result.push_back(text);
  }
  for (const auto& change : changes) result.push_back(change.first + "=" + change.second);
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Waits up to ms for the process to end; its status, or -1 while it runs.
int waitUpTo(int pid, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    int status = 0;
    int done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0) return 0;
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::unique_ptr<Child> Child::start(const ChildLaunch& launch, std::string* error) {
  int toChild[2], fromChild[2], execStatus[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0 || pipe2(execStatus, O_CLOEXEC) != 0) {
    *error = std::string("cannot make pipes: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> arguments = {launch.program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv = pointers(arguments);
  std::vector<std::string> environment = childEnvironment(launch.environment, launch.unset);
  std::vector<char*> envp = pointers(environment);

  int pid = fork();
  if (pid < 0) {
    *error = std::string("cannot start a process: ") + std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    setpgid(0, 0);
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    int err = open(launch.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err >= 0) dup2(err, 2);
    if (chdir(launch.folder.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
    int code = errno;
    ssize_t ignored = write(execStatus[1], &code, sizeof code);
    (void)ignored;
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  close(execStatus[1]);
  int code = 0;
  ssize_t got = read(execStatus[0], &code, sizeof code);
  close(execStatus[0]);
  if (got == sizeof code) {
    waitpid(pid, nullptr, 0);
    close(toChild[1]);
    close(fromChild[0]);
    *error = "cannot start " + launch.program + ": " + std::strerror(code);
    return nullptr;
  }
  std::unique_ptr<Child> child(new Child);
  child->pid_ = pid;
  child->input_ = toChild[1];
  child->output_ = fromChild[0];
  return child;
}

Child::~Child() {
  if (ended_.empty() && pid_ > 0) finish(0);
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
}

bool Child::writeLine(const std::string& line) {
  if (input_ < 0) return false;
  std::string text = line + "\n";
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t wrote = write(input_, at, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool Child::readLines(std::vector<std::string>* lines) {
  char chunk[65536];
  ssize_t got;
  do {
    got = read(output_, chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  std::size_t start = 0;
  for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
    lines->push_back(buffer_.substr(start, end - start));
  }
  buffer_.erase(0, start);
  return true;
}

std::string Child::describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "status " + std::to_string(status);
}

std::string Child::poll() {
  if (!ended_.empty()) return ended_;
  int status = waitUpTo(pid_, 0);
  if (status >= 0) ended_ = describe(status);
  return ended_;
}

std::string Child::finish(int graceMs) {
  if (!ended_.empty()) return ended_;
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  int status = waitUpTo(pid_, graceMs);
  if (status < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  ended_ = describe(status);
  return ended_;
}

std::unique_ptr<RuntimeFolder> RuntimeFolder::make(const std::string& tag, std::string* error) {
  // Short, under /tmp: a Unix socket's path has room for 107 bytes only.
  std::string pattern = "/tmp/vesk-sim-" + tag.substr(0, 16) + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {  // mkdtemp makes it 0700
    *error = "cannot make a runtime folder " + pattern + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<RuntimeFolder> folder(new RuntimeFolder);
  folder->path_ = pattern;
  return folder;
}

RuntimeFolder::~RuntimeFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vesk::multisim
