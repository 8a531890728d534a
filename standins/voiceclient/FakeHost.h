#pragma once

// A stand-in for the voice client's function table, in either interface
// version (table() for API 8, table26() for API 26), shared by the tests
// and the host simulator. It records every call with its arguments, under
// the slot number of the table called, and answers as programmed. In the
// API 26 table every slot the plugin must not call is a trap: the call is
// recorded as a violation (trappedSlots(), with a line on standard error),
// which the tests check for. The table holds plain function pointers, so
// one FakeHost is current at a time: the one constructed last. All members
// are thread-safe.
//
// Habits of the voice client it keeps: the own client id (slot 64) is
// refused while not connected; status changes may be reported on another
// thread or inside the call that brings them (reportStatusEvents...); a
// host call may take as long as the host likes (delaySlot, holdSlot).
// EventThreads.h adds events on several threads at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bindings/api26/HostFunctionTable26.h"
#include "bindings/api8/HostFunctionTable.h"

namespace vesk::sim {

// The plugin's connection status entry point, as the voice client calls it.
using StatusEventSink = void (*)(ConnectionHandle conn, int status, unsigned error);

// One recorded call: the slot number and its arguments as text, formatted
// per slot as noted in FakeHost.cpp (numbers in decimal, texts as given,
// separated by commas; client id lists as ids separated by blanks).
struct HostCall {
  int slot;
  std::string args;
};

// What the plugin asks of the voice client, handed on as it happens, for a
// simulator that plays the voice client's part with it. Each runs on the
// plugin's calling thread, after the call is recorded and only when the slot
// succeeds, without the fake's lock; an empty one is skipped.
struct HostSink {
  std::function<void(ClientId client, const HostVector& position)> voicePosition;  // slot 40
  std::function<void(std::size_t property, int value)> ownIntProperty;             // slot 67
  std::function<void()> ownChangesApplied;                                         // slot 69
  // slot 172; targets is empty when the plugin passes none
  std::function<void(int targetMode, const std::vector<ClientId>& targets, const std::string& command)> pluginCommand;
  // slots 59 (muted) and 60 (unmuted): the clients of the list
  std::function<void(const std::vector<ClientId>& clients, bool muted)> clientsMuted;
  // API 26: a wave file played (slot 25, with the handle the fake gave)
  // and closed (27); a line in the chat tab (185).
  std::function<void(WaveHandle handle, const std::string& path)> wavePlayed;
  std::function<void(WaveHandle handle)> waveClosed;
  std::function<void(const std::string& text)> chatLine;
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  HostFunctionTable table() const;
  HostFunctionTable26 table26() const;

  // Programming the answers.
  void setConnection(ConnectionHandle connection);  // slot 168; 0 = not connected
  // Slot 64 answers it; while it is 0 or there is no connection, the slot
  // refuses with kNotConnected, as the voice client does when not connected.
  void setOwnClientId(ClientId id);
  void setApiVersion(int version);                  // slot 163
  void setClientLibVersion(const std::string& version);  // API 26 slot 0
  void setPaths(const std::string& app, const std::string& resources, const std::string& config,
                const std::string& plugin);         // slots 164 to 167
  void setAudioSystem(FMOD::System* system);        // slot 19
  void setOwnNickname(const std::string& nickname);  // slot 66
  void setClientNickname(ClientId client, const std::string& nickname);  // slot 72; others fail
  void setChannelOf(ClientId client, std::uint64_t channel);              // slot 74; others fail
  void setChannelClients(std::uint64_t channel, std::vector<ClientId> clients);  // slot 85; others fail
  void setPreProcessorValue(const std::string& name, const std::string& value);  // slot 31; others fail
  // Slot 92 answers this status; a disconnect (slot 42) turns it into
  // statusAfterDisconnect.
  void setConnectionStatus(int status, int statusAfterDisconnect = 0);
  // Reports status changes like the voice client from now on: a disconnect
  // (slot 42) turns slot 92 to 0 after disconnectDelay and then delivers
  // status 0 to the sink; a connect (slot 41) turns it to 4 after
  // connectDelay and delivers status 4. A zero delay changes the status
  // within the slot's call. Events are delivered one at a time, in order, on
  // a thread of the fake's own and never under its lock, so the plugin may
  // call the host meanwhile.
  void reportStatusEvents(StatusEventSink sink, std::chrono::milliseconds disconnectDelay,
                          std::chrono::milliseconds connectDelay);
  // Reports them as a voice client may also do: inside the call of slot 42
  // (status 0) or 41 (status 4), on the calling thread, once the status has
  // changed and before the slot returns.
  void reportStatusEventsWithinCalls(StatusEventSink sink);
  // Waits until every status event due has been delivered; false when the
  // timeout passes first.
  bool waitForStatusEvents(std::chrono::milliseconds timeout) const;
  // The slot returns this error code (and fills nothing) from now on; 0 clears it.
  void failSlot(int slot, HostError error);
  // The slot takes this long from now on, as a busy voice client may: it
  // records the call at once and then waits, holding no lock, before it does
  // its work (a disconnect changes the status first). Zero clears it.
  void delaySlot(int slot, std::chrono::milliseconds delay);
  // The next call of the slot, on whatever thread, waits once recorded until
  // releaseSlot: a host call that the test ends. waitUntilHeld tells when
  // that call waits (false when the timeout passes first). Releasing a slot
  // no call waits on yet takes the hold back.
  void holdSlot(int slot);
  bool waitUntilHeld(int slot, std::chrono::milliseconds timeout) const;
  void releaseSlot(int slot);
  void setSink(HostSink sink);
  // Off: calls are no longer kept (a long-running simulator would grow
  // without end); observing then sees none. On by default.
  void keepCalls(bool keep);

