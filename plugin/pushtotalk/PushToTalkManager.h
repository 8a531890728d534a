#pragma once

// Push-to-talk: the game names one main key and one key (with left Shift,
// Ctrl or Alt) per local radio; a thread of the manager watches them in the
// keyboard reader's snapshot while the voice client is connected. A radio
// key selects its radio and tells the game ("setTxInfo"); any key down
// starts a radio transmission: the local player transmits (other plugins
// hear of it), the voice client's capture opens unless it uses voice
// activation, and the start squawk plays. All keys up ends it.
//
// One manager exists from start-up to shut-down. Its thread runs from
// start (connection established) to stop (disconnected) and reads the key
// snapshot, the local player record and the radio keys; it must end before
// the keyboard reader goes. It rests until something a pass reads changes:
// it makes one pass for each snapshot the keyboard reader announces, in
// order, and one when the keys or the local radios are set. A thread held
// up (a slow host call) does not replay what the keys did meanwhile: only
// the newest kQueuedKeyChanges snapshots wait, and of those it passes the
// ones younger than kStaleKeyChange and the newest. Lock order: the radio
// key list, then the local player record, then the sound library.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "plugin/gamelink/LockedList.h"
#include "plugin/gamelink/ProcedureRegistry.h"
#include "plugin/pushtotalk/KeyStates.h"

namespace vesk {

// Modifier keys a radio key may require: the left-hand ones only.
constexpr std::uint32_t kModifierShift = 0x1;
constexpr std::uint32_t kModifierAlt = 0x10;
constexpr std::uint32_t kModifierCtrl = 0x100;
constexpr int kNoKey = -1;

// Announced key snapshots kept while the thread is held up; the oldest
// goes when one more comes.
constexpr std::size_t kQueuedKeyChanges = 16;
// A snapshot that waited longer than this is passed only if it is the
// newest: a short tap still transmits when the thread is merely busy, while
// presses from a thread held up for long are not replayed late.
constexpr std::chrono::milliseconds kStaleKeyChange{250};

// The time the thread judges the age of snapshots by; tests step it.
using KeyChangeClock = std::function<std::chrono::steady_clock::time_point()>;

struct RadioKey {
  int key;  // DirectInput key code (low 8 bits used); kNoKey keeps the radio's place
  std::uint32_t modifiers;
};

class PushToTalkManager final : private KeyChangeListener {
 public:
  // Reads keys from the given snapshot, which must outlive the manager. Key
  // states that cannot announce their changes are looked at every
  // millisecond while the thread runs.
  explicit PushToTalkManager(KeyStates& keys, KeyChangeClock clock = std::chrono::steady_clock::now);
  // Ends the thread and waits for it.
  ~PushToTalkManager();
  PushToTalkManager(const PushToTalkManager&) = delete;
  PushToTalkManager& operator=(const PushToTalkManager&) = delete;

  // Starts the thread (after waiting for one that was stopped). The server
  // is not used: reports go to whichever game link is connected. Host
  // event thread.
  void start(MessageServer* server);
  // Ends the thread and waits for it, at most one pass. Host event thread.
  void stop();

  // The main key; 0 or kNoKey: none. Any thread; the thread makes a pass
  // with it.
  void setPushToTalkKey(int key);
  int pushToTalkKey() const { return pushToTalkKey_.load(); }
  // Replaces the radio keys, in radio order, under the list's lock; whoever
  // changes them calls requestPass after releasing it.
  LockedList<RadioKey>& radioKeys() { return radioKeys_; }
  // Asks the thread for one pass: the radio keys or the local radios
  // changed. Any thread; ignored while no thread runs (start makes a pass).
  void requestPass();

  // One pass of the thread on the current keys: reads them, selects a radio,
  // starts or ends the transmission. Tests drive it without the thread.
  void runCycle() { runCycle(keys_); }

 private:
  struct KeyChange {
    KeySnapshot keys;
    std::chrono::steady_clock::time_point at;
  };

  void keysChanged(const KeySnapshot& keys) override;
  void pushToTalkLoop();
  // The next snapshot to pass, stale ones skipped. Under wakeLock_, with a
  // change waiting.
  KeySnapshot nextKeyChange();
  void runCycle(const KeyStates& keys);
  void startTalking();
  void stopTalking();

  KeyStates& keys_;
  const KeyChangeClock clock_;
  bool keysAnnounced_ = false;  // set by start before the thread exists
  // What wakes the thread, guarded by wakeLock_ (taken inside the keyboard
  // reader's listener lock, and by nothing else).
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool stopRequested_ = false;
  bool passRequested_ = false;
  std::deque<KeyChange> changedKeys_;  // announced snapshots not yet passed, oldest first

  std::atomic<int> pushToTalkKey_{0};
  LockedList<RadioKey> radioKeys_;
  // Used by the thread only (or by a test driving runCycle without it).
  int talkingActive_ = 0;
  int voiceActivation_ = 0;
  int mainKeyDown_ = 0;
  int radioKeyDown_ = 0;
  std::thread pttThread_;
};

// The process-wide manager, set by ts3plugin_init and cleared by
// ts3plugin_shutdown before it is destroyed; null outside that time.
void setPushToTalkManager(PushToTalkManager* manager);
PushToTalkManager* pushToTalkManager();

// "setPushToTalkKey": the main key code. Game link thread.
int rpc_setPushToTalkKey(MessageServer* server, Message* message);
// "setMultiPushToTalkKeyInfo": groups of key, shift, ctrl, alt per radio.
int rpc_setMultiPushToTalkKeyInfo(MessageServer* server, Message* message);

}  // namespace vesk
