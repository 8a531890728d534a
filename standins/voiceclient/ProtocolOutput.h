#pragma once

// What a user's host process (vesk_simhost) writes to the coordinator, and
// the figures it reports of itself. Linux only, like the simulator.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "standins/voiceclient/HostProtocol.h"

namespace vesk::sim {

// Protocol lines out, whole and in order, from any thread, written by a
// thread of its own: no plugin thread ever waits for the coordinator to
// read. Takes the standard output over: the plugin prints its log lines
// there too, so they go to /dev/null from now on (vesk.log holds them).
class ProtocolOutput {
 public:
  ProtocolOutput() = default;
  ~ProtocolOutput() { close(); }
  ProtocolOutput(const ProtocolOutput&) = delete;
  ProtocolOutput& operator=(const ProtocolOutput&) = delete;

  bool open();
  void send(const hostproto::FromHost& message);
  // Writes what is queued, then ends the writer.
  void close();

 private:
  void write();

  int protocol_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string queued_;  // guarded by mutex_
  bool closing_ = false;
  std::thread writer_;
};

// The own capture follows the own "input deactivated" property (client
// property 10) once the plugin applies its changes to the own client; each
// change of the capture goes out as a Capture. Any plugin thread.
class CaptureReport {
 public:
  explicit CaptureReport(ProtocolOutput& out) : out_(out) {}

  void propertySet(std::size_t property, int value);
  void changesApplied();

 private:
  static constexpr std::size_t kInputDeactivated = 10;

  ProtocolOutput& out_;
  std::mutex mutex_;
  bool inputDeactivated_ = true;  // the capture starts closed
  bool pendingInputDeactivated_ = true;
};

// This process's CPU time and peak resident memory so far.
hostproto::Usage processUsage();

}  // namespace vesk::sim