  // Observing.
  std::vector<HostCall> calls() const;
  std::vector<std::string> argsOf(int slot) const;
  int countOf(int slot) const;
  // Waits until the slot has been called count times since the last
  // clearCalls, or the timeout passes; true when it has. For calls that the
  // plugin's own threads make.
  bool waitForCalls(int slot, int count, std::chrono::milliseconds timeout) const;
  void clearCalls();
  // Texts and arrays handed out through out parameters and not yet released
  // (slot 4).
  int outstandingAllocations() const;
  // The API 26 slots the plugin called that it must not, in call order.
  std::vector<int> trappedSlots() const;
  // The wave files played (API 26 slot 25) and not closed (27).
  std::vector<WaveHandle> openWaves() const;

  static FakeHost& current();

  // Slot 64's refusal while not connected.
  static constexpr HostError kNotConnected = 1796;

 private:
  friend struct FakeHostSlots;
  void record(int slot, std::string args);
  void trapped(int slot);
  std::shared_ptr<const HostSink> sink() const;
  HostError errorFor(int slot) const;
  // Schedules the status change that a connect or disconnect brings, when
  // status events are reported; false when they are not.
  bool scheduleStatus(int status);
  void deliverStatusEvents();
  char* hostText(const std::string& text);
  void* hostBytes(const void* bytes, std::size_t count);
  bool release(void* pointer);

  mutable std::mutex mutex_;
  mutable std::condition_variable callRecorded_;
  std::vector<HostCall> calls_;
  bool keepCalls_ = true;
  std::shared_ptr<const HostSink> sink_;
  std::map<int, HostError> errors_;
  std::map<int, std::chrono::milliseconds> delays_;
  enum class Hold { Armed, Holding, Released };
  std::map<int, Hold> holds_;
  mutable std::condition_variable holdChanged_;
  std::vector<void*> allocations_;
  ConnectionHandle connection_ = 0;
  ClientId ownClientId_ = 0;
  int apiVersion_ = 23;
  std::string clientLibVersion_ = "3.6.2 [Stable]";
  std::vector<int> trapped_;
  WaveHandle lastWave_ = 0;
  std::vector<WaveHandle> openWaves_;
  std::string paths_[4];
  FMOD::System* audioSystem_ = nullptr;
  std::string ownNickname_ = "Local Player";
  std::map<ClientId, std::string> clientNicknames_;
  std::map<ClientId, std::uint64_t> channelOf_;
  std::map<std::uint64_t, std::vector<ClientId>> channelClients_;
  std::map<std::string, std::string> preProcessorValues_;
  int connectionStatus_ = 0;
  int statusAfterDisconnect_ = 0;

  struct StatusEvent {
    std::chrono::steady_clock::time_point due;
    int status;
  };
  StatusEventSink statusSink_ = nullptr;
  bool statusWithinCalls_ = false;
  std::chrono::milliseconds disconnectDelay_{0};
  std::chrono::milliseconds connectDelay_{0};
  std::deque<StatusEvent> statusEvents_;
  // Counts the events not yet delivered, those in the queue and the one
  // being delivered.
  int statusEventsPending_ = 0;
  bool stopping_ = false;
  mutable std::condition_variable statusChanged_;
  std::thread statusThread_;
};

}  // namespace vesk::sim
