/*
 * Starts, feeds, reads and ends the simulator's child processes with posix_spawn, and makes the
 * runtime folder. Child::start builds argv and the environment before spawning, connects pipes, a
 * given input or /dev/null, and puts every child in a process group of its own with SIGINT,
 * SIGTERM and SIGPIPE at their defaults. Afterwards writeLine and flushInput queue and write
 * without waiting, readLines turns output into lines, and poll and finish reap the child once,
 * keeping the result in ended_, which kill and the destructor check. RuntimeFolder makes its
 * folder with mkdtemp and removes it recursively when destroyed.
 */
#include <fcntl.h>
#include <spawn.h>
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

// The coordinator's own environment as it is at the call, copied entry by entry by
// childEnvironment.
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
    // A name is dropped when it is unset or changed; each change is then appended once, so a
    // changed PATH replaces the inherited one instead of appearing twice.
    bool replaced = std::find(unset.begin(), unset.end(), name) != unset.end();
    for (const auto& change : changes) replaced = replaced || change.first == name;
    if (!replaced) result.push_back(text);
  }
  for (const auto& change : changes) result.push_back(change.first + "=" + change.second);
  return result;
}

// The pointers aim into the strings' own buffers, so texts must outlive the spawn and stay
// unchanged; the final null ends the array as posix_spawn requires.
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
    // A waitpid error, such as a child already reaped, comes back as status 0, which describe
    // turns into "exit 0".
    if (done < 0) return 0;
    // With ms 0 there is exactly one check and no sleep, which is what poll relies on.
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::unique_ptr<Child> Child::start(const ChildLaunch& launch, std::string* error) {
  int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of this and other children; the dup2 actions give descriptors 0
  // and 1 without the flag, so only those survive the exec.
  if (launch.pipes && (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)) {
    *error = std::string("cannot make pipes: ") + std::strerror(errno);
    for (int end : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
      if (end >= 0) close(end);
    }
    return nullptr;
  }
  std::vector<std::string> arguments = {launch.program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv = pointers(arguments);
  std::vector<std::string> environment = childEnvironment(launch.environment, launch.unset);
  std::vector<char*> envp = pointers(environment);

  // posix_spawn rather than fork: a coordinator with a thousand children
  // and their threads would copy its page tables for each.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (launch.pipes) {
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  } else if (launch.input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, launch.input, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (!launch.errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, launch.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  // File actions run in order: stderr is opened on errorFile first, then stdout is made a copy of
  // it, so both go to the file.
  if (!launch.pipes) posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, launch.folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group; the signals we catch or ignore as the system has them.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // A program named without a folder is looked for in the PATH.
  const bool named = launch.program.find('/') == std::string::npos;
  // posix_spawn reports failure as its return value, not through errno, hence strerror(code)
  // below.
  int code = (named ? posix_spawnp : posix_spawn)(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends must close here: otherwise the coordinator would never read end of file from
  // output_, and the child would never see its input end.
  if (launch.pipes) {
    close(toChild[0]);
    close(fromChild[1]);
  }
  if (code != 0) {
    if (launch.pipes) {
      close(toChild[1]);
      close(fromChild[0]);
    }
    *error = "cannot start " + launch.program + ": " + std::strerror(code);
    return nullptr;
  }
  std::unique_ptr<Child> child(new Child);
  child->pid_ = pid;
  if (launch.pipes) {
    // Writes to a child never wait: a child that does not read is
    // noticed by its queue, not by a coordinator stuck in a write.
    fcntl(toChild[1], F_SETFL, fcntl(toChild[1], F_GETFL) | O_NONBLOCK);
    child->input_ = toChild[1];
    child->output_ = fromChild[0];
  }
  return child;
}

Child::~Child() {
  // finish(0) closes the input, checks once, then SIGKILLs and waits, so no zombie outlives the
  // object.
  if (ended_.empty() && pid_ > 0) finish(0);
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
}

bool Child::writeLine(const std::string& line) {
  if (input_ < 0) return false;
  queued_ += line;
  queued_ += '\n';
  return flushInput();
}

bool Child::flushInput() {
  if (input_ < 0) return false;
  while (queuedFrom_ < queued_.size()) {
    ssize_t wrote = write(input_, queued_.data() + queuedFrom_, queued_.size() - queuedFrom_);
    if (wrote < 0 && errno == EINTR) continue;
    // A full pipe stops the loop with the rest still queued, and the call still returns true.
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // A write of zero bytes or any other error, such as a closed reading end, means the child
    // reads no more.
    if (wrote <= 0) return false;
    queuedFrom_ += static_cast<std::size_t>(wrote);
  }
  // What was written goes once it is most of the queue, not at every write.
  if (queuedFrom_ == queued_.size()) {
    queued_.clear();
    queuedFrom_ = 0;
  } else if (queuedFrom_ > 65536 && queuedFrom_ * 2 > queued_.size()) {
    queued_.erase(0, queuedFrom_);
    queuedFrom_ = 0;
  }
  return true;
}

bool Child::readLines(std::vector<std::string>* lines) {
  char chunk[65536];
  ssize_t got;
  do {
    got = read(output_, chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  // One read per call; a failed read or end of file both return false.
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  std::size_t start = 0;
  for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
    lines->push_back(buffer_.substr(start, end - start));
  }
  // An unfinished last line stays in buffer_ until its line end arrives in a later read.
  buffer_.erase(0, start);
  return true;
}

void Child::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  queued_.clear();
  queuedFrom_ = 0;
}

void Child::kill() {
  if (ended_.empty() && pid_ > 0) ::kill(pid_, SIGKILL);
}

std::string Child::describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "status " + std::to_string(status);
}

std::string Child::poll() {
  if (!ended_.empty()) return ended_;
  int status = waitUpTo(pid_, 0);
  // A negative status means still running, so ended_ stays empty and poll returns "".
  if (status >= 0) ended_ = describe(status);
  return ended_;
}

std::string Child::finish(int graceMs) {
  if (!ended_.empty()) return ended_;
  closeInput();
  int status = waitUpTo(pid_, graceMs);
  if (status < 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  ended_ = describe(status);
  return ended_;
}

std::unique_ptr<RuntimeFolder> RuntimeFolder::make(const std::string& tag, std::string* error) {
  // Short, under /tmp: a Unix socket's path has room for 107 bytes only.
  std::string pattern = "/tmp/vesk-sim-" + std::to_string(getpid()) + "-" + tag.substr(0, 16) + "-XXXXXX";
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
  // The error is dropped so that the destructor never throws, even when the folder is already
  // gone.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vesk::multisim
