#pragma once

// The game link's server: owns the pipe, waits for the game to connect,
// reads each pipe message as one text and dispatches it on its listen
// thread, and writes the texts queued for the game on its send thread. A
// third thread, the keep-alive watchdog, runs alongside. One game client at
// a time; a client that sends nothing for more than 10 seconds is dropped.
//
// Created on connection established and destroyed on disconnection or at
// shut-down, by the host's threads. sendMessage and isConnected may be
// called from any thread. Locks: the queue's lock before the pipe lock,
// never the reverse.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/StopSignal.h"
#include "plugin/gamelink/PipeEndpoint.h"
#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

constexpr std::size_t kPipeMessageCapacity = 10240;
constexpr int kSilenceLimitSeconds = 10;

class PipeServer final : public MessageServer {
 public:
  PipeServer();
  // Stops all three threads (within about the watchdog's wake-up), drops
  // the client and the queued messages, and closes the pipe.
  ~PipeServer() override;

  // Creates the pipe, retrying every 500 ms until it exists, and starts the
  // threads. Blocks until then; returns 1.
  int openMessageSource() override;
  // Closes the pipe; returns 1.
  int closeMessageSource() override;
  int sendMessage(Message* message) override;
  // Received texts are dispatched at once, never queued: always null.
  Message* receiveMessage() override { return nullptr; }
  int isConnected() override { return connected_.load() ? 1 : 0; }
  int startMonitorMessageSource() override;
  int stopMonitorMessageSource() override;
  bool sleepUnlessStopping(std::chrono::milliseconds duration) override { return stop_.waitFor(duration); }

 private:
  void mainListenLoop();
  void mainSendLoop();
  // The passes of one connection, until the client goes, falls silent or
  // the server stops.
  void serveClient(char* buffer);
  void dropQueue();
  PipeEndpoint::Peer pollPeer();

  std::unique_ptr<PipeEndpoint> pipe_;  // guarded by pipeLock_
  std::mutex pipeLock_;
  std::thread listenThread_;
  std::thread sendThread_;
  std::thread watchdogThread_;
  platform::StopSignal stop_;
  std::atomic<bool> connected_{false};
};

}  // namespace vesk
