#pragma once

// Runs the plugin's connection changes (connection established,
// disconnected) one at a time, in the order they were asked for, on a
// thread of its own. A change stops and joins the game link's threads and
// the push-to-talk thread; the voice client may report a connection status
// on any thread, also inside a host call that one of those threads makes (a
// server join's disconnect, on the game link's listen thread). Run here, a
// change is never run by a thread it joins.
//
// Created by start-up and destroyed by shut-down once the event gate is
// closed. run is called by host event threads, with no lock of the plugin
// held.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace vesk {

class ConnectionWorker {
 public:
  using Change = void (*)();

  ConnectionWorker();
  // Runs the changes still queued, then ends the thread.
  ~ConnectionWorker();
  ConnectionWorker(const ConnectionWorker&) = delete;
  ConnectionWorker& operator=(const ConnectionWorker&) = delete;

  // Queues the change and returns once it has run, so that the host's event
  // ends with the change done. A thread that a change may join (the game
  // link's, or this worker's own) only queues it: it would wait for itself.
  void run(Change change);

 private:
  void loop();

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Change> queue_;
  std::uint64_t queued_ = 0;  // changes ever queued, and ever run
  std::uint64_t done_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vesk
