#pragma once

// The door through which the voice client's events enter the plugin. Open
// while the plugin runs (ts3plugin_init to ts3plugin_shutdown); shut-down
// closes it first and waits for the events already inside, so that nothing
// an event may reach is freed under it. An event that comes later (on
// another thread while shut-down runs, or after it) returns at once.
//
// Any thread. Entering never waits, so an event that the host delivers
// inside a host call of another event passes too. Closing waits with no
// lock of the plugin held: an event inside may need any of them.

#include <condition_variable>
#include <mutex>

namespace vesk {

class EventGate {
 public:
  // One event's way through the gate: it is inside from construction to
  // destruction, when it got in.
  class Pass {
   public:
    explicit Pass(EventGate& gate) : gate_(gate.enter() ? &gate : nullptr) {}
    ~Pass() {
      if (gate_) gate_->leave();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    // Whether the event got in; one that did not returns at once.
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    EventGate* gate_;
  };

  // Lets events in.
  void open();
  // Lets no more events in and returns once every event inside has left.
  void close();

 private:
  bool enter();
  void leave();

  std::mutex lock_;
  std::condition_variable left_;
  bool open_ = false;
  int inside_ = 0;
};

}  // namespace vesk
