#pragma once

// A stand-in for the voice client's function table, shared by the tests and
// the host simulator. It records every call with its arguments and answers
// as programmed. The table holds plain function pointers, so one FakeHost is
// current at a time: the one constructed last. All members are thread-safe.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/core/HostFunctionTable.h"

namespace vesk::sim {

// One recorded call: the slot number and its arguments as text, formatted
// per slot as noted in FakeHost.cpp (numbers in decimal, texts as given,
// separated by commas; client id lists as ids separated by blanks).
struct HostCall {
  int slot;
  std::string args;
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  HostFunctionTable table() const;

  // Programming the answers.
  void setConnection(ConnectionHandle connection);  // slot 168; 0 = not connected
  void setOwnClientId(ClientId id);                 // slot 64
  void setApiVersion(int version);                  // slot 163
  void setPaths(const std::string& app, const std::string& resources, const std::string& config,
                const std::string& plugin);         // slots 164 to 167
  void setAudioSystem(FMOD::System* system);        // slot 19
  // The slot returns this error code (and fills nothing) from now on; 0 clears it.
  void failSlot(int slot, HostError error);

  // Observing.
  std::vector<HostCall> calls() const;
  std::vector<std::string> argsOf(int slot) const;
  int countOf(int slot) const;
  // Waits until the slot has been called count times since the last
  // clearCalls, or the timeout passes; true when it has. For calls that the
  // plugin's own threads make.
  bool waitForCalls(int slot, int count, std::chrono::milliseconds timeout) const;
  void clearCalls();
  // Texts handed out through out parameters and not yet released (slot 4).
  int outstandingAllocations() const;

  static FakeHost& current();

 private:
  friend struct FakeHostSlots;
  void record(int slot, std::string args);
  HostError errorFor(int slot) const;
  char* hostText(const std::string& text);
  bool release(void* pointer);

  mutable std::mutex mutex_;
  mutable std::condition_variable callRecorded_;
  std::vector<HostCall> calls_;
  std::map<int, HostError> errors_;
  std::vector<void*> allocations_;
  ConnectionHandle connection_ = 0;
  ClientId ownClientId_ = 0;
  int apiVersion_ = 23;
  std::string paths_[4];
  FMOD::System* audioSystem_ = nullptr;
};

}  // namespace vesk::sim
