#pragma once

// The simulator's child processes: a user's host program with its control
// pipes, a private X server for a user whose keys are pressed, gnuplot. Each
// child runs in a process group of its own, so that a Ctrl-C at the
// terminal reaches the coordinator only, which then ends every child by
// its id. One thread.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::multisim {

// How a child process is started.
struct ChildLaunch {
  std::string program;  // a path, or a name looked for in the PATH
  std::vector<std::string> arguments;
  std::string folder;  // working folder
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of ours
  std::vector<std::string> unset;  // names taken out of ours
  std::string errorFile;  // the child's standard error goes here; empty: to ours
  // Without control pipes the child reads its standard input from input
  // (an open descriptor, or nothing when -1) and writes its standard
  // output into errorFile as well.
  bool pipes = true;
  int input = -1;
};

class Child {
 public:
  // Starts the program; null (with *error) when it cannot be started.
  static std::unique_ptr<Child> start(const ChildLaunch& launch, std::string* error);
  // A child still running is killed and reaped.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int input() const { return input_; }    // write end of its standard input (never blocks)
  int output() const { return output_; }  // read end of its standard output
  int pid() const { return pid_; }
  // Queues the line and a line end for its standard input and writes as
  // much of the queue as the pipe takes now, without waiting; false when
  // the child reads no more (it closed its input or ended).
  bool writeLine(const std::string& line);
  // Writes as much of the queue as the pipe takes now; false as writeLine.
  bool flushInput();
  // Bytes queued for its standard input that the pipe has not taken yet.
  std::size_t queuedInput() const { return queued_.size() - queuedFrom_; }
  // Reads what is available into the buffer and moves complete lines out;
  // false at end of file (the child closed its output or ended).
  bool readLines(std::vector<std::string>* lines);
  // Closes its input (what is queued is dropped): a host ends then.
  void closeInput();
  // Ends it now (SIGKILL).
  void kill();
  // Closes its input, waits up to graceMs for it to end, then kills it.
  // Returns how it ended, as text ("exit 0", "signal 9").
  std::string finish(int graceMs);
  // How it ended, when it has (without waiting); empty while it runs.
  std::string poll();

 private:
  Child() = default;
  static std::string describe(int status);

  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string queued_;
  std::size_t queuedFrom_ = 0;  // queued_ before this was written
  std::string buffer_;
  std::string ended_;
};

// The private folder 0700 that a user's game link lives in, named for this
// process (/tmp/vesk-sim-PID-TAG-XXXXXX); removed with everything in it by
// the destructor.
class RuntimeFolder {
 public:
  static std::unique_ptr<RuntimeFolder> make(const std::string& tag, std::string* error);
  ~RuntimeFolder();
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  RuntimeFolder() = default;
  std::string path_;
};

}  // namespace vesk::multisim
