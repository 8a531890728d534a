#pragma once

// The game link's server: owns the pipe, waits for the game to connect,
// reads each pipe message as one text and dispatches it on its listen
// thread, and writes the texts queued for the game on its send thread. A
// third thread, the keep-alive watchdog, runs alongside. One game client at
// a time; a client that sends nothing for more than 10 seconds is dropped.
// The threads wait on the pipe's events and the queue, never polling: at
// rest only the watchdog's tick and, while a client is connected, the
// silence check wake them. An answer the listen thread gives while nothing
// is queued is written on that thread; the send thread writes the rest.
//
// Created on connection established and destroyed on disconnection or at
// shut-down, by the host's threads. sendMessage and isConnected may be
// called from any thread. Locks: the queue's lock before the pipe lock,
// never the reverse.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/StopSignal.h"
#include "plugin/gamelink/PipeEndpoint.h"
#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

constexpr int kSilenceLimitSeconds = 10;

class PipeServer final : public MessageServer {
 public:
  // Told on the listen thread, in order: false when the server starts to
  // wait for the game, true when a game connects, false when it goes while
  // the server serves on.
  using GameWatcher = void (*)(bool gameConnected);

  explicit PipeServer(GameWatcher watcher = nullptr);
  // Stops all three threads at once, drops the client and the queued
  // messages, and closes the pipe.
  ~PipeServer() override;

  // Creates the pipe and starts the threads; 1 once they run. 0 (logged)
  // without a pipe: at once when another voice client's plugin serves the
  // game link, or after kCreateAttempts refusals of the system, 500 ms
  // apart. Blocks until then.
  int openMessageSource() override;
  // Closes the pipe; returns 1. The threads wait on the pipe, so they are
  // stopped first: the server serves no more.
  int closeMessageSource() override;
  int sendMessage(Message* message) override;
  // A full queue keeps the latest message of each key, and queues them
  // once the game has read some of it.
  int sendState(Message* message, StateKey key) override;
  // Received texts are dispatched at once, never queued: always null.
  Message* receiveMessage() override { return nullptr; }
  int isConnected() override { return connected_.load() ? 1 : 0; }
  int startMonitorMessageSource() override;
  int stopMonitorMessageSource() override;

  // Whether the calling thread is one of a pipe server's own (listen, send
  // or watchdog). The host may deliver an event on it, inside a host call
  // of a procedure handler.
  static bool onServerThread();

 private:
  // sendMessage, and sendState with the key given.
  int send(Message* message, const StateKey* key);
  // Queues the kept states behind what is queued; the caller holds the
  // queue's lock.
  void requeueKeptStates();
  void mainListenLoop();
  void mainSendLoop();
  // Reads and dispatches the client's messages until it goes, falls silent
  // (counted from lastMessageTime, a process second) or the server stops.
  void serveClient(int lastMessageTime);
  // Drops the client and what was queued for it.
  void endConnection();
  // Writes an answer of the listen thread while nothing else is being
  // written; a write that cannot finish at once goes to the send thread.
  void answer(std::unique_ptr<Message> message, unsigned connection);
  // Writes one message to the connection it was queued for, or finishes the
  // write that stalled on the listen thread (stalledError given): false when
  // the write failed and the message is to be retried.
  bool deliver(const Message& message, unsigned connection, bool* failureLogged, const unsigned* stalledError);
  void requestStop();

  const GameWatcher watcher_;
  // Set before the threads start and released after they end; both use it
  // at once (reads and writes overlap).
  std::unique_ptr<PipeEndpoint> pipe_;
  // Held by the send thread across each write, and by the listen thread to
  // drop a client: no write crosses from one client to the next.
  std::mutex pipeLock_;
  // Wakes the send thread: a message queued, a client gone, a stop. Waited
  // on with the queue's lock.
  std::condition_variable_any queueChanged_;
  std::thread listenThread_;
  std::thread sendThread_;
  std::thread watchdogThread_;
  platform::StopSignal stop_;
  std::atomic<bool> connected_{false};
  // Counts the clients that have gone; changed under the queue's lock.
  std::atomic<unsigned> connection_{0};
  // Its answers are written on the spot when nothing else is being written,
  // saving the hand-off to the send thread.
  std::atomic<std::thread::id> listenThreadId_{};

  // Guarded by the queue's lock. One message is written at a time, by the
  // send thread or by the listen thread, in queue order.
  bool writing_ = false;
  // The queue was full: logged once until it is written out.
  bool queueFullLogged_ = false;
  // The latest message of each state key that the full queue could not
  // take, in the order the keys were first kept. Only while the queue is
  // full: queued as soon as the send thread makes room.
  std::vector<std::pair<StateKey, std::unique_ptr<Message>>> keptStates_;
  // An answer of the listen thread that the send thread is to finish
  // (stalled: its write is in progress) or retry (its write failed).
  std::unique_ptr<Message> handedOver_;
  unsigned handedOverConnection_ = 0;
  bool handedOverStalled_ = false;
  unsigned handedOverError_ = 0;
  // A stalled answer's write is not yet finished: the client may not be
  // dropped until it is.
  bool stalledInFlight_ = false;
};

}  // namespace vesk
